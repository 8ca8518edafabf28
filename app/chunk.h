// Chunks of a frame list for render farms: a scheduler runs one task per chunk and hands each its index,
// `--chunk K/N` picks the K-th of N contiguous runs of the listed frames.
#pragma once

#include <cstdint>
#include <string>

#include "app/frames.h"

namespace app {

// The K-th (index, from 0) of N (count) chunks.
struct Chunk {
    int index = 0;
    int count = 1;
};

// "K/N" with 0 <= K < N, as task arrays hand them out ("$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT").
// False with error filled (one line, naming the text and what is allowed).
bool parseChunk(const std::string& text, Chunk* chunk, std::string* error);

// Positions [begin, end) of the chunk's frames among frameCount listed frames. The chunks are contiguous, in
// order, cover every position exactly once and differ in size by at most one (the first frameCount % N
// chunks hold one frame more); a chunk is empty only when N exceeds frameCount.
struct ChunkBounds {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t size() const { return end - begin; }
};
ChunkBounds chunkBounds(std::int64_t frameCount, const Chunk& chunk);

// The chunk's frames of a list, in the list's order.
FrameList chunkFrames(const FrameList& frames, const Chunk& chunk);

// The line a chunk's render starts with: "chunk 1/4: 6 of 24 frames, from frame 7 to frame 12", or that it
// holds none: "chunk 5/30 holds no frames (24 frames in 30 chunks)". Without the program's prefix.
std::string describeChunk(const FrameList& frames, const Chunk& chunk);

}  // namespace app
