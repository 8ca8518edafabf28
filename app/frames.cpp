// Frame ranges and frame lists.
#include "app/frames.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>

#include "app/text.h"

namespace app {

namespace {

// Overlapping ranges are listed by a pattern of kept frames that repeats; beyond this many candidates a
// pattern would cost more memory than the list is worth.
constexpr std::int64_t kMaxPattern = std::int64_t(1) << 20;

// Division in C++ rounds toward zero, so one is taken off when there is a remainder and the signs
// differ: floorDiv(-7, 2) is -3 - 1 = -4.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// True when x - first is a multiple of step, for a positive step.
bool onStep(std::int64_t x, std::int64_t first, std::int64_t step) { return (x - first) % step == 0; }

}  // namespace

bool FrameRange::contains(int frame) const { return frame >= first && frame <= last && onStep(frame, first, step); }

std::vector<int> FrameRange::frames() const {
    std::vector<int> out;
    // The counter is wider than int because the last addition goes past last, which would overflow
    // an int when last is near its maximum.
    for (long long f = first; f <= last; f += step) out.push_back(static_cast<int>(f));
    return out;
}

// Reads from left to right, with pos moving past each part: "10-20x5" gives first 10, last 20,
// step 5. The caller's range is written only once every check has passed.
bool parseFrameRange(const std::string& text, FrameRange* range, std::string* error) {
    const std::string usage = "bad frame range '" + text + "' (use F, A-B or A-BxS)";
    FrameRange r;
    std::size_t pos = 0;
    if (!readInt(text, &pos, &r.first)) {
        *error = usage;
        return false;
    }
    // A lone F is a range of one frame; a "-B" after it replaces last.
    r.last = r.first;
    if (pos < text.size()) {
        if (text[pos] != '-') {
            *error = usage;
            return false;
        }
        ++pos;
        if (!readInt(text, &pos, &r.last)) {
            *error = usage;
            return false;
        }
        if (pos < text.size()) {
            if (text[pos] != 'x') {
                *error = usage;
                return false;
            }
            ++pos;
            // A minus sign after the 'x' is refused here as bad syntax, before the number is read.
            // Text left over after the step is refused too.
            if (pos == text.size() || text[pos] == '-' || !readInt(text, &pos, &r.step) || pos != text.size()) {
                *error = usage;
                return false;
            }
        }
    }
    if (r.last < r.first) {
        *error = "frame range '" + text + "' ends before it starts";
        return false;
    }
    if (r.step < 1) {
        *error = "frame range '" + text + "' has a step below 1";
        return false;
    }
    *range = r;
    return true;
}

// n counts the frames kept in this piece from 0. With start 1, step 1, period 3 and kept {0, 1},
// the piece holds 1, 2, 4, 5, 7, 8: n = 5 gives 5 / 2 = 2 whole periods and kept[1], so 1 + (2 * 3
// + 1) * 1 = 8.
std::int64_t FrameList::Piece::frame(Index n) const {
    if (kept.empty()) return start + n * step;
    const Index k = static_cast<Index>(kept.size());
    return start + ((n / k) * period + kept[static_cast<std::size_t>(n % k)]) * step;
}

namespace {

using Piece = FrameList::Piece;

// The frames of range r that no earlier range holds, as pieces appended to out. False when the overlap with
// the earlier ranges repeats too rarely to be held as a pattern, or when the patterns of the whole list would
// take more than budget tests of a frame against a range.
bool addRange(const std::vector<FrameRange>& ranges, std::size_t index, std::vector<Piece>* out, std::int64_t* budget) {
    const FrameRange& r = ranges[index];
    // From here on r is handled as candidates i in [0, n), where candidate i is frame first + i *
    // step.
    const std::int64_t first = r.first, step = r.step, n = r.count();
    // Earlier ranges sharing at least one candidate, with the candidate indices [lo, hi) they can cover.
    struct Cover {
        const FrameRange* range;
        std::int64_t lo, hi;
    };
    std::vector<Cover> covers;
    std::vector<std::int64_t> bounds = {0, n};
    for (std::size_t j = 0; j < index; ++j) {
        const FrameRange& e = ranges[j];
        if (e.last < r.first || e.first > r.last) continue;
        // A candidate first + i * step lies on e's steps for some i only when gcd(step, e.step) divides the gap.
        if ((static_cast<std::int64_t>(e.first) - first) % std::gcd(step, std::int64_t(e.step)) != 0) continue;
        // lo is the first candidate at or after e.first, hi one past the last at or before e.last.
        // For 1-20x3 against an earlier 5-12, lo = ceil(4 / 3) = 2 and hi = floor(11 / 3) + 1 = 4:
        // frames 7 and 10.
        const std::int64_t lo = std::max<std::int64_t>(0, ceilDiv(e.first - first, step));
        const std::int64_t hi = std::min<std::int64_t>(n, floorDiv(e.last - first, step) + 1);
        // An earlier range can fall between two candidates: 5-6 against 1-20x3 gives lo = hi = 2.
        if (lo >= hi) continue;
        covers.push_back({&e, lo, hi});
        bounds.push_back(lo);
        bounds.push_back(hi);
    }
    // Once sorted and without duplicates, the bounds cut the candidates into intervals over which
    // the set of covering ranges does not change. Each interval becomes at most one piece.
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        Piece piece;
        piece.start = first + bounds[b] * step;
        piece.step = step;
        piece.span = bounds[b + 1] - bounds[b];
        std::vector<const FrameRange*> inside;
        std::int64_t period = 1;
        for (const Cover& c : covers) {
            // Every lo and hi is itself a cut, so a cover either spans the whole interval or
            // misses it; partial cover cannot occur here.
            if (c.lo > bounds[b] || c.hi < bounds[b + 1]) continue;
            inside.push_back(c.range);
            // e's frames recur among the candidates every e.step / gcd candidates.
            const std::int64_t every = c.range->step / std::gcd(step, std::int64_t(c.range->step));
            // Least common multiple of the recurrences so far, such as 12 for 4 and 6. The cap
            // keeps the product within 64 bits over many ranges while still reading as too long
            // for a pattern.
            period = std::min(period / std::gcd(period, every) * every, kMaxPattern + 1);
        }
        if (inside.empty()) {
            piece.count = piece.span;
        } else {
            // An interval shorter than the period is tested candidate by candidate, so a long
            // period is refused only when the interval is long as well.
            piece.period = std::min(period, piece.span);
            *budget -= piece.period * static_cast<std::int64_t>(inside.size());
            if (piece.period > kMaxPattern || *budget < 0) return false;
            for (std::int64_t i = 0; i < piece.period; ++i) {
                const std::int64_t f = piece.start + i * step;
                if (std::none_of(inside.begin(), inside.end(),
                                 [f](const FrameRange* e) { return onStep(f, e->first, e->step); })) {
                    piece.kept.push_back(static_cast<std::int32_t>(i));
                }
            }
            // Whole periods count in full, then the kept offsets below the remainder. With kept
            // {1, 2}, period 3 and span 8: 2 * 2, plus 1 for offset 1 below the remainder 2, makes
            // 5.
            const std::int64_t whole = piece.span / piece.period, rest = piece.span % piece.period;
            piece.count = whole * static_cast<std::int64_t>(piece.kept.size()) +
                          (std::lower_bound(piece.kept.begin(), piece.kept.end(), rest) - piece.kept.begin());
            // A piece keeping every candidate needs no pattern.
            if (static_cast<std::int64_t>(piece.kept.size()) == piece.period) {
                piece.kept.clear();
                piece.period = 1;
            }
        }
        // An interval wholly covered by earlier ranges must be dropped: its empty kept would read
        // as "no pattern" in Piece::frame, and pieceOf and the iterator rely on each piece holding
        // a frame. For "1-5,3-8" the second range leaves only 6-8.
        if (piece.count > 0) out->push_back(std::move(piece));
    }
    return true;
}

}  // namespace

// A list that was never parsed holds the single frame 1.
FrameList::FrameList() {
    Piece one;
    one.start = 1;
    one.span = 1;
    one.count = 1;
    pieces_ = std::make_shared<const std::vector<Piece>>(1, one);
    end_ = 1;
    text_ = "1";
}

// Fills list only after every range has been accepted, so a failure leaves it as it was. Frames
// follow the order of the ranges as written, and a repeated frame keeps its first place.
bool FrameList::parse(const std::string& text, FrameList* list, std::string* error) {
    std::vector<FrameRange> ranges;
    std::vector<std::string> words;
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(',', from);
        words.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    for (const std::string& word : words) {
        FrameRange r;
        // Text that is empty altogether makes one empty word, which goes on to parseFrameRange
        // instead of being reported as an empty range in a list.
        if (words.size() > 1 && word.empty()) {
            *error = "frame list '" + text + "' has an empty range (use ranges separated by single commas)";
            return false;
        }
        if (!parseFrameRange(word, &r, error)) {
            if (words.size() > 1) *error += " in the frame list '" + text + "'";
            return false;
        }
        ranges.push_back(r);
    }
    auto pieces = std::make_shared<std::vector<Piece>>();
    // One allowance of pattern tests for the whole list, drawn down by each addRange call, so that
    // many overlapping ranges cannot add up to unbounded work.
    std::int64_t budget = 16 * kMaxPattern;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (!addRange(ranges, i, pieces.get(), &budget)) {
            *error = "frame range '" + words[i] + "' overlaps an earlier range of '" + text +
                     "' with steps too far apart to list (give ranges that do not overlap)";
            return false;
        }
    }
    Index total = 0;
    for (Piece& p : *pieces) {
        // before is the number of frames in the pieces ahead: counts of 3 and 5 give 0 and 3. It
        // rises strictly, which the binary search in pieceOf needs.
        p.before = total;
        total += p.count;
    }
    list->pieces_ = std::move(pieces);
    list->begin_ = 0;
    list->end_ = total;
    list->text_ = text;
    return true;
}

// Takes an index into the whole list, not into a slice, and it must lie within the list. With
// before values 0, 3 and 8, index 3 finds the piece at 8 as the first beyond it and steps back to
// the piece at 3.
std::size_t FrameList::pieceOf(Index index) const {
    const std::vector<Piece>& pieces = *pieces_;
    auto after =
        std::upper_bound(pieces.begin(), pieces.end(), index, [](Index i, const Piece& p) { return i < p.before; });
    return static_cast<std::size_t>(after - pieces.begin()) - 1;
}

int FrameList::at(Index index) const {
    // index counts from the start of this slice and is not checked against its end.
    const Index whole = begin_ + index;
    const Piece& p = (*pieces_)[pieceOf(whole)];
    return static_cast<int>(p.frame(whole - p.before));
}

// Both bounds are relative to this list, so slices nest: slice(10, 20).slice(2, 5) covers 12 to 15
// of the whole. The pieces are shared rather than copied, and text_ stays that of the full list.
FrameList FrameList::slice(Index begin, Index end) const {
    FrameList part = *this;
    part.begin_ = begin_ + begin;
    part.end_ = begin_ + end;
    return part;
}

FrameList::Iterator::Iterator(const FrameList* list, Index index) : list_(list), index_(index) {
    // The end position may lie past the last piece, so no piece is looked up for it.
    if (index_ < list_->end_) piece_ = list_->pieceOf(index_);
}

int FrameList::Iterator::operator*() const {
    const Piece& p = (*list_->pieces_)[piece_];
    return static_cast<int>(p.frame(index_ - p.before));
}

FrameList::Iterator& FrameList::Iterator::operator++() {
    ++index_;
    const Piece& p = (*list_->pieces_)[piece_];
    // Moving on by one piece is enough because no piece is empty. The test against end_ keeps
    // piece_ from running past the last piece when the walk finishes.
    if (index_ - p.before >= p.count && index_ < list_->end_) ++piece_;
    return *this;
}

}  // namespace app
