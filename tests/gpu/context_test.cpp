// The offscreen context and the process-wide GLFW owner, on real GLFW and Mesa.
#include "gpu/context.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/messages.h"
#include "gl_harness.h"
#include "gpu/glfw_owner.h"

namespace {

// One node's share of the context members.
struct NodeContext {
    // Stays null until a create succeeds, so the destructor's endContext does nothing for a node
    // whose creation failed.
    GLFWwindow* window = nullptr;
    unsigned vertexArray = 0;
    unsigned vertexBuffer = 0;
    std::ostringstream err;

    // Pinning waits for success because pinMesaDriver only finds libraries already mapped into the
    // process, and the driver is loaded along with a context.
    bool create(int w, int h) {
        const bool created = createContext(w, h, window, vertexArray, vertexBuffer, err);
        if (created) pinMesaDriver();
        return created;
    }
    // Also runs when a failed ASSERT leaves a test early, so the node's hold on GLFW does not
    // spill into later tests that expect zero holders.
    ~NodeContext() { endContext(window); }
};

// Asks GLFW through its error state: the first glfwGetError clears any older error, then
// glfwGetTime, whose result is ignored, raises GLFW_NOT_INITIALIZED if the library is down.
// glfwGetError itself may be called without initialisation.
bool glfwInitialised() {
    glfwGetError(nullptr);
    glfwGetTime();
    return glfwGetError(nullptr) != GLFW_NOT_INITIALIZED;
}

TEST(CreateContext, makesHiddenWindowWithQuadAndReleasesIt) {
    NodeContext node;
    ASSERT_TRUE(node.create(64, 32)) << node.err.str();
    EXPECT_EQ(node.err.str(), "");
    EXPECT_FALSE(contextIsCurrent());
    EXPECT_EQ(glfwGetWindowAttrib(node.window, GLFW_VISIBLE), GLFW_FALSE);
    int w = 0, h = 0;
    glfwGetWindowSize(node.window, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);

    CurrentContext current(node.window);
    EXPECT_TRUE(glIsVertexArray(node.vertexArray));
    // The test binds no vertex array itself, so the name read here is the binding createContext
    // left in the context.
    GLint boundArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &boundArray);
    EXPECT_EQ(static_cast<unsigned>(boundArray), node.vertexArray);

    float quad[13] = {};
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, node.vertexBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    // 48 bytes are 4 corners x 3 floats x 4 bytes. A different size stops the test before the read
    // below asks for a range the buffer may not have.
    ASSERT_EQ(bytes, 48);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 48, quad);
    // Corners as x, y, z, counter-clockwise from the lower left in clip space. These values are
    // exact in float, so plain equality is enough.
    const float expected[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(quad[i], expected[i]) << "float " << i;

    // What the render pass relies on beyond OpenGL 2.1.
    EXPECT_TRUE(GLEW_VERSION_3_0 || (GLEW_ARB_framebuffer_object && GLEW_ARB_vertex_array_object));
    EXPECT_TRUE(GLEW_VERSION_3_2 || GLEW_ARB_geometry_shader4);  // glFramebufferTexture
}

TEST(CreateContext, rejectedSizeFailsWithWindowMessage) {
    // GLFW refuses a window unless both dimensions are positive; the cases break both, only the
    // width, and only the height.
    const int sizes[][2] = {{0, 0}, {-1, 10}, {10, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        NodeContext node;
        EXPECT_FALSE(node.create(size[0], size[1]));
        EXPECT_EQ(node.err.str(), msg::kWindowFailed);
        EXPECT_EQ(node.window, nullptr);
        EXPECT_FALSE(contextIsCurrent());
        // The failed attempt must give back its hold on GLFW, which with no other node ends the
        // library.
        EXPECT_EQ(glfw_owner::holders(), 0);
        EXPECT_FALSE(glfwInitialised());
    }
}

TEST(CreateContext, failedWindowLeavesOtherNodesAlone) {
    NodeContext alive;
    ASSERT_TRUE(alive.create(8, 8));
    NodeContext failing;
    EXPECT_FALSE(failing.create(0, 0));
    // Only the live node still counts. Had the failure ended GLFW, the live window and its buffer
    // would have gone too.
    EXPECT_EQ(glfw_owner::holders(), 1);
    CurrentContext current(alive.window);
    EXPECT_TRUE(glIsBuffer(alive.vertexBuffer));
}

TEST(CreateContext, withoutDisplayFailsWithGlfwMessage) {
    // With a holder left, GLFW would already be running and glfwInit would succeed at once,
    // whatever DISPLAY says.
    ASSERT_EQ(glfw_owner::holders(), 0);
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "run under xvfb-run";
    // Copied because unsetenv may invalidate the pointer getenv returned.
    const std::string saved = display;
    unsetenv("DISPLAY");
    NodeContext node;
    const bool created = node.create(8, 8);
    // Restored before any check, so later tests have their display again whatever the outcome
    // here.
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_FALSE(created);
    EXPECT_EQ(node.err.str(), msg::kGlfwInitFailed);
    EXPECT_EQ(node.window, nullptr);
    EXPECT_EQ(glfw_owner::holders(), 0);
}

TEST(GlfwOwner, endingOneNodeKeepsTheOthersAndTheLastEndsGlfw) {
    NodeContext first, second;
    ASSERT_TRUE(first.create(16, 16)) << first.err.str();
    ASSERT_TRUE(second.create(32, 8));
    EXPECT_EQ(glfw_owner::holders(), 2);

    endContext(first.window);
    EXPECT_EQ(first.window, nullptr);
    EXPECT_TRUE(glfwInitialised());
    {
        CurrentContext current(second.window);
        EXPECT_TRUE(glIsBuffer(second.vertexBuffer));
    }

    // A node re-created at a new size beside the surviving one.
    ASSERT_TRUE(first.create(24, 12));
    EXPECT_EQ(glfw_owner::holders(), 2);

    endContext(second.window);
    endContext(first.window);
    endContext(first.window);  // no-op on a null window
    EXPECT_EQ(glfw_owner::holders(), 0);
    EXPECT_FALSE(glfwInitialised());
}

TEST(GlfwOwner, recreatingEndsTheWindowStillHeld) {
    NodeContext node;
    ASSERT_TRUE(node.create(8, 8));
    ASSERT_TRUE(node.create(16, 4));
    // The second create must drop the first window's hold; otherwise the count would be 2.
    EXPECT_EQ(glfw_owner::holders(), 1);
}

TEST(CurrentContext, releasesOnEveryPath) {
    NodeContext node;
    ASSERT_TRUE(node.create(8, 8));
    {
        CurrentContext current(node.window);
        EXPECT_EQ(glfwGetCurrentContext(), node.window);
    }
    EXPECT_FALSE(contextIsCurrent());

    // Unwinding destroys the inner CurrentContext before the macro catches the exception, so the
    // check after it sees the released state.
    EXPECT_THROW(
        {
            CurrentContext current(node.window);
            throw std::runtime_error("inside a GL operation");
        },
        std::runtime_error);
    EXPECT_FALSE(contextIsCurrent());
}

}  // namespace
