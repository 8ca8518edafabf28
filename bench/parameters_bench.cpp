// Parameter discovery over large texts: the time should grow with the text, not with its square. Needs no display.
#include <benchmark/benchmark.h>

#include <string>

#include "gpu/uniform_names.h"
#include "shader/parameters.h"

namespace {

// count uniforms of every kind, one a line with an annotation, or all on one line; inside #ifdef/#else branches
// when branched.
std::string uniformsText(int count, bool oneLine, bool branched) {
    // The four kinds repeat in turn, so a count of 8 gives two of each. They mix annotated,
    // half-annotated and bare declarations.
    static const char* const kDeclarations[] = {
        "uniform float f%d = 1.5; // Gain (brightness), min=0, max=4",
        "uniform int i%d = 8; // Steps, min=1, max=64",
        "uniform bool b%d = true;",
        "uniform vec3 c%d = vec3(1.0, 0.5, 0.25); // Tint, color",
    };
    std::string text = "#version 120\n";
    text.reserve(static_cast<std::size_t>(count) * 60);
    for (int k = 0; k < count; ++k) {
        // Every hundredth uniform is preceded by a function whose header depends on FANCY. The raw
        // text then holds two opening braces for one closing brace, so a scan that counted both
        // branches would sink one level deeper per block, 1000 levels at 100000 uniforms.
        if (branched && k % 100 == 0) text += "#ifdef FANCY\nvoid f(vec2 p) {\n#else\nvoid f(vec3 p) {\n#endif\n}\n";
        std::string line = kDeclarations[k % 4];
        line.replace(line.find("%d"), 2, std::to_string(k));
        // A // comment would swallow every declaration after it on a shared line, so the text is
        // cut behind the semicolon: k = 5 leaves "uniform int i5 = 8;".
        if (oneLine) line.erase(line.find(';') + 1);
        text += line;
        text += oneLine ? ' ' : '\n';
    }
    text += "\nvoid main() { gl_FragColor = vec4(0.0); }\n";
    return text;
}

void discover(benchmark::State& state, bool oneLine, bool branched) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = uniformsText(count, oneLine, branched);
    for (auto _ : state) {
        const ParameterDiscovery found = discoverParameters(text, uniform_names::isNodeUniformName, nullptr);
        if (found.parameters.size() != static_cast<std::size_t>(count)) state.SkipWithError("parameters missed");
        benchmark::DoNotOptimize(found);
    }
    // Bytes per second should stay level from size to size if the time is linear in the text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["uniforms"] = count;
}

void BM_DiscoverParameters(benchmark::State& state) { discover(state, false, false); }
void BM_DiscoverParametersOneLine(benchmark::State& state) { discover(state, true, false); }
void BM_DiscoverParametersBranched(benchmark::State& state) { discover(state, false, true); }

}  // namespace

// From 10000 to 100000 uniforms, linear work takes about 10 times as long and quadratic work about
// 100 times.
BENCHMARK(BM_DiscoverParameters)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverParametersOneLine)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverParametersBranched)->Arg(100000)->Unit(benchmark::kMillisecond);
