// Chunks of a frame list for render farms: parsing K/N and the contiguous, balanced cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chunk.h"

namespace {

using app::Chunk;
using app::ChunkBounds;

TEST(Chunk, BoundsTable) {
    struct Case {
        const char* what;
        std::int64_t frames;
        int index, count;
        std::int64_t begin, end;
    };
    const Case cases[] = {
        {"one chunk holds everything", 24, 0, 1, 0, 24},
        {"even division, first", 24, 0, 4, 0, 6},
        {"even division, last", 24, 3, 4, 18, 24},
        {"one frame per chunk", 24, 7, 24, 7, 8},
        {"uneven: the first chunks are larger", 10, 0, 3, 0, 4},
        {"uneven: middle", 10, 1, 3, 4, 7},
        {"uneven: last", 10, 2, 3, 7, 10},
        {"more chunks than frames: a frame each first", 3, 2, 5, 2, 3},
        {"more chunks than frames: then empty", 3, 3, 5, 3, 3},
        {"more chunks than frames: last empty", 3, 4, 5, 3, 3},
        {"a single frame", 1, 0, 1, 0, 1},
        {"no frames", 0, 0, 2, 0, 0},
        {"billions of frames, last chunk", 4000000001LL, 3, 4, 3000000001LL, 4000000001LL},
    };
    for (const Case& c : cases) {
        const ChunkBounds b = app::chunkBounds(c.frames, Chunk{c.index, c.count});
        EXPECT_EQ(b.begin, c.begin) << c.what;
        EXPECT_EQ(b.end, c.end) << c.what;
    }
}

// Whatever the counts, the chunks follow one another, cover every position once and differ by at most one.
TEST(Chunk, ChunksTileTheListEvenly) {
    for (std::int64_t frames : {0, 1, 2, 5, 7, 24, 100, 101}) {
        for (int count : {1, 2, 3, 4, 7, 24, 25, 200}) {
            std::int64_t next = 0, smallest = frames, largest = 0;
            for (int index = 0; index < count; ++index) {
                const ChunkBounds b = app::chunkBounds(frames, Chunk{index, count});
                ASSERT_EQ(b.begin, next) << frames << " frames, chunk " << index << "/" << count;
                ASSERT_GE(b.end, b.begin);
                next = b.end;
                smallest = std::min(smallest, b.size());
                largest = std::max(largest, b.size());
            }
            EXPECT_EQ(next, frames) << frames << " frames in " << count;
            EXPECT_LE(largest - smallest, 1) << frames << " frames in " << count;
        }
    }
}

TEST(Chunk, ParsesIndexOfCount) {
    struct Case {
        const char* text;
        int index, count;
    };
    for (const Case& c : {Case{"0/1", 0, 1}, Case{"3/4", 3, 4}, Case{"0/24", 0, 24}, Case{"999/1000", 999, 1000}}) {
        Chunk chunk;
        std::string error;
        ASSERT_TRUE(app::parseChunk(c.text, &chunk, &error)) << c.text << ": " << error;
        EXPECT_EQ(chunk.index, c.index) << c.text;
        EXPECT_EQ(chunk.count, c.count) << c.text;
    }
}

TEST(Chunk, RejectsWhatNoTaskArrayHandsOut) {
    struct Case {
        const char* text;
        const char* says;  // part of the error line
    };
    const Case cases[] = {
        {"", "needs K/N"},
        {"/4", "needs K/N"},  // an unset task index in the shell
        {"1/", "needs K/N"},
        {"1", "needs K/N"},
        {"a/4", "needs K/N"},
        {"1/4/2", "needs K/N"},
        {" 1/4", "needs K/N"},
        {"1.5/4", "needs K/N"},
        {"+1/4", "needs K/N"},
        {"4/4", "below 4 (0 to 3)"},
        {"5/4", "below 4 (0 to 3)"},
        {"-1/4", "below 4 (0 to 3)"},
        {"0/0", "from 1 to"},
        {"0/-3", "from 1 to"},
        {"0/99999999999", "from 1 to"},
    };
    for (const Case& c : cases) {
        Chunk chunk;
        std::string error;
        EXPECT_FALSE(app::parseChunk(c.text, &chunk, &error)) << "'" << c.text << "'";
        EXPECT_NE(error.find(c.says), std::string::npos) << "'" << c.text << "': " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
