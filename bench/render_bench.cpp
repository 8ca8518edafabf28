// One render at 1920 x 1080 through renderShader, beside a plain OpenGL loop doing the same draws, blits and one
// read-back with no node around it. Run under a display: xvfb-run -a ./sw_bench
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "gpu/context.h"
#include "gpu/render.h"
#include "shader/default_texts.h"
#include "shader/program.h"
#include "transfer/camera_params.h"
#include "transfer/framebuffer.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// Samples input 0 and the feedback names, as a typical multi-pass shader does.
constexpr const char* kFragment =
    "#version 120\n"
    "uniform sampler2D iChannel0;\nuniform sampler2D iFeedback;\nuniform vec2 iResolutionSelf;\n"
    "uniform float iTime;\nuniform float iIteration;\n"
    "void main(){\n"
    "    vec2 uv = gl_FragCoord.xy / iResolutionSelf;\n"
    "    vec4 a = texture2D(iChannel0, uv);\n"
    "    vec4 f = texture2D(iFeedback, uv);\n"
    "    gl_FragColor = vec4(a.rgb * 0.5 + f.rgb * 0.5 + 0.1 * sin(iTime + iIteration + uv.x * 10.0), 1.0);\n"
    "}\n";

// Both sides fill their input from this pattern, so they sample the same image. Values are steps
// of 1/255 from 0 to 1: channel 1 at x = 2, y = 3 gives (14 + 9 + 11) % 256 = 34, about 0.133.
float inputValue(int channel, int x, int y) {
    return static_cast<float>((x * 7 + y * 3 + channel * 11) % 256) / 255.0f;
}

// The node's members for one render: context, targets, program, buffers.
struct NodeSide {
    GLFWwindow* window = nullptr;
    unsigned vertexArray = 0, vertexBuffer = 0;
    unsigned renderFbo = 0, finalFbo = 0, renderTexture = 0, finalTexture = 0;
    bool targetsReady = false;
    unsigned program = 0;
    Framebuffer output, feedback;
    // Five slots, of which open() fills only the first; the others stay null.
    std::vector<std::unique_ptr<Framebuffer>> inputs = std::vector<std::unique_ptr<Framebuffer>>(5);
    CameraParams camera = defaultCameraParams();
    std::ostringstream log;

    // The order matters: createContext supplies the window that each Framebuffer is given before
    // its texture is made. False means that the context or the program failed, with the details in
    // log.
    bool open() {
        if (!createContext(kW, kH, window, vertexArray, vertexBuffer, log)) return false;
        for (Framebuffer* fb : {&output, &feedback}) {
            fb->setSize(kW, kH);
            fb->setWindow(window);
            fb->createTexture();
            fb->valid = true;
        }
        auto input = std::make_unique<Framebuffer>();
        input->setWindow(window);
        input->setSize(kW, kH);
        input->createTexture();
        input->valid = true;
        input->resetLayers(4);
        // One plane per channel, rows of kW floats, unlike the interleaved image PlainSide
        // uploads. Each layer is handed over to the input by the move.
        for (int c = 0; c < 4; ++c) {
            auto layer = std::make_unique<FramebufferLayer>();
            layer->allocate(kW, kH);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) layer->data[y * kW + x] = inputValue(c, x, y);
            input->setLayer(std::move(layer), c);
        }
        input->uploadTexture();
        inputs[0] = std::move(input);

        CurrentContext current(window);
        program = compileProgram(kVertexShaderText, kFragment, log);
        return program != 0;
    }

    bool render(int passes) {
        const UniformInputs u{passes, 24.0f, {0.0f, 0.0f}, 1.0, camera, inputs, &feedback};
        return renderShader(window, program, vertexBuffer,
                            {renderFbo, finalFbo, renderTexture, finalTexture, targetsReady}, output, u, false, log);
    }

    ~NodeSide() {
        // The textures go before the context that holds them.
        inputs.clear();
        // These two are members and would outlive this body, so their textures are deleted by hand
        // while the window still exists.
        output.deleteTexture();
        feedback.deleteTexture();
        endContext(window);
    }
};

// The same work written directly against OpenGL: locations looked up once, one context current throughout, the
// read-back into a buffer allocated once, no swap or event poll.
struct PlainSide {
    GLFWwindow* window = nullptr;
    unsigned vertexArray = 0, vertexBuffer = 0;
    GLuint program = 0, inputTexture = 0, feedbackTexture = 0;
    GLuint fbo[2] = {0, 0}, texture[2] = {0, 0};  // 0: render target, 1: final target
    // -1 is OpenGL's "no such uniform"; glUniform calls ignore it silently, so a name missing from
    // the program raises no error.
    GLint channel0 = -1, feedback = -1, resolution = -1, time = -1, iteration = -1;
    std::vector<float> pixels = std::vector<float>(static_cast<std::size_t>(kW) * kH * 4);
    std::ostringstream log;

    bool open() {
        if (!createContext(kW, kH, window, vertexArray, vertexBuffer, log)) return false;
        // The context stays current after open() returns, and main releases it before the
        // benchmarks start.
        glfwMakeContextCurrent(window);
        program = compileProgram(kVertexShaderText, kFragment, log);
        channel0 = glGetUniformLocation(program, "iChannel0");
        feedback = glGetUniformLocation(program, "iFeedback");
        resolution = glGetUniformLocation(program, "iResolutionSelf");
        time = glGetUniformLocation(program, "iTime");
        iteration = glGetUniformLocation(program, "iIteration");

        std::vector<float> image(static_cast<std::size_t>(kW) * kH * 4);
        // Four floats per pixel, row after row: x = 2, y = 1, channel 3 lands at (1920 + 2) * 4 +
        // 3 = 7691.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 4; ++c) image[(static_cast<std::size_t>(y) * kW + x) * 4 + c] = inputValue(c, x, y);
        glGenTextures(1, &inputTexture);
        glBindTexture(GL_TEXTURE_2D, inputTexture);
        // The default minifying filter needs mipmaps. Only level 0 exists, so without this the
        // texture would be incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, kH, 0, GL_RGBA, GL_FLOAT, image.data());
        // It gets a name but no image, so the first pass reads black from iFeedback.
        glGenTextures(1, &feedbackTexture);

        // Float targets keep results outside 0 to 1, which the shader's sine term can produce,
        // unclamped from pass to pass.
        for (int i = 0; i < 2; ++i) {
            glGenFramebuffers(1, &fbo[i]);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
            glGenTextures(1, &texture[i]);
            glBindTexture(GL_TEXTURE_2D, texture[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, kH, 0, GL_RGBA, GL_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture[i], 0);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // This state is set once and render() relies on it. The vertex buffer must be bound before
        // glVertexAttribPointer, which records the buffer bound at that moment.
        glUseProgram(program);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glViewport(0, 0, kW, kH);
        return program != 0;
    }

    // Needs this side's context current. With passes = 4 it makes four draws, four blits and one
    // read-back; with passes = 1, one draw, no blit and one read-back.
    void render(int passes) {
        glUniform2f(resolution, kW, kH);
        glUniform1f(time, 1.0f / 24.0f);
        glUniform1f(iteration, 0.0f);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, inputTexture);
        glUniform1i(channel0, 0);
        glActiveTexture(GL_TEXTURE8);
        glBindTexture(GL_TEXTURE_2D, feedbackTexture);
        glUniform1i(feedback, 8);

        glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        if (passes > 1) {
            blit(fbo[1], fbo[0]);
            // Unit 0 now holds the final target's texture, which both samplers read from here on.
            // The next call binds the input image again at its start.
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, texture[1]);
            glUniform1i(feedback, 0);
            for (int k = 1; k < passes; ++k) {
                glUniform1f(iteration, static_cast<float>(k));
                // The blit before this left fbo[1] as the draw target. Drawing there while
                // sampling texture[1] would read and write one texture at once, which OpenGL
                // leaves undefined.
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[0]);
                glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
                blit(fbo[0], fbo[1]);
            }
        }
        // The read-back takes the texture bound to the active unit, which is 8 after one pass and
        // 0 after several, so it is bound again here. Reading into client memory waits for the
        // draws, which puts the GPU's work inside the timing.
        glBindTexture(GL_TEXTURE_2D, texture[1]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    }

    // Both targets have the same size, so this copies pixel for pixel. It changes the read and
    // draw bindings and leaves them changed.
    static void blit(GLuint from, GLuint to) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
        glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }

    ~PlainSide() {
        glfwMakeContextCurrent(nullptr);
        endContext(window);
    }
};

// Built and reset inside main, so that on a full run both windows are gone before static
// destruction begins.
std::unique_ptr<NodeSide> node;
std::unique_ptr<PlainSide> plain;

void BM_RenderShader(benchmark::State& state) {
    const int passes = static_cast<int>(state.range(0));
    // The plain benchmark's context must not stay current here, as renderShader is given its own
    // window.
    glfwMakeContextCurrent(nullptr);
    node->render(passes);  // creates the targets outside the timing
    for (auto _ : state) {
        if (!node->render(passes)) state.SkipWithError("incomplete render target");
        benchmark::DoNotOptimize(node->output.pixels());
    }
}
// The argument is the number of passes. Real time is reported because waiting for the GPU may use
// little CPU time.
BENCHMARK(BM_RenderShader)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainOpenGL(benchmark::State& state) {
    const int passes = static_cast<int>(state.range(0));
    // Made current once, outside the timing, so the loop pays for no context switch; the untimed
    // render after it absorbs first-use costs.
    glfwMakeContextCurrent(plain->window);
    plain->render(passes);
    for (auto _ : state) {
        plain->render(passes);
        benchmark::DoNotOptimize(plain->pixels.data());
    }
    glfwMakeContextCurrent(nullptr);
}
BENCHMARK(BM_PlainOpenGL)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    node = std::make_unique<NodeSide>();
    plain = std::make_unique<PlainSide>();
    // If the node side fails, the plain side is never opened and its log prints empty.
    if (!node->open() || !plain->open()) {
        std::fprintf(stderr, "no context or program: run under a display (xvfb-run -a)\n%s%s\n",
                     node->log.str().c_str(), plain->log.str().c_str());
        return 1;
    }
    glfwMakeContextCurrent(nullptr);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    plain.reset();
    node.reset();
    return 0;
}
