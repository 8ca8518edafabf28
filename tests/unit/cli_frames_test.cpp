// Frame lists: order, each frame once, length and i-th frame without expanding, slices, huge ranges, errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/frames.h"

namespace {

using app::FrameList;
using app::FrameRange;

// Goes through the iterators alone, so that iteration is tested apart from at() and size().
std::vector<int> listed(const FrameList& list) { return std::vector<int>(list.begin(), list.end()); }

// What a list must hold, found the slow way: every range expanded, frames seen before dropped.
std::vector<int> expected(const std::vector<FrameRange>& ranges) {
    std::vector<int> out;
    std::set<int> seen;
    for (const FrameRange& r : ranges) {
        for (int f : r.frames()) {
            // insert() reports true only for a frame not met before. For 1-5,3-8 the second range
            // therefore adds just 6, 7 and 8, behind the first range's five frames.
            if (seen.insert(f).second) out.push_back(f);
        }
    }
    return out;
}

// Checks iteration, size, at() and every slice of a list against the frames it must hold.
void checkList(const FrameList& list, const std::vector<int>& frames, const std::string& what) {
    // Checked first and fatally: a wrong size leaves this helper before at() is called with an
    // index the list may not have.
    ASSERT_EQ(list.size(), static_cast<FrameList::Index>(frames.size())) << what;
    EXPECT_EQ(listed(list), frames) << what;
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(list.at(static_cast<FrameList::Index>(i)), frames[i]);
    // Both bounds run up to and including the size, so empty slices are covered at each position,
    // the end among them. A list of n frames gives (n+1)(n+2)/2 slices, which is 171 for the 17
    // frames of 1-10,20,30-40x2; keep the lists given to this helper short.
    for (std::size_t b = 0; b <= frames.size(); ++b) {
        for (std::size_t e = b; e <= frames.size(); ++e) {
            const FrameList part = list.slice(static_cast<FrameList::Index>(b), static_cast<FrameList::Index>(e));
            EXPECT_EQ(listed(part), std::vector<int>(frames.begin() + b, frames.begin() + e))
                << what << " [" << b << ", " << e << ")";
            // An empty slice has no first frame to ask for.
            if (e > b) {
                EXPECT_EQ(part.front(), frames[b]);
            }
        }
    }
}

TEST(FrameList, ListsRangesInTheOrderGivenEachFrameOnce) {
    struct Case {
        const char* text;
        std::vector<int> frames;
    };
    // Where ranges overlap, the earlier one keeps the frame and the later one fills the gaps in
    // its own order. In 5-9,1-20x4 the second range stands for 1, 5, 9, 13, 17; 5 and 9 are
    // already listed, so it adds 1, 13 and 17.
    const Case cases[] = {
        {"1", {1}},
        {"1-3", {1, 2, 3}},
        {"1-10,20,30-40x2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 32, 34, 36, 38, 40}},
        {"20,1-3", {20, 1, 2, 3}},
        {"1-5,3-8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"3,3,3", {3}},
        {"1-10x2,1-10", {1, 3, 5, 7, 9, 2, 4, 6, 8, 10}},
        {"1-12x3,1-12x2,1-12", {1, 4, 7, 10, 3, 5, 9, 11, 2, 6, 8, 12}},
        {"5-9,1-20x4", {5, 6, 7, 8, 9, 1, 13, 17}},
        {"-2-2,0,-5--3", {-2, -1, 0, 1, 2, -5, -4, -3}},
        {"10-20x5,1-30x5", {10, 15, 20, 1, 6, 11, 16, 21, 26}},
    };
    for (const Case& c : cases) {
        FrameList list;
        std::string error;
        ASSERT_TRUE(FrameList::parse(c.text, &list, &error)) << c.text << ": " << error;
        checkList(list, c.frames, c.text);
        // The list gives back its text as it was written, not a tidied form: 3,3,3 keeps its text
        // although it lists a single frame.
        EXPECT_EQ(list.text(), c.text);
    }
    const FrameList one;
    checkList(one, {1}, "default");
}

TEST(FrameList, MatchesExpandedRangesForManyOverlappingLists) {
    // The fixed seed makes a failing trial repeatable with the same standard library.
    std::mt19937 random(7);
    // Small bounds keep the slow expansion cheap and make overlaps frequent: at most four ranges
    // share the 81 frames from -20 to 60.
    std::uniform_int_distribution<int> frame(-20, 60), step(1, 7), count(1, 4);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<FrameRange> ranges;
        std::string text;
        for (int n = count(random); n > 0; --n) {
            FrameRange r;
            r.first = frame(random);
            // The parser refuses a range that runs downwards, so a draw below the first frame is
            // raised to it and gives a range of one frame.
            r.last = std::max(r.first, frame(random));
            r.step = step(random);
            ranges.push_back(r);
            if (!text.empty()) text += ",";
            // Negative frames produce texts such as -5--3x2, where the dash between the frames
            // stands next to a sign.
            text += std::to_string(r.first) + "-" + std::to_string(r.last) + "x" + std::to_string(r.step);
        }
        FrameList list;
        std::string error;
        ASSERT_TRUE(FrameList::parse(text, &list, &error)) << text << ": " << error;
        const std::vector<int> frames = expected(ranges);
        ASSERT_EQ(listed(list), frames) << text;
        ASSERT_EQ(list.size(), static_cast<FrameList::Index>(frames.size())) << text;
        for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(list.at(static_cast<FrameList::Index>(i)), frames[i]);
    }
}

TEST(FrameList, HugeRangesAreNeverExpanded) {
    FrameList list;
    std::string error;
    ASSERT_TRUE(FrameList::parse("1-2000000000", &list, &error)) << error;
    EXPECT_EQ(list.size(), 2000000000);
    EXPECT_EQ(list.front(), 1);
    EXPECT_EQ(list.back(), 2000000000);
    // The list starts at 1 with step 1, so the frame at index i is i + 1.
    EXPECT_EQ(list.at(1234567890), 1234567891);
    auto it = list.begin();
    EXPECT_EQ(*it, 1);
    EXPECT_EQ(*++it, 2);

    ASSERT_TRUE(FrameList::parse("-2147483648-2147483647", &list, &error)) << error;
    // The full range of int holds 2^32 frames, one more than the largest unsigned 32-bit number,
    // so sizes and indexes need 64 bits although each frame fits an int.
    EXPECT_EQ(list.size(), std::int64_t(1) << 32);
    EXPECT_EQ(list.back(), 2147483647);

    // The later range is wholly inside the first.
    ASSERT_TRUE(FrameList::parse("1-2000000000,1000-3000000x7", &list, &error)) << error;
    EXPECT_EQ(list.size(), 2000000000);

    // Odd frames not already taken as 1 mod 3: the second range keeps 2 of every 3 of its frames.
    ASSERT_TRUE(FrameList::parse("1-2000000000x3,1-2000000000x2", &list, &error)) << error;
    // The first range holds the frames that are 1 mod 3, the second the odd ones, and both hold
    // those that are 1 mod 6. The size is thus 666666667 + 1000000000 - 333333334 = 1333333333.
    const std::int64_t thirds = 666666667, odd = 1000000000, both = 333333334;
    ASSERT_EQ(list.size(), thirds + odd - both);
    // Index 666666667 is the first one past the first range. The second range would begin 1, 3, 5,
    // 7, 9, but 1 and 7 are already listed, which leaves 3, 5 and 9.
    EXPECT_EQ(list.at(thirds), 3);
    EXPECT_EQ(list.at(thirds + 1), 5);
    EXPECT_EQ(list.at(thirds + 2), 9);
    EXPECT_EQ(list.back(), 1999999997);  // 1999999999 is 1 mod 3: listed by the first range
    int previous = 0;
    // The long stride takes seven samples from the second range's 666666666 remaining frames. Each
    // must be odd, not 1 mod 3, and larger than the sample before it.
    for (std::int64_t i = thirds; i < list.size(); i += 99999989) {
        const int f = list.at(i);
        EXPECT_TRUE(f % 2 == 1 && f % 3 != 1 && f > previous) << f;
        previous = f;
    }
}

TEST(FrameList, SlicesOfSlices) {
    FrameList list;
    std::string error;
    ASSERT_TRUE(FrameList::parse("1-10,20,30-40x2", &list, &error)) << error;
    const FrameList middle = list.slice(8, 14);  // 9 10 20 30 32 34
    EXPECT_EQ(listed(middle), (std::vector<int>{9, 10, 20, 30, 32, 34}));
    // Indexes count from the start of the slice, not of the original list: 1 to 4 here is 9 to 13
    // there without its last place, the frames 10, 20 and 30.
    EXPECT_EQ(listed(middle.slice(1, 4)), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(middle.slice(2, 3).front(), 20);
    EXPECT_TRUE(middle.slice(3, 3).empty());
}

TEST(FrameList, RejectsBadListsNamingThem) {
    struct Case {
        const char* text;
        const char* says;
    };
    // When an item between commas is empty the message quotes the whole list; when an item itself
    // is bad it quotes that item. A semicolon separates nothing, so 1-3;5 is one bad item.
    const Case cases[] = {
        {"", "''"},
        {"1,", "'1,'"},
        {",1", "',1'"},
        {"1,,2", "'1,,2'"},
        {"1-3,x", "'x'"},
        {"1-3,5-1", "'5-1'"},
        {"1 ,2", "'1 '"},
        {"1-3;5", "'1-3;5'"},
        // Step patterns that repeat only after more than a million frames.
        {"1-2000000000x1048583,1-2000000000", "'1-2000000000'"},
    };
    for (const Case& c : cases) {
        FrameList list;
        std::string error;
        EXPECT_FALSE(FrameList::parse(c.text, &list, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

}  // namespace
