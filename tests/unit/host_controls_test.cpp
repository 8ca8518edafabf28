// The host layer's vector and colour controls, slider ranges and tooltips, controls that an operator replaces
// after construction, and saving and restoring control values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "DDImage/Host.h"
#include "DDImage/Iop.h"
#include "DDImage/Knobs.h"
#include "DDImage/NukeWrapper.h"

using namespace DD::Image;

namespace {

// Small operators declare controls bound to their own members, and the tests then drive them by
// name and text. build_knobs() runs knobs(); set_knob() parses the text into the bound member and
// then calls knob_changed(), where DynamicOp resizes colours and swaps the controls that follow
// "count". Storage has to come before declaration, because each colour control is given a pointer
// into colours. Saving and restoring use the same control list, as pairs of name and text in
// declaration order.
const void* extraValue(std::intptr_t v) { return reinterpret_cast<const void*>(v); }

// Fixed controls around a run of dynamic ones: "count" decides how many colour controls follow it, and
// "tail" stays after them.
class DynamicOp : public Iop {
public:
    explicit DynamicOp(Node* node = nullptr) : Iop(node) {}
    const char* Class() const override { return "DynamicOp"; }
    const char* node_help() const override { return "dynamic controls"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void engine(int, int, int, ChannelMask, Row&) override {}

    void knobs(Knob_Callback f) override {
        f(INT_KNOB, IntPtr, &count, "count", "Count", nullptr);
        // The colours follow from count whenever the controls are built, so a restored op gets them back.
        colours.resize(static_cast<std::size_t>(count < 0 ? 0 : count), {0.5f, 0.5f, 0.5f});
        // The result is how many controls the callback declared. It is kept because
        // replace_knobs() has to be told how many to take away.
        dynamicCount = add_knobs(declareColours, this, f);
        f(FLOAT_KNOB, FloatPtr, &tail, "tail", "Tail", nullptr);
    }
    int knob_changed(Knob* k) override {
        // Recorded first, before any return, so that changes shows each call that reached the
        // operator, in order.
        changes.push_back(k->name());
        // count already holds the new value here. A negative one is treated as 0, since the cast
        // to size_t would turn it into a huge size.
        if (k->is("count")) {
            // Storage for the new controls exists before they are declared; the old controls go with the call.
            colours.resize(static_cast<std::size_t>(count < 0 ? 0 : count), {0.5f, 0.5f, 0.5f});
            // Takes away the dynamicCount controls that follow count and declares the new ones in
            // the same place, so tail stays last. k is the anchor and remains; pointers to the
            // removed colour controls must not be used after this.
            dynamicCount = replace_knobs(knob("count"), dynamicCount, declareColours, this);
            return 1;
        }
        return k->is("tail") ? 0 : 1;  // nothing to do for tail: no need to hear of it again
    }
    // Static because it is passed as a plain function; p is the operator handed over next to it.
    // The number of controls comes from colours.size(), not from count.
    static void declareColours(void* p, Knob_Callback f) {
        auto* self = static_cast<DynamicOp*>(p);
        for (std::size_t i = 0; i < self->colours.size(); ++i) {
            // The host copies the name.
            f(COLOR_KNOB, FloatPtr, self->colours[i].data(), ("colour" + std::to_string(i)).c_str(), "Colour", nullptr);
            SetRange(f, 0.0, 4.0);
            Tooltip(f, "a colour");
        }
    }

    int count = 0;
    float tail = 1.0f;
    std::deque<std::array<float, 3>> colours;  // references stay valid as it grows
    // -1 until knobs() has run; from then on the number of controls between count and tail.
    int dynamicCount = -1;
    std::vector<std::string> changes;
};

// Names in list order, since the tests check where a control stands as well as whether it exists.
std::vector<std::string> names(const Op& op) {
    std::vector<std::string> out;
    for (const auto& k : op.knob_list()) out.push_back(k->name());
    return out;
}

// ---- Vector and colour controls

class VectorOp : public DynamicOp {
public:
    // Does not call DynamicOp::knobs(), so count and tail are not controls of this operator.
    void knobs(Knob_Callback f) override {
        f(XYZ_KNOB, FloatPtr, xyz, "xyz", "XYZ", nullptr);
        f(COLOR_KNOB, FloatPtr, rgb, "rgb", "RGB", nullptr);
        SetRange(f, -1.0, 2.5);
        Tooltip(f, "the colour");
        f(ACOLOR_KNOB, FloatPtr, rgba, "rgba", "RGBA", nullptr);
        // For ARRAY_KNOB the last argument carries the number of values, packed into a pointer: 4
        // here, while null below gives one value.
        f(ARRAY_KNOB, FloatPtr, four, "four", "Four", extraValue(4));
        f(ARRAY_KNOB, FloatPtr, one, "one", "One", nullptr);
        f(XY_KNOB, DoublePtr, pair, "pair", "Pair", nullptr);
    }
    float xyz[3] = {1, 2, 3};
    float rgb[3] = {0.25f, 0.5f, 1};
    float rgba[4] = {0, 0, 0, 1};
    float four[4] = {};
    float one[1] = {7};
    // Doubles, so 1e300 in the text cases fits, which a float could not hold.
    double pair[2] = {};
};

TEST(VectorControls, HoldTheirNumberOfValuesWithRangesAndTooltips) {
    VectorOp op;
    op.build_knobs();
    struct Expect {
        const char* name;
        // The type is compared as a plain number, so a change to the constants' values fails here
        // even if the names stay.
        int type, size;
        const char* text;
    };
    const Expect expected[] = {
        {"xyz", 13, 3, "1 2 3"},   {"rgb", 18, 3, "0.25 0.5 1"}, {"rgba", 19, 4, "0 0 0 1"},
        {"four", 9, 4, "0 0 0 0"}, {"one", 9, 1, "7"},           {"pair", 12, 2, "0 0"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        const Knob* k = op.knob(e.name);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->type(), e.type);
        EXPECT_EQ(k->array_size(), e.size);
        EXPECT_EQ(k->to_text(), e.text);
    }
    const Knob* rgb = op.knob("rgb");
    EXPECT_TRUE(rgb->has_range());
    EXPECT_EQ(rgb->range_min(), -1.0);
    EXPECT_EQ(rgb->range_max(), 2.5);
    EXPECT_EQ(rgb->tooltip(), "the colour");
    EXPECT_FALSE(op.knob("rgba")->has_range()) << "a range belongs to the control declared just before it";
    EXPECT_EQ(op.knob("rgba")->tooltip(), "");
}

TEST(VectorControls, SetFromTextNeedsEveryValue) {
    struct Case {
        const char* name;
        const char* text;
        const char* result;  // the value as text, or the whole error
    };
    const Case cases[] = {
        {"xyz", "4 5 6", "4 5 6"},
        {"xyz", "{-1,0.5, 2}", "-1 0.5 2"},
        {"xyz", "4 5", "bad value '4 5' for control 'xyz': expected three numbers, as \"X Y Z\" or \"X,Y,Z\""},
        {"rgb", "0.1 0.2 0.3", "0.1 0.2 0.3"},
        {"rgb", "1", "bad value '1' for control 'rgb': expected three numbers, as \"R G B\" or \"R,G,B\""},
        {"rgba", "1,0,0,0.5", "1 0 0 0.5"},
        {"rgba", "1 0 0", "bad value '1 0 0' for control 'rgba': expected four numbers, as \"R G B A\" or \"R,G,B,A\""},
        {"four", "1 2 3 4", "1 2 3 4"},
        {"four", "1 2 3 inf",
         "bad value '1 2 3 inf' for control 'four': expected four numbers, as \"X Y Z W\" or "
         "\"X,Y,Z,W\""},
        {"one", "3", "3"},
        {"pair", "1e300 2", "1e+300 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- '" + c.text + "'");
        // A new operator for each case, so a value set by one row is not the starting value of the
        // next.
        VectorOp op;
        op.build_knobs();
        const std::string before = op.knob(c.name)->to_text();
        std::string error;
        // The answer of set_knob() picks the branch, and the table entry has to suit it: a text
        // wrongly accepted is compared with an error message and fails.
        if (op.set_knob(c.name, c.text, &error)) {
            EXPECT_EQ(op.knob(c.name)->to_text(), c.result);
        } else {
            EXPECT_EQ(error, c.result);
            EXPECT_EQ(op.knob(c.name)->to_text(), before) << "a refused value changes nothing";
        }
    }
}

// ---- Controls that change after construction

TEST(DynamicControls, ReplacedInPlaceAfterTheirAnchor) {
    DynamicOp op;
    op.build_knobs();
    EXPECT_EQ(op.dynamicCount, 0);
    EXPECT_EQ(names(op), (std::vector<std::string>{"count", "tail"}));

    ASSERT_TRUE(op.set_knob("count", "2", nullptr));
    EXPECT_EQ(op.dynamicCount, 2);
    EXPECT_EQ(names(op), (std::vector<std::string>{"count", "colour0", "colour1", "tail"}));
    // Looked up after the replacement. The pointer is good only until count changes again, as that
    // removes this control.
    Knob* colour1 = op.knob("colour1");
    ASSERT_NE(colour1, nullptr);
    EXPECT_EQ(colour1->type(), COLOR_KNOB);
    EXPECT_EQ(colour1->op(), &op);
    EXPECT_EQ(colour1->tooltip(), "a colour");
    EXPECT_EQ(colour1->range_max(), 4.0);

    const Hash two = op.hash();
    ASSERT_TRUE(op.set_knob("colour1", "1 0 0", nullptr));
    EXPECT_EQ(op.colours[1][0], 1.0f);
    EXPECT_NE(op.hash(), two) << "dynamic values count in the hash";

    // Going from 2 to 1 has to remove both old colour controls and declare colour0 again, or
    // colour1 would stay bound to storage that resize() has dropped.
    ASSERT_TRUE(op.set_knob("count", "1", nullptr));
    EXPECT_EQ(names(op), (std::vector<std::string>{"count", "colour0", "tail"}));
    EXPECT_EQ(op.knob("colour1"), nullptr);
    std::string error;
    EXPECT_FALSE(op.set_knob("colour1", "0 0 0", &error));
    EXPECT_EQ(error, "unknown control 'colour1'");

    ASSERT_TRUE(op.set_knob("count", "0", nullptr));
    EXPECT_EQ(names(op), (std::vector<std::string>{"count", "tail"}));
    EXPECT_EQ(op.dynamicCount, 0);

    // Written directly, past set_knob(), so knob_changed() does not run and the control list is
    // out of date until build_knobs().
    op.count = 3;
    op.colours.resize(3);
    op.build_knobs();  // declaring again includes the dynamic controls of the moment
    EXPECT_EQ(op.dynamicCount, 3);
    EXPECT_EQ(names(op), (std::vector<std::string>{"count", "colour0", "colour1", "colour2", "tail"}));
}

TEST(DynamicControls, NullAnchorReplacesTheLastOnes) {
    DynamicOp op;
    op.build_knobs();
    // count stays 0 here; two entries in colours are enough for declareColours() to declare two
    // controls.
    op.colours.resize(2);
    // Without an anchor the removal counts from the end of the list: one control goes and the two
    // new ones are appended.
    EXPECT_EQ(op.replace_knobs(nullptr, 1, DynamicOp::declareColours, &op), 2);
    EXPECT_EQ(names(op), (std::vector<std::string>{"count", "colour0", "colour1"})) << "tail was the last one";
    // With a null callback nothing is declared, so the call only removes the two colours and
    // returns 0.
    EXPECT_EQ(op.replace_knobs(nullptr, 2, nullptr, nullptr), 0);
    EXPECT_EQ(names(op), (std::vector<std::string>{"count"}));
}

TEST(DynamicControls, AWrappedOperatorReplacesItsControlsOnTheWrapper) {
    // inner is used until the end of the test, so destroyOp() on the wrapper comes last and is the
    // only cleanup.
    auto* inner = new DynamicOp;
    Op* wrapper = (new NukeWrapper(inner))->channelsRGBoptionalAlpha();
    wrapper->build_knobs();
    ASSERT_TRUE(wrapper->set_knob("count", "2", nullptr));
    EXPECT_EQ(names(*wrapper), (std::vector<std::string>{"channels", "count", "colour0", "colour1", "tail",
                                                         "maskChannelInput", "invert_mask", "mix"}));
    EXPECT_TRUE(inner->knob_list().empty());
    // inner has no controls of its own, so its knob() has to find them on the wrapper. The
    // replace_knobs() call in knob_changed() relies on this to get its anchor.
    EXPECT_EQ(inner->knob("colour0"), wrapper->knob("colour0"));
    EXPECT_EQ(wrapper->knob("colour0")->op(), wrapper);
    ASSERT_TRUE(wrapper->set_knob("colour0", "0 1 0", nullptr));
    EXPECT_EQ(inner->colours[0][1], 1.0f);
    EXPECT_EQ(inner->changes.back(), "colour0") << "a dynamic control's change reaches the wrapped operator";
    host::destroyOp(wrapper);
}

// ---- Saving and restoring

TEST(SavedControls, RestoreBringsBackDynamicValues) {
    DynamicOp saved;
    saved.build_knobs();
    ASSERT_TRUE(saved.set_knob("count", "2", nullptr));
    ASSERT_TRUE(saved.set_knob("colour1", "0.125 2 3", nullptr));
    ASSERT_TRUE(saved.set_knob("tail", "9", nullptr));
    // The order of the pairs matters: count stands before the colours, so restoring it first makes
    // colour0 and colour1 exist by the time their values arrive.
    const host::ControlValues values = host::saveControls(saved);
    EXPECT_EQ(values, (host::ControlValues{
                          {"count", "2"}, {"colour0", "0.5 0.5 0.5"}, {"colour1", "0.125 2 3"}, {"tail", "9"}}));

    DynamicOp restored;
    restored.build_knobs();
    std::string error;
    ASSERT_TRUE(host::restoreControls(restored, values, &error)) << error;
    EXPECT_EQ(host::saveControls(restored), values);
    EXPECT_EQ(restored.hash(), saved.hash());
    EXPECT_TRUE(restored.changes.empty()) << "a script's values are stored without knob_changed";
    EXPECT_EQ(restored.dynamicCount, 2);

    DynamicOp partial;
    partial.build_knobs();
    // Both pairs would be valid in the other order; here colour0 is met while count is still 0.
    EXPECT_FALSE(host::restoreControls(partial, {{"colour0", "1 1 1"}, {"count", "1"}}, &error));
    EXPECT_EQ(error, "unknown control 'colour0'") << "a dynamic control exists only once its cause is set";
    EXPECT_EQ(partial.count, 0) << "restoring stops at the first failure";
}

TEST(SavedControls, KnobChangedAnsweringZeroIsNotCalledAgainForThatControl) {
    DynamicOp op;
    op.build_knobs();
    // In the first round both controls are recorded. tail answers 0 and is not heard of again,
    // while count answers 1 and is recorded in all three rounds.
    for (const char* value : {"1", "2", "3"}) {
        ASSERT_TRUE(op.set_knob("tail", value, nullptr));
        ASSERT_TRUE(op.set_knob("count", value, nullptr));
    }
    EXPECT_EQ(op.tail, 3.0f) << "the value is still stored";
    EXPECT_EQ(op.changes, (std::vector<std::string>{"tail", "count", "count", "count"}));
}

}  // namespace
