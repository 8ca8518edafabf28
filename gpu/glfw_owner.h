// The one process-wide owner of GLFW: several nodes share the library, each destroys only its own window.
#pragma once

#include <mutex>

struct GLFWwindow;

namespace glfw_owner {

// Registers one holder (a window about to be created); initialises GLFW when no holder is alive.
// Returns false, registering nothing, when glfwInit fails.
// Threads: any; serialised with release by the owner's mutex.
bool acquire();

// Gives back a holder from acquire: destroys window (with its context and every GL object in it) when it is not
// null, and terminates GLFW when this was the last holder. Each node passes only its own window.
// Threads: any; serialised with acquire.
void release(GLFWwindow* window);

// Holds the owner's mutex for a scope: window hints and window creation are process-wide GLFW state too.
// Do not call acquire or release while holding it.
std::unique_lock<std::mutex> lock();

// A holder without a window for a scope: GLFW stays initialised across what the scope does, so that a context
// made and ended in it and one made after it share one initialisation.
class Hold {
public:
    // Holds only when `on` (and glfwInit succeeds).
    explicit Hold(bool on) : held_(on && acquire()) {}
    ~Hold() {
        if (held_) release(nullptr);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    bool held_;
};

// Number of holders alive: windows created through the owner plus creations in progress.
int holders();

}  // namespace glfw_owner
