// The node gives the host back the OpenGL context the host had current, whether GLFW made it or not.
#include <DDImage/Host.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gl_harness.h"
#include "gpu/glfw_owner.h"
#include "node/shaderwick.h"
#include "support/stream_capture.h"

// Last: X11's headers define macros (None, Bool, ...) that clash with names in the headers above.
#include <GL/glx.h>
#define GLFW_EXPOSE_NATIVE_GLX
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

using namespace DD::Image;

namespace {

// A window of the host's own, made the way the node makes its windows so that GLFW outlives both.
struct HostWindow {
    GLFWwindow* window = nullptr;
    HostWindow() {
        if (!glfw_owner::acquire()) return;
        auto guard = glfw_owner::lock();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(16, 16, "host", nullptr, nullptr);
    }
    ~HostWindow() {
        glfwMakeContextCurrent(nullptr);
        glXMakeContextCurrent(glfwGetX11Display(), None, None, nullptr);
        glfw_owner::release(window);
    }
};

// What is current on the thread, as GLFW and as GLX see it.
struct Current {
    GLFWwindow* glfw;
    GLXContext context;
    GLXDrawable draw;
    GLXDrawable read;
    bool operator==(const Current& o) const {
        return glfw == o.glfw && context == o.context && draw == o.draw && read == o.read;
    }
};

Current currentNow() {
    return {glfwGetCurrentContext(), glXGetCurrentContext(), glXGetCurrentDrawable(), glXGetCurrentReadDrawable()};
}

void set(Op& op, const std::string& name, const std::string& value) {
    std::string error;
    ASSERT_TRUE(op.set_knob(name, value, &error)) << error;
}

TEST(HostContext, theCallersContextIsCurrentAfterEveryNodeOperation) {
    HostWindow host;
    ASSERT_NE(host.window, nullptr);
    pinMesaDriver();
    const GLXContext hostContext = glfwGetGLXContext(host.window);
    const GLXWindow hostDrawable = glfwGetGLXWindow(host.window);

    struct Case {
        const char* what;
        std::function<void()> makeCurrent;
    };
    const Case cases[] = {
        {"a GLFW context", [&] { glfwMakeContextCurrent(host.window); }},
        // As Nuke's own context: current through GLX, unknown to GLFW.
        {"a context GLFW did not make current",
         [&] {
             glfwMakeContextCurrent(nullptr);
             glXMakeContextCurrent(glfwGetX11Display(), hostDrawable, hostDrawable, hostContext);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.makeCurrent();
        const Current before = currentNow();
        ASSERT_EQ(before.context, hostContext);

        auto image = std::make_unique<host::MemoryIop>(Format(8, 8), Box(0, 0, 8, 8), Mask_RGBA);
        Shaderwick node(nullptr);
        node.build_knobs();
        ASSERT_TRUE(node.set_input(0, image.get()));
        set(node, "format", "8x8");
        StreamCapture out;

        node.validate(true);  // creates the node's context
        ASSERT_TRUE(node.contextReady);
        EXPECT_TRUE(currentNow() == before) << "after the first validate";
        node.request(0, 0, 8, 8, Mask_RGBA, 1);
        node.open();  // builds the program, renders and reads back
        EXPECT_FALSE(node.hasError()) << node.errorMessage();
        EXPECT_TRUE(currentNow() == before) << "after open";
        set(node, "recompile_shader", "");
        EXPECT_TRUE(node.programReady);
        EXPECT_TRUE(currentNow() == before) << "after a recompile";
        set(node, "format", "4x4");
        node.validate(true);  // a new size: the node's context is ended and made again
        EXPECT_TRUE(currentNow() == before) << "after a validate that re-creates the context";
        node.open();
        EXPECT_TRUE(currentNow() == before) << "after the second open";
        node.endContext();
        EXPECT_TRUE(currentNow() == before) << "after the node's context ended";
    }
}

}  // namespace
