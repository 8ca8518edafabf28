// The node's CPU-side steps at 1920 x 1080: input capture with upload, rows through the pixel engine, and a
// whole open (capture, render, read-back). Run under a display: xvfb-run -a build/sw_bench.
#include <DDImage/Host.h>
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "bench/silence.h"
#include "node/shaderwick.h"

using namespace DD::Image;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Fixture {
    std::unique_ptr<host::MemoryIop> plate;
    std::unique_ptr<Shaderwick> node;

    Fixture() {
        plate.reset(new host::MemoryIop(Format(kWidth, kHeight), Box(0, 0, kWidth, kHeight), Mask_RGBA));
        for (Channel z : ChannelSet(Mask_RGBA)) {
            std::vector<float> values(static_cast<size_t>(kWidth) * kHeight, 0.25f * z);
            plate->setPlane(z, std::move(values));
        }
        node.reset(new Shaderwick(nullptr));
        node->build_knobs();
        node->feedDefaultInputs(false);
        node->set_input(0, plate.get());
        std::string error;
        node->set_knob("format", std::to_string(kWidth) + "x" + std::to_string(kHeight), &error);
        node->set_knob("fragment_shader_code",
                       "uniform sampler2D iChannel0;\nuniform vec2 iResolution;\n"
                       "void main() { gl_FragColor = texture2D(iChannel0, gl_FragCoord.xy / iResolution) * 0.5; }\n",
                       &error);
        frame();
    }

    void frame() {
        Silence quiet;
        node->validate(true);
        node->request(0, 0, kWidth, kHeight, Mask_RGBA, 1);
        node->open();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CaptureInput(benchmark::State& state) {
    Fixture& f = fixture();
    Silence quiet;
    for (auto _ : state) {
        f.node->releaseInputBuffers();
        f.node->inputBuffers.resize(5);
        f.node->captureImageInput(0);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CaptureInput)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// A capture of an input that changed since the last one (its hash moves on), into the buffer of the last capture.
void BM_CaptureChangedInput(benchmark::State& state) {
    Fixture& f = fixture();
    Silence quiet;
    std::uint64_t hash = 1000;
    for (auto _ : state) {
        f.plate->setHashValue(++hash);
        f.node->captureImageInput(0);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CaptureChangedInput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A capture of the input captured last, unchanged: a still plate, or a frame opened twice.
void BM_CaptureUnchangedInput(benchmark::State& state) {
    Fixture& f = fixture();
    Silence quiet;
    f.plate->setHashValue(7);
    f.node->captureImageInput(0);
    for (auto _ : state) f.node->captureImageInput(0);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CaptureUnchangedInput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A whole open of a node whose four inputs are the host's default black images at 1920 x 1080, as the
// command line renders a generator: capture of the four inputs, render and read-back.
void BM_OpenWithDefaultInputs(benchmark::State& state) {
    static Shaderwick* node = [] {
        Shaderwick* n = new Shaderwick(nullptr);
        n->build_knobs();
        std::string error;
        n->set_knob("format", std::to_string(kWidth) + "x" + std::to_string(kHeight), &error);
        n->set_knob("fragment_shader_code",
                    "uniform vec2 iResolutionSelf;\n"
                    "void main() { gl_FragColor = vec4(gl_FragCoord.xy / iResolutionSelf, 0.5, 1.0); }\n",
                    &error);
        return n;
    }();
    Silence quiet;
    for (auto _ : state) {
        node->validate(true);
        node->request(0, 0, kWidth, kHeight, Mask_RGBA, 1);
        node->open();
    }
}
BENCHMARK(BM_OpenWithDefaultInputs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_EngineRows(benchmark::State& state) {
    Fixture& f = fixture();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<float> image = host::pullImage(*f.node, threads);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_EngineRows)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_WholeOpen(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.frame();
}
BENCHMARK(BM_WholeOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
