// Holding a window's OpenGL context current for one scope, and giving the thread back the context it had.
#pragma once

struct GLFWwindow;

// Makes a window's context current for one scope; on every path, the scope's end makes current again whatever the
// thread had before: a GLFW window's context, a context of the host's own (with its draw and read drawables), or
// none. A null window leaves no context current for the scope.
class CurrentContext {
public:
    explicit CurrentContext(GLFWwindow* window);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    GLFWwindow* previousWindow_;
    // The GLX state found on entry (a host whose context GLFW does not know of: Nuke's on its main thread).
    void* previousDisplay_;
    void* previousContext_;
    unsigned long previousDraw_;
    unsigned long previousRead_;
};
