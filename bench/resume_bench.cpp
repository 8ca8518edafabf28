// What deciding a resume costs per frame: whyRender on a complete 1920 x 1080 file of each output type (header,
// metadata and the file's end), beside reading the same file whole. A resume of thousands of frames pays the
// first once per frame before it renders anything.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/image_io.h"
#include "app/output_settings.h"
#include "app/output_spec.h"
#include "app/resume.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
const char* const kTypes[] = {"exr", "png", "tif", "jpg"};

// A frame of varied values with a run's metadata, written once per type into a folder of its own.
struct ResumeFiles {
    std::string dir;
    app::OutputFrame shell;
    ResumeFiles() {
        char pattern[] = "/tmp/sw_resume_bench_XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        shell.format = DD::Image::Format(kW, kH);
        shell.box = DD::Image::Box(0, 0, kW, kH);
        shell.channels = DD::Image::Mask_RGBA;
        shell.metadata = {{"shaderwick:shader_sha1", std::string(40, 'a')},
                          {"shaderwick:framerate", "24"},
                          {"shaderwick:control:gain", "0.5"},
                          {"shaderwick:frame", "1001"}};
        for (const char* type : kTypes) {
            app::OutputFrame frame = shell;
            frame.rgba.resize(static_cast<std::size_t>(kW) * kH * 4);
            for (std::size_t i = 0; i < frame.rgba.size(); ++i)
                frame.rgba[i] = static_cast<float>((i * 7919) % 997) / 997.0f;
            std::string error;
            app::writeImage(path(type), frame, settings(type), &error);
        }
    }
    ~ResumeFiles() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string& type) const { return dir + "/f." + type; }
    static app::OutputSettings settings(const std::string& type) {
        app::OutputSettings s;
        std::string error;
        app::resolveOutputSettings(type, &s, &error);
        return s;
    }
};

ResumeFiles& files() {
    static ResumeFiles f;
    return f;
}

void BM_ResumeCheck(benchmark::State& state) {
    const std::string type = kTypes[state.range(0)];
    ResumeFiles& f = files();
    OIIO::ImageSpec expected;
    std::string error;
    app::makeOutputHeader(type, f.shell, ResumeFiles::settings(type), &expected, &error);
    for (auto _ : state) {
        const std::string why = app::whyRender(f.path(type), type, expected);
        if (!why.empty()) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(why);
    }
    state.SetLabel(type);
}
BENCHMARK(BM_ResumeCheck)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The alternative: reading the whole file.
void BM_ResumeReadWhole(benchmark::State& state) {
    const std::string type = kTypes[state.range(0)];
    ResumeFiles& f = files();
    for (auto _ : state) {
        app::Image image;
        std::string error;
        if (!app::readImage(f.path(type), &image, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.planes[0].data());
    }
    state.SetLabel(type);
}
BENCHMARK(BM_ResumeReadWhole)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
