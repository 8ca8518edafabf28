// The node's offscreen context: a hidden GLFW window with its OpenGL context, GL entry points and the quad.
#pragma once

#include <ostream>

#include "gpu/limits.h"
#include "transfer/current_context.h"

struct GLFWwindow;

// Creates a hidden width x height window titled "Shaderwick" with its own context, loads the GL entry points with
// GLEW and stores the screen-filling quad (4 vertices x 3 floats) in vertexBuffer, with vertexArray left bound.
// Returns true on success. On failure prints one of the context failure messages to err, leaves window null and
// gives back what it took from GLFW (only this window is destroyed; GLFW ends when no other window is alive).
// A window still held in `window` is ended first.
// Context: none needed; the context current before is current again afterwards, on every path.
// Threads: GLFW's window functions belong to the thread that initialised GLFW.
bool createContext(int width, int height, GLFWwindow*& window, unsigned& vertexArray, unsigned& vertexBuffer,
                   std::ostream& err);

// Deletes the quad's vertex array and buffer made by createContext and sets both names 0. Names of 0 are passed over.
// Context: the context that holds them must be current; it stays current.
void deleteQuad(unsigned& vertexArray, unsigned& vertexBuffer);

// Destroys this node's window with its context and every GL object in it, and sets window null.
// GLFW is terminated when this was the last window. No-op for a null window.
void endContext(GLFWwindow*& window);

// True when a context is current on the calling thread.
bool contextIsCurrent();

// The version line of a Shadertoy-profile text that has none: "#version 330 compatibility" when the current
// context compiles GLSL 3.30 in a compatibility profile (gl_FragColor and the mainImage wrapper still work, with
// most of what Shadertoy's GLSL ES 3.00 offers), else "#version 130".
// Context: must be current.
const char* shadertoyVersionLine();

// The limits of the contexts this process makes: read once, from window's context when one is given, else from a
// hidden 1 x 1 context made for the purpose, and kept (one driver serves every context of the process). False,
// printing nothing, when no context can be made.
// Context: none needed; no context is current afterwards.
// Threads: as createContext.
bool contextLimits(GLFWwindow* window, GpuLimits* limits);

// Whether contextLimits knows the limits already (it then makes no context and no GL call).
bool contextLimitsKnown();
