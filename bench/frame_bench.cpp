// A whole frame of `shaderwick render` at 1920 x 1080 for a cheap shader, through the program's own frame cycle
// (the node opened with its four default inputs, its rows pulled, the file written on the writer's thread while
// the next frame renders), beside a bare OpenGL program in the same binary that does the same draw, read-back and
// uncompressed write one after the other and nothing else; and the cost of encoding one frame on one thread.
//
// Targets (colour:0 and colour:1 alike): BM_WholeFrame/zip:0 within 1.10 x BM_BareFrame/durable:1; BM_WholeFrame/zip:1
// no slower than BM_BareFrame/durable:1 plus (BM_EncodeOneThread/zip:1 - BM_EncodeOneThread/zip:0) / cores. The bare
// program comes two ways: handing OpenImageIO the rows bottom row first as one read-back gives them (topfirst:0, which
// OpenImageIO turns over into a copy of its own before encoding), and reading back one row at a time into
// file order (topfirst:1, nothing to convert), as shaderwick render pulls the node's rows.
// Run under a display: xvfb-run -a -s -noreset build/sw_bench --benchmark_filter='Frame|Encode'
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/colour.h"
#include "app/image_io.h"
#include "app/options.h"
#include "app/output_spec.h"
#include "app/render.h"
#include "bench/silence.h"
#include "gpu/context.h"
#include "shader/default_texts.h"
#include "shader/program.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// The cheap shader both sides draw: a colour ramp over the output, blue following the time. Its declarations are
// the ones the node's auto-cleaning would add, so both sides compile the same text.
constexpr const char* kCheapShader =
    "uniform vec2 iResolutionSelf;\n"
    "uniform float iTime;\n"
    "void main() {\n"
    "    vec2 uv = gl_FragCoord.xy / iResolutionSelf;\n"
    "    gl_FragColor = vec4(uv.x, uv.y, 0.5 + 0.5 * sin(iTime), 1.0);\n"
    "}\n";

// A folder of its own for the files the benchmarks write, removed at the end.
struct Scratch {
    std::string folder;
    Scratch() {
        char pattern[] = "/tmp/sw_bench.XXXXXX";
        if (mkdtemp(pattern)) folder = pattern;
    }
    ~Scratch() {
        if (!folder.empty()) OIIO::Filesystem::remove_all(folder);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// The EXR header of a frame: 32-bit float RGBA, data window = display window = the whole output.
OIIO::ImageSpec exrHeader(const char* compression) {
    OIIO::ImageSpec header(kW, kH, 4, OIIO::TypeDesc::FLOAT);
    header.attribute("compression", compression);
    return header;
}

// Writes rows held bottom row first (as one read-back gives them) or top row first as a file, top row first.
bool writeExr(OIIO::ImageOutput& out, const std::string& path, const OIIO::ImageSpec& header,
              const std::vector<float>& pixels, bool topFirst) {
    const OIIO::stride_t row = static_cast<OIIO::stride_t>(kW) * 4 * sizeof(float);
    const float* top = topFirst ? pixels.data() : pixels.data() + static_cast<std::size_t>(kH - 1) * kW * 4;
    bool ok =
        out.open(path, header) && out.write_image(OIIO::TypeDesc::FLOAT, top, OIIO::AutoStride, topFirst ? row : -row);
    return out.close() && ok;
}

// The bare program: one context current throughout, the program's locations looked up once, one render target,
// the read-back into a buffer allocated once, the file written with OpenImageIO, uncompressed.
struct BareSide {
    GLFWwindow* window = nullptr;
    unsigned vertexArray = 0, vertexBuffer = 0;
    GLuint program = 0, fbo = 0, texture = 0;
    GLint resolution = -1, time = -1;
    std::vector<float> pixels = std::vector<float>(static_cast<std::size_t>(kW) * kH * 4);
    std::ostringstream log;

    bool open() {
        if (!createContext(kW, kH, window, vertexArray, vertexBuffer, log)) return false;
        glfwMakeContextCurrent(window);
        program = compileProgram(kVertexShaderText, kCheapShader, log);
        resolution = glGetUniformLocation(program, "iResolutionSelf");
        time = glGetUniformLocation(program, "iTime");
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, kH, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
        glUseProgram(program);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glViewport(0, 0, kW, kH);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glfwMakeContextCurrent(nullptr);
        return program != 0 && complete;
    }

    void render(int frame, bool topFirst) {
        glUniform2f(resolution, kW, kH);
        glUniform1f(time, static_cast<float>(frame) / 24.0f);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        if (!topFirst) {
            glReadPixels(0, 0, kW, kH, GL_RGBA, GL_FLOAT, pixels.data());
            return;
        }
        for (int y = 0; y < kH; ++y) {
            glReadPixels(0, y, kW, 1, GL_RGBA, GL_FLOAT, pixels.data() + static_cast<std::size_t>(kH - 1 - y) * kW * 4);
        }
    }

    ~BareSide() { endContext(window); }
};

// durable:0: the file written in place; durable:1: written as shaderwick writes every file, under a temporary
// name, flushed to the disk (fsync) and renamed, so that a file is whole or absent; the comparison with the
// whole frame takes this one. topfirst: the rows' order in memory (see the targets above).
void BM_BareFrame(benchmark::State& state) {
    const bool durable = state.range(0) == 1;
    const bool topFirst = state.range(1) == 1;
    BareSide bare;
    if (!bare.open()) {
        state.SkipWithError(("no context or program: run under a display\n" + bare.log.str()).c_str());
        return;
    }
    const std::string path = scratch().folder + "/bare.exr";
    const std::string temp = scratch().folder + "/.bare.tmp.exr";
    const OIIO::ImageSpec header = exrHeader("none");
    glfwMakeContextCurrent(bare.window);
    int frame = 1;
    for (auto _ : state) {
        bare.render(frame++, topFirst);
        const std::string& target = durable ? temp : path;
        auto out = OIIO::ImageOutput::create(target);
        bool ok = out && writeExr(*out, target, header, bare.pixels, topFirst);
        if (ok && durable) {
            const int fd = ::open(temp.c_str(), O_RDONLY);
            ok = fd >= 0 && fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
        }
        if (!ok) state.SkipWithError("write failed");
    }
    glfwMakeContextCurrent(nullptr);
}
BENCHMARK(BM_BareFrame)
    ->ArgNames({"durable", "topfirst"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One frame's encoding alone, into memory, on one thread, from rows top row first as shaderwick render hands
// them over: what compression costs before it is spread over the cores. Arg 0: uncompressed, 1: zip.
void BM_EncodeOneThread(benchmark::State& state) {
    const bool zip = state.range(0) == 1;
    std::vector<float> pixels(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)  // the cheap shader's image at frame 1
        for (int x = 0; x < kW; ++x) {
            float* p = pixels.data() + (static_cast<std::size_t>(kH - 1 - y) * kW + x) * 4;
            p[0] = (x + 0.5f) / kW, p[1] = (y + 0.5f) / kH, p[2] = 0.5f + 0.5f * std::sin(1.0f / 24.0f), p[3] = 1.0f;
        }
    int saved = 0;
    OIIO::getattribute("exr_threads", saved);
    OIIO::attribute("exr_threads", -1);  // OpenEXR without worker threads: everything on the calling thread
    const OIIO::ImageSpec header = exrHeader(zip ? "zip" : "none");
    std::vector<unsigned char> bytes;
    for (auto _ : state) {
        bytes.clear();
        OIIO::Filesystem::IOVecOutput proxy(bytes);
        auto out = OIIO::ImageOutput::create("frame.exr", &proxy);
        if (!out || !writeExr(*out, "frame.exr", header, pixels, true)) state.SkipWithError("encoding failed");
    }
    OIIO::attribute("exr_threads", saved);
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_EncodeOneThread)
    ->ArgName("zip")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// `shaderwick render`'s own frame cycle, set up from a command line as the program parses it: the plug-in
// beside the executable, its four image inputs left to the host's default black images at the project format,
// each frame validated, requested, opened and pulled, and written on the writer's thread while the next renders.
struct WholeFrame {
    app::RenderOptions options;
    std::unique_ptr<app::FrameByFrame> frames;
    std::string folder;
    int next = 1;

    bool open(const char* compression, bool colour, std::string* error) {
        folder = scratch().folder + "/" + compression + (colour ? "_colour" : "");
        if (mkdir(folder.c_str(), 0755) != 0) {
            *error = "cannot make " + folder;
            return false;
        }
        const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
        const std::string output = folder + "/frame.#######.exr";
        const std::string config = app::executableFolder() + "/share/shaderwick/ocio/config.ocio";
        std::vector<const char*> argv = {"shaderwick",    "render",     "--code",   kCheapShader,
                                         "--format",      size.c_str(), "--frames", "1-9999999",
                                         "--compression", compression,  "--output", output.c_str()};
        // The node's output converted to sRGB on the writer's thread.
        if (colour) argv.insert(argv.end(), {"--colorconfig", config.c_str(), "--output-colorspace", "srgb_tx"});
        const app::ParseResult parsed = app::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        if (parsed.action != app::ParseResult::Action::Render) {
            *error = parsed.text;
            return false;
        }
        options = parsed.options;
        frames = std::make_unique<app::FrameByFrame>(options);
        Silence quiet;
        return frames->begin(error) && frame(error);  // context, program and targets outside the timing
    }

    // Renders the next frame; the file of the frame two before it, written by now, goes.
    bool frame(std::string* error) {
        Silence quiet;
        const bool ok = frames->frame(next, error);
        if (next > 2) std::remove(app::expandFrameToken(options.output, next - 2).c_str());
        ++next;
        return ok;
    }
};

// The plug-in keeps its own count of GLFW's windows and would end GLFW under the other benchmarks' windows when
// its node goes, so each node stays until the process ends.
WholeFrame* wholeFrame(const char* compression, bool colour, std::string* error) {
    static std::map<std::string, WholeFrame*> frames;
    WholeFrame*& frame = frames[std::string(compression) + (colour ? "+colour" : "")];
    if (!frame) {
        frame = new WholeFrame;
        if (!frame->open(compression, colour, error)) return nullptr;
    }
    return frame;
}

// zip 0: uncompressed, 1: zip; colour 1: the output converted from linear to sRGB on the writer's thread. Each
// frame's time is one frame of a long run: its render, the wait for the frame before it to be written, and
// handing it to the writer.
void BM_WholeFrame(benchmark::State& state) {
    std::string error;
    WholeFrame* whole = wholeFrame(state.range(0) == 1 ? "zip" : "none", state.range(1) == 1, &error);
    if (!whole) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!whole->frame(&error)) state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_WholeFrame)
    ->ArgNames({"zip", "colour"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One 1920 x 1080 frame resized for an output with --resize (0: to half size, 1: to a quarter), as the writer's
// thread does before encoding the proxy: OpenImageIO's resize with its default filter, from the frame's rows, on
// threads threads (0: one per core, as a run does).
void BM_ResizeFrame(benchmark::State& state) {
    app::OutputFrame frame;
    frame.channels = DD::Image::Mask_RGBA;
    frame.format = DD::Image::Format(kW, kH);
    frame.box = DD::Image::Box(0, 0, kW, kH);
    frame.topRowFirst = true;
    frame.rgba.resize(static_cast<std::size_t>(kW) * kH * 4);
    for (std::size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = static_cast<float>(i % 1021) / 1021.0f;
    const app::Resize resize{0, 0, state.range(0) == 1 ? 0.25 : 0.5};
    const int threads =
        state.range(1) > 0 ? static_cast<int>(state.range(1)) : std::max(1u, std::thread::hardware_concurrency());
    std::string error;
    for (auto _ : state) {
        app::OutputFrame resized;
        if (!app::resizeFrame(frame, resize, &resized, threads, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(resized.rgba.data());
    }
}
BENCHMARK(BM_ResizeFrame)
    ->ArgNames({"quarter", "threads"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One 1920 x 1080 frame's colour conversion in place, sRGB to linear as an input is read (planes per channel;
// output 0) and linear to sRGB as the output is written (interleaved RGBA; output 1), split in bands of rows over
// threads threads (0: one per core). CPU time is the whole process's.
void BM_ColourConversion(benchmark::State& state) {
    const bool output = state.range(0) == 1;
    const int threads =
        state.range(1) > 0 ? static_cast<int>(state.range(1)) : std::max(1u, std::thread::hardware_concurrency());
    app::ColourOptions options;
    options.config = app::executableFolder() + "/share/shaderwick/ocio/config.ocio";
    (output ? options.output : options.inputs[0]) = "srgb_tx";
    std::string error;
    bool commandLine = false;
    const auto plan = app::ColourPlan::make(options, {"in.png", "", "", ""}, "exr", "float", &error, &commandLine);
    if (!plan) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(kW) * kH;
    app::Image image;
    image.format = DD::Image::Format(kW, kH);
    image.box = DD::Image::Box(0, 0, kW, kH);
    app::OutputFrame frame;
    frame.format = image.format;
    frame.box = image.box;
    if (output) {
        frame.rgba.assign(pixels * 4, 0.18f);
    } else {
        for (auto& plane : image.planes) plane.assign(pixels, 0.5f);
    }
    for (auto _ : state) {
        if (output)
            plan->convertOutput(&frame, threads);
        else
            plan->convertInput(0, false, &image, threads);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ColourConversion)
    ->ArgNames({"output", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
