// Chunks of a frame list for render farms: parsing K/N and the contiguous, balanced cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chunk.h"

namespace {

using app::Chunk;
using app::ChunkBounds;

// Table for chunkBounds(): positions are half-open and count from 0, so begin is in the chunk and
// end is not. When the division leaves a remainder, the leading chunks take one extra frame each.
// 10 frames in 3 chunks leave 1 over, giving sizes 4, 3, 3 and bounds 0-4, 4-7, 7-10.
TEST(Chunk, BoundsTable) {
    struct Case {
        const char* what;
        // 64 bits wide because the last case, 4000000001 frames, does not fit a 32-bit int. Its
        // remainder of 1 goes to chunk 0, so chunk 3 starts at 3000000001 instead of 3000000000.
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
            // smallest starts at the whole list and largest at 0, so the first chunk replaces both
            // or equals them, whatever its size. With 0 frames both stay 0.
            std::int64_t next = 0, smallest = frames, largest = 0;
            for (int index = 0; index < count; ++index) {
                const ChunkBounds b = app::chunkBounds(frames, Chunk{index, count});
                // Each chunk has to start where the one before ended, and the first at 0. That
                // rules out gaps and overlaps without keeping a set of visited positions.
                ASSERT_EQ(b.begin, next) << frames << " frames, chunk " << index << "/" << count;
                ASSERT_GE(b.end, b.begin);
                next = b.end;
                smallest = std::min(smallest, b.size());
                largest = std::max(largest, b.size());
            }
            // Only the end of the last chunk is left to check: stopping short would drop frames.
            EXPECT_EQ(next, frames) << frames << " frames in " << count;
            // For example, 7 frames in 3 chunks give 3, 2, 2, while 2 frames in 25 chunks give
            // ones and zeros.
            EXPECT_LE(largest - smallest, 1) << frames << " frames in " << count;
        }
    }
}

// The frames a task renders, for lists as farm managers write them.
TEST(Chunk, FramesOfListsTable) {
    // Chunks are cut by position in the list and not by frame number. 1-10x3 is the four frames 1,
    // 4, 7, 10, so chunk 1 of 2 holds 7 and 10. The list 9,3,7,1 stays unsorted, and a frame named
    // twice counts once, before the cut.
    struct Case {
        const char* list;
        int index, count;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"1-24", 0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        {"1-24", 1, 4, {7, 8, 9, 10, 11, 12}},
        {"1-24", 23, 24, {24}},
        {"1-3", 3, 5, {}},
        {"1001-1010", 0, 3, {1001, 1002, 1003, 1004}},
        {"1001-1010", 2, 3, {1008, 1009, 1010}},
        {"1-10x3", 1, 2, {7, 10}},
        // 17 frames in 6 + 6 + 5, in the list's order, crossing from one range to the next.
        {"1-10,20,30-40x2", 0, 3, {1, 2, 3, 4, 5, 6}},
        {"1-10,20,30-40x2", 1, 3, {7, 8, 9, 10, 20, 30}},
        {"1-10,20,30-40x2", 2, 3, {32, 34, 36, 38, 40}},
        {"9,3,7,1", 1, 2, {7, 1}},
        {"1-5,3-8", 1, 2, {5, 6, 7, 8}},  // each frame once: 8 frames
    };
    for (const Case& c : cases) {
        app::FrameList list;
        std::string error;
        ASSERT_TRUE(app::FrameList::parse(c.list, &list, &error)) << c.list << ": " << error;
        const app::FrameList chunk = app::chunkFrames(list, Chunk{c.index, c.count});
        // Copied into a vector so that the comparison covers order and length, and a failure
        // prints both lists. An empty chunk compares equal to {}.
        EXPECT_EQ(std::vector<int>(chunk.begin(), chunk.end()), c.frames)
            << c.list << " chunk " << c.index << "/" << c.count;
    }
}

TEST(Chunk, DescribesItsFrames) {
    app::FrameList list;
    std::string error;
    ASSERT_TRUE(app::FrameList::parse("1-24", &list, &error)) << error;
    // The index counts from 0 while the text names real frames: chunk 1/4 covers positions 6 to
    // 11, which hold frames 7 to 12. A chunk of one frame and an empty chunk each have their own
    // wording.
    EXPECT_EQ(app::describeChunk(list, Chunk{1, 4}), "chunk 1/4: 6 of 24 frames, from frame 7 to frame 12");
    EXPECT_EQ(app::describeChunk(list, Chunk{23, 24}), "chunk 23/24: 1 of 24 frames, frame 24");
    EXPECT_EQ(app::describeChunk(list, Chunk{26, 30}), "chunk 26/30 holds no frames (24 frames in 30 chunks)");
}

TEST(Chunk, ParsesIndexOfCount) {
    struct Case {
        const char* text;
        int index, count;
    };
    // The highest valid index is one below the count, as in 3/4 and 999/1000.
    for (const Case& c : {Case{"0/1", 0, 1}, Case{"3/4", 3, 4}, Case{"0/24", 0, 24}, Case{"999/1000", 999, 1000}}) {
        Chunk chunk;
        std::string error;
        ASSERT_TRUE(app::parseChunk(c.text, &chunk, &error)) << c.text << ": " << error;
        EXPECT_EQ(chunk.index, c.index) << c.text;
        EXPECT_EQ(chunk.count, c.count) << c.text;
    }
}

// There are three kinds of refusal, told apart by their message: text that is not two whole
// numbers around one slash, an index outside 0 to N-1, and a count out of range. A minus sign is
// read as part of a number, so -1/4 is a range error, while +1/4 is a malformed one. For 0/0 the
// count is blamed, not the index.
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
        // The message has to stay on one line, whatever text was passed in.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
