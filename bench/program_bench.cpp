// A Shadertoy program's frames at 960 x 540 (the bundled trails example: two buffers and Image): a frame simulated
// in a pre-roll (buffer passes only) beside a rendered frame (buffer passes, Image and the read-back).
// Run under a display: xvfb-run -a build/sw_bench --benchmark_filter=Program.
#include <DDImage/Host.h>
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "bench/silence.h"
#include "gpu/context.h"
#include "gpu/passes.h"
#include "gpu/render.h"
#include "node/shaderwick.h"

using namespace DD::Image;

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;

struct ProgramFixture {
    std::unique_ptr<Shaderwick> node;
    bool ready = false;

    ProgramFixture() {
        std::ifstream in(std::string(SHADERWICK_SOURCE_DIR) + "/examples/programs/trails.json");
        std::ostringstream text;
        text << in.rdbuf();
        node.reset(new Shaderwick(nullptr));
        node->build_knobs();
        std::string error;
        node->set_knob("format", std::to_string(kWidth) + "x" + std::to_string(kHeight), &error);
        node->set_knob("fragment_shader_code", text.str(), &error);
        Silence quiet;
        OutputContext context;
        context.setFrame(1);
        node->setOutputContext(context);
        node->validate(true);
        node->request(0, 0, kWidth, kHeight, Mask_RGBA, 1);
        node->open();
        ready = node->programReady && !node->hasError();
    }

    // One frame of the program, with the Image pass and read-back or without (pre-roll).
    bool frame(int n, bool rendered) {
        Shaderwick& s = *node;
        RenderTargets image{s.renderFbo, s.finalFbo, s.renderTexture, s.finalTexture, s.renderTargetsReady};
        ProgramFrame values;
        values.frame = n;
        values.inputBuffers = &s.inputBuffers;
        std::ostringstream log;
        const bool ok = renderProgramFrame(s.window, s.passProgram, s.passPrograms, s.passTargets, s.vertexBuffer,
                                           image, rendered ? s.outputBuffer.get() : nullptr, values, false, log);
        // A simulated frame reads nothing back: wait for the GPU so the time is the work's.
        CurrentContext current(s.window);
        glFinish();
        return ok;
    }
};

ProgramFixture& programFixture() {
    static ProgramFixture f;
    return f;
}

void runFrames(benchmark::State& state, bool rendered) {
    ProgramFixture& f = programFixture();
    if (!f.ready) {
        state.SkipWithError("the program did not build");
        return;
    }
    int n = 1;
    for (auto _ : state)
        if (!f.frame(n++, rendered)) state.SkipWithError("incomplete render target");
    state.SetItemsProcessed(state.iterations());
}

void BM_ProgramSimulatedFrame(benchmark::State& state) { runFrames(state, false); }
BENCHMARK(BM_ProgramSimulatedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramRenderedFrame(benchmark::State& state) { runFrames(state, true); }
BENCHMARK(BM_ProgramRenderedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
