// Helpers for the GPU tests: keeping Mesa's driver loaded for the leak checker, and reading textures back.
#pragma once

#include <vector>

struct GLFWwindow;

// Keeps the loaded Mesa DRI driver (dri/*_dri.so) in memory until the process exits. GLFW's terminate closes the
// display and Mesa unloads the driver, which would turn its remaining allocations into leak reports at exit.
// Call once a context exists; later calls do nothing.
void pinMesaDriver();

// The same, through a throw-away hidden window of GLFW's made and closed here: for tests whose node may never keep
// a context of its own while its checks (reading the context's limits) still load and unload the driver.
// Call before any node exists.
void pinMesaDriverThroughAProbe();

// The RGBA floats of level 0 of a 2D texture of width x height, rows bottom first.
// Context: makes window's context current and leaves no context current.
std::vector<float> readTexture(GLFWwindow* window, unsigned texture, int width, int height);

// A texture parameter (glGetTexParameteriv) of a 2D texture.
// Context: makes window's context current and leaves no context current.
int textureParameter(GLFWwindow* window, unsigned texture, unsigned parameter);

// The objects alive in a context, counted by name: the count of a kind is the number of names for which its
// glIs* query answers true. Every kind the node creates is counted.
struct GlObjectCount {
    int textures = 0;
    int buffers = 0;
    int framebuffers = 0;
    int programs = 0;
    int shaders = 0;
    int vertexArrays = 0;
    int total() const { return textures + buffers + framebuffers + programs + shaders + vertexArrays; }
};

// Counts the live objects of window's context. Names are scanned up to well past the next free name of each kind,
// so objects are found whether the driver hands out names in order or reuses freed ones.
// Context: makes window's context current and leaves no context current.
GlObjectCount liveGlObjects(GLFWwindow* window);
