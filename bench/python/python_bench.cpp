// sw_python_bench: a 1920 x 1080 frame through the Python module's Renderer.render (an embedded interpreter
// importing the built package) beside the same frame through `shaderwick render`'s frame cycle without the file
// write (validate, request, open, pull every row). Run under a display (xvfb-run -a).
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/options.h"
#include "app/render.h"

namespace py = pybind11;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr const char* kShader =
    "void main() { gl_FragColor = vec4(gl_FragCoord.xy / iResolution.xy, 0.5 + 0.5 * sin(iTime), 1.0); }";

// Both nodes stay until the process ends: the plug-in would end GLFW under the other's window.
py::object* pythonRenderer(std::string* error) {
    static py::object* renderer = nullptr;
    if (renderer) return renderer;
    new py::scoped_interpreter;  // never ended: the renderer outlives the benchmarks
    try {
        py::module_::import("sys").attr("path").attr("insert")(0, SHADERWICK_PYTHON_DIR);
        py::module_ shaderwick = py::module_::import("shaderwick");
        renderer = new py::object(
            shaderwick.attr("Renderer")(py::arg("code") = kShader, py::arg("format") = py::make_tuple(kW, kH)));
        renderer->attr("render")(1);  // context, program and targets outside the timing
    } catch (const py::error_already_set& e) {
        *error = e.what();
        return nullptr;
    }
    return renderer;
}

void BM_PythonRendererRender(benchmark::State& state) {
    std::string error;
    py::object* renderer = pythonRenderer(&error);
    if (!renderer) {
        state.SkipWithError(error.c_str());
        return;
    }
    int frame = 2;
    for (auto _ : state) {
        py::object image = renderer->attr("render")(frame++);
        benchmark::DoNotOptimize(image.ptr());
    }
}
BENCHMARK(BM_PythonRendererRender)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The command's node set up from its command line as the program parses it, a frame at a time.
app::Session* commandSession(std::string* error) {
    static app::Session* session = nullptr;
    static app::RenderOptions options;
    if (session) return session;
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const char* argv[] = {"shaderwick", "render",     "--code",   kShader,
                          "--format",   size.c_str(), "--output", "unused.exr"};
    const app::ParseResult parsed = app::parseCommandLine(static_cast<int>(std::size(argv)), argv);
    if (parsed.action != app::ParseResult::Action::Render) {
        *error = parsed.text;
        return nullptr;
    }
    options = parsed.options;
    options.output.clear();
    options.outputs.clear();
    options.installedPluginFolder = SHADERWICK_BUILD_DIR;
    session = new app::Session(options);
    std::ostringstream quiet;
    std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
    app::OutputFrame first;
    const bool ok = session->open(error) && session->render(1, &first, error);
    std::cout.rdbuf(out);
    return ok ? session : nullptr;
}

void BM_CommandFrameWithoutWrite(benchmark::State& state) {
    std::string error;
    app::Session* session = commandSession(&error);
    if (!session) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::ostringstream quiet;
    std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
    int frame = 2;
    for (auto _ : state) {
        app::OutputFrame image;
        if (!session->render(frame++, &image, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.rgba.data());
        quiet.str("");
    }
    std::cout.rdbuf(out);
}
BENCHMARK(BM_CommandFrameWithoutWrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
