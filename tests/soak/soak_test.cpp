// Long runs of the node on a real context, as a farm job runs it: many frames with changing inputs must leave
// resident memory and the GL objects alive in the node's context where the first frames left them.
#include <DDImage/Host.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>

#include "gpu/gl_harness.h"
#include "node/shaderwick.h"
#include "support/stream_capture.h"

using namespace DD::Image;

namespace {

constexpr int kSize = 64;

// Resident memory of this process in bytes (/proc/self/statm, second field in pages).
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A 64 x 64 image of one colour per channel, with the hash a file of that frame would have.
std::unique_ptr<host::MemoryIop> flatImage(float r, float g, float b, std::uint64_t hash) {
    std::unique_ptr<host::MemoryIop> image(
        new host::MemoryIop(Format(kSize, kSize), Box(0, 0, kSize, kSize), Mask_RGBA));
    const float values[4] = {r, g, b, 1.0f};
    for (Channel z : ChannelSet(Mask_RGBA))
        image->setPlane(z, std::vector<float>(static_cast<size_t>(kSize) * kSize, values[z - 1]));
    image->setHashValue(hash);
    return image;
}

void frame(Shaderwick& node, int f) {
    StreamCapture quiet;
    OutputContext context;
    context.setFrame(f);
    node.setOutputContext(context);
    node.validate(true);
    node.request(node.x(), node.y(), node.r(), node.t(), Mask_RGBA, 1);
    node.open();
}

}  // namespace

// Two sequence inputs (a new image with its own hash at every frame, as a file sequence gives) and one still
// image, 1,000 frames at 64 x 64: every frame shows its own inputs, and after frame 1,000 the resident memory
// and the live GL objects are within a small bound of those after frame 10.
TEST(Soak, ThousandFramesKeepMemoryAndGlObjectsSteady) {
    std::unique_ptr<Shaderwick> node(new Shaderwick(nullptr));
    node->build_knobs();
    std::string error;
    ASSERT_TRUE(node->set_knob("format", "64x64", &error)) << error;
    ASSERT_TRUE(node->set_knob("fragment_shader_code",
                               "uniform sampler2D iChannel0;\nuniform sampler2D iChannel1;\n"
                               "uniform sampler2D iChannel2;\nuniform vec2 iResolution;\n"
                               "void main() {\n    vec2 uv = gl_FragCoord.xy / iResolution;\n"
                               "    gl_FragColor = vec4(texture2D(iChannel0, uv).r, texture2D(iChannel1, uv).g,\n"
                               "                        texture2D(iChannel2, uv).b, 1.0);\n}\n",
                               &error))
        << error;
    auto still = flatImage(0.0f, 0.0f, 0.25f, 7);
    ASSERT_TRUE(node->set_input(2, still.get()));

    std::int64_t rssAt10 = 0;
    GlObjectCount glAt10;
    for (int f = 1; f <= 1000; ++f) {
        const float red = static_cast<float>(f) / 1024.0f;
        const float green = static_cast<float>(1000 - f) / 2048.0f;
        auto first = flatImage(red, 0.0f, 0.0f, 100000 + f);
        auto second = flatImage(0.0f, green, 0.0f, 200000 + f);
        ASSERT_TRUE(node->set_input(0, first.get()));
        ASSERT_TRUE(node->set_input(1, second.get()));
        frame(*node, f);
        ASSERT_TRUE(node->contextReady);
        ASSERT_FALSE(node->hasError()) << node->errorMessage();
        Row row(0, kSize);
        node->get(kSize / 2, 0, kSize, Mask_RGBA, row);
        ASSERT_EQ(row[Chan_Red][5], red) << "frame " << f;
        ASSERT_EQ(row[Chan_Green][5], green) << "frame " << f;
        ASSERT_EQ(row[Chan_Blue][5], 0.25f) << "frame " << f;
        if (f == 10) {
            rssAt10 = residentBytes();
            glAt10 = liveGlObjects(node->window);
        }
    }
    const std::int64_t rssAt1000 = residentBytes();
    const GlObjectCount glAt1000 = liveGlObjects(node->window);
    std::cout << "resident memory after frame 10: " << rssAt10 / 1024 << " KiB, after frame 1000: " << rssAt1000 / 1024
              << " KiB\nlive GL objects after frame 10: " << glAt10.total() << " (" << glAt10.textures
              << " textures), after frame 1000: " << glAt1000.total() << " (" << glAt1000.textures << " textures)"
              << std::endl;
    RecordProperty("rss_kib_frame_10", static_cast<int>(rssAt10 / 1024));
    RecordProperty("rss_kib_frame_1000", static_cast<int>(rssAt1000 / 1024));
    RecordProperty("gl_objects_frame_10", glAt10.total());
    RecordProperty("gl_objects_frame_1000", glAt1000.total());

    // One 64 x 64 RGBA float image is 64 KiB: a leak of one per frame would add 62 MiB over the run.
    EXPECT_LE(rssAt1000 - rssAt10, 4 * 1024 * 1024);
    EXPECT_EQ(glAt1000.textures, glAt10.textures);
    EXPECT_EQ(glAt1000.total(), glAt10.total());
}
