// Frame lists as farm managers hand them out ("1-10,20,30-40x2"), held as ranges and never expanded: a list of
// two billion frames costs a few bytes, knows its length at once and yields its frames one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace app {

// Frames first to last inclusive, every step-th one.
struct FrameRange {
    int first = 1;
    int last = 1;
    int step = 1;
    std::int64_t count() const { return (static_cast<std::int64_t>(last) - first) / step + 1; }
    bool contains(int frame) const;
    // Every frame of the range, for small ranges and tests.
    std::vector<int> frames() const;
};

// "F", "A-B" or "A-BxS"; frames may be negative ("-5--1"). False with error filled on a bad range.
bool parseFrameRange(const std::string& text, FrameRange* range, std::string* error);

// The frames of comma-separated ranges in the order given, each frame once: where a range repeats a frame of
// an earlier one, that frame keeps its first place. A list may be cut into contiguous slices (chunks of a
// farm job), which share the parsed ranges.
// Threads: a const FrameList may be read from any number of threads.
class FrameList {
public:
    using Index = std::int64_t;

    // One frame, 1 by default.
    FrameList();

    // Parses "R[,R...]" with each R as parseFrameRange takes it. False with error filled (naming the list and,
    // where it helps, the range) on an empty list, an empty or bad range, or overlapping ranges whose steps
    // repeat only after millions of frames (they cannot be listed lazily).
    static bool parse(const std::string& text, FrameList* list, std::string* error);

    // The number of frames; 0 only for an empty slice.
    Index size() const { return end_ - begin_; }
    bool empty() const { return size() == 0; }
    // The index-th frame, 0 <= index < size(). Logarithmic in the number of ranges.
    int at(Index index) const;
    int front() const { return at(0); }
    int back() const { return at(size() - 1); }

    // Frames begin to end (0 <= begin <= end <= size()) as a list of their own.
    FrameList slice(Index begin, Index end) const;

    // The frames in order, computed one by one.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using pointer = const int*;
        using reference = int;
        int operator*() const;
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        friend class FrameList;
        Iterator(const FrameList* list, Index index);
        const FrameList* list_ = nullptr;
        Index index_ = 0;
        std::size_t piece_ = 0;  // the piece holding index_, when index_ < list_->end_
    };
    Iterator begin() const { return Iterator(this, begin_); }
    Iterator end() const { return Iterator(this, end_); }

    // The text the list was parsed from (of the whole list, also for a slice).
    const std::string& text() const { return text_; }

    // Describes one piece of a list: frames start + i * step for the kept offsets i, repeated every period
    // steps. Internal, public only so that the parser can build them.
    struct Piece {
        std::int64_t start = 0;             // first candidate frame
        std::int64_t step = 1;              // distance between candidates
        std::int64_t span = 0;              // candidates in the piece
        std::int64_t period = 1;            // candidates after which the pattern of kept ones repeats
        std::vector<int32_t> kept;          // offsets in [0, period) of the kept candidates; empty: all kept (period 1)
        Index count = 0;                    // frames kept in the piece
        Index before = 0;                   // frames of the pieces before it
        std::int64_t frame(Index n) const;  // the n-th kept frame, 0 <= n < count
    };

private:
    std::size_t pieceOf(Index index) const;
    std::shared_ptr<const std::vector<Piece>> pieces_;
    Index begin_ = 0;
    Index end_ = 0;
    std::string text_;
};

}  // namespace app
