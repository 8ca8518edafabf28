// GLFW's process-wide state counted by holders: initialised with the first, terminated after the last.
#include "gpu/glfw_owner.h"

#include <GLFW/glfw3.h>

namespace glfw_owner {
namespace {

std::mutex& ownerMutex() {
    static std::mutex mutex;
    return mutex;
}

int liveHolders = 0;

}  // namespace

bool acquire() {
    std::lock_guard<std::mutex> guard(ownerMutex());
    if (liveHolders == 0 && glfwInit() != GLFW_TRUE) return false;
    ++liveHolders;
    return true;
}

void release(GLFWwindow* window) {
    std::lock_guard<std::mutex> guard(ownerMutex());
    if (window) glfwDestroyWindow(window);
    if (liveHolders > 0 && --liveHolders == 0) glfwTerminate();
}

std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(ownerMutex()); }

int holders() {
    std::lock_guard<std::mutex> guard(ownerMutex());
    return liveHolders;
}

}  // namespace glfw_owner
