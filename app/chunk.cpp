// Chunks of a frame list for render farms.
#include "app/chunk.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace app {

namespace {

// A whole decimal number, optionally negative, and nothing else.
bool wholeNumber(const std::string& text, long long* value) {
    // Must come before the first character is read: "/4" and "3/" both hand over an empty part.
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The cast matters for bytes above 127, which may be negative as char and are then outside
    // what isdigit accepts.
    if (!(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '-')) return false;
    const auto [next, ec] = std::from_chars(begin, end, *value);
    // A number too large for long long sets ec, and trailing text such as "3x" leaves next short
    // of the end.
    return ec == std::errc() && next == end;
}

}  // namespace

// The first '/' splits, so "1/2/3" fails because "2/3" is no whole number. *chunk is written only
// after the checks have passed.
bool parseChunk(const std::string& text, Chunk* chunk, std::string* error) {
    const std::size_t slash = text.find('/');
    long long k = 0, n = 0;
    if (slash == std::string::npos || !wholeNumber(text.substr(0, slash), &k) ||
        !wholeNumber(text.substr(slash + 1), &n)) {
        *error = "--chunk needs K/N, the K-th of N chunks counted from 0 (e.g. 0/4 ... 3/4), got '" + text + "'";
        return false;
    }
    constexpr long long kMaxChunks = 1000000000;
    // Tested before the index, whose limit is n. The upper limit also lets both numbers fit an int
    // below.
    if (n < 1 || n > kMaxChunks) {
        *error = "--chunk " + text + ": the number of chunks must be from 1 to " + std::to_string(kMaxChunks);
        return false;
    }
    if (k < 0 || k >= n) {
        *error = "--chunk " + text + ": the chunk counts from 0 and must be below " + std::to_string(n) + " (0 to " +
                 std::to_string(n - 1) + ")";
        return false;
    }
    chunk->index = static_cast<int>(k);
    chunk->count = static_cast<int>(n);
    return true;
}

// The count must be at least 1, as parseChunk ensures, since it divides. Ten frames in 4 chunks
// give base 2 and larger 2, hence [0,3), [3,6), [6,8) and [8,10).
ChunkBounds chunkBounds(std::int64_t frameCount, const Chunk& chunk) {
    const std::int64_t n = chunk.count;
    const std::int64_t k = chunk.index;
    const std::int64_t base = frameCount / n;
    const std::int64_t larger = frameCount % n;  // chunks holding base + 1 frames, the first ones
    ChunkBounds bounds;
    // Each earlier chunk that holds an extra frame moves the start by one: for k = 3 above, 3 * 2
    // + min(3, 2) = 8.
    bounds.begin = k * base + std::min(k, larger);
    bounds.end = bounds.begin + base + (k < larger ? 1 : 0);
    return bounds;
}

FrameList chunkFrames(const FrameList& frames, const Chunk& chunk) {
    const ChunkBounds bounds = chunkBounds(frames.size(), chunk);
    return frames.slice(bounds.begin, bounds.end);
}

std::string describeChunk(const FrameList& frames, const Chunk& chunk) {
    const std::string name = std::to_string(chunk.index) + "/" + std::to_string(chunk.count);
    const FrameList mine = chunkFrames(frames, chunk);
    const std::string all = std::to_string(frames.size()) + (frames.size() == 1 ? " frame" : " frames");
    // The empty case goes first, because the lines below ask for the first and last frame.
    if (mine.empty())
        return "chunk " + name + " holds no frames (" + all + " in " + std::to_string(chunk.count) + " chunks)";
    if (mine.size() == 1) return "chunk " + name + ": 1 of " + all + ", frame " + std::to_string(mine.front());
    return "chunk " + name + ": " + std::to_string(mine.size()) + " of " + all + ", from frame " +
           std::to_string(mine.front()) + " to frame " + std::to_string(mine.back());
}

}  // namespace app
