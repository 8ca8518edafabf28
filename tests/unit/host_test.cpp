// The host layer's operator side: channel sets, hashes, formats, the class registry, controls, inputs, errors
// and the wrapper that plug-ins put around their image operators.
#include "DDImage/Host.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "DDImage/CameraOp.h"
#include "DDImage/ChannelSet.h"
#include "DDImage/Format.h"
#include "DDImage/Hash.h"
#include "DDImage/Iop.h"
#include "DDImage/Knobs.h"
#include "DDImage/NukeWrapper.h"
#include "DDImage/Op.h"
#include "support/box_compare.h"

using namespace DD::Image;

namespace {

// ---- Channel sets, hashes, formats

TEST(ChannelSet, IteratesAscendingWithRgbaAsFifteen) {
    // Fifteen is 1 + 2 + 4 + 8, the four lowest bits, while iteration yields 1 to 4. A channel's
    // bit is therefore one place below its number.
    ChannelSet rgba(Mask_RGBA);
    EXPECT_EQ(rgba.value(), 15u);
    std::vector<int> seen;
    foreach (z, rgba) seen.push_back(z);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));

    // Channels go in as 40, 4, 1 and must come out as 1, 4, 40, so the order is the set's own and
    // not that of insertion. Channel 40 also shows that a set reaches beyond 32 channels.
    ChannelSet some;
    some += static_cast<Channel>(40);
    some += Chan_Alpha;
    some += Chan_Red;
    some += Chan_Black;  // not a channel: ignored
    seen.clear();
    for (Channel z : some) seen.push_back(z);
    EXPECT_EQ(seen, (std::vector<int>{1, 4, 40}));
    EXPECT_EQ(some.size(), 3u);
    EXPECT_TRUE(some.contains(Chan_Alpha));
    EXPECT_FALSE(some.contains(Chan_Green));
    some -= Chan_Alpha;
    EXPECT_FALSE(some.contains(4));
    EXPECT_TRUE(ChannelSet().empty());
}

TEST(Hash, DependsOnValuesAndTheirOrder) {
    // Each call starts a fresh Hash, so two results can differ only through the values appended
    // and their order. The pair of {} and {0.0} checks that appending a zero still changes the
    // hash.
    auto of = [](std::vector<double> values) {
        Hash h;
        for (double v : values) h.append(v);
        return h.value();
    };
    EXPECT_EQ(of({1.0, 2.0}), of({1.0, 2.0}));
    EXPECT_NE(of({1.0, 2.0}), of({2.0, 1.0}));
    EXPECT_NE(of({}), of({0.0}));
    EXPECT_NE(of({12.0}), of({13.0}));

    // The starting value is read from the object before anything is appended and not written as a
    // constant, so the check holds whatever number an empty hash has.
    Hash h;
    const U64 empty = h.value();
    h.append(12.0);
    h.reset();
    EXPECT_EQ(h.value(), empty);
}

TEST(Format, StandardTableLookups) {
    struct Case {
        const char* name;
        int w, h;
        double pa;
    };
    const Case cases[] = {
        {"PC_Video", 640, 480, 1.0},
        {"NTSC", 720, 486, 0.91},
        {"PAL_16:9", 720, 576, 1.46},
        {"HD_1080", 1920, 1080, 1.0},
        {"1K_Super_35(full-ap)", 1024, 778, 1.0},
        {"4K_Cinemascope", 3656, 3112, 2.0},
        {"square_2K", 2048, 2048, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Format* f = Format::find(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name(), c.name);
        EXPECT_EQ(f->width(), c.w);
        EXPECT_EQ(f->height(), c.h);
        EXPECT_DOUBLE_EQ(f->pixel_aspect(), c.pa);
        // The cast compares just the box part of the format. Its right and top are one past the
        // last pixel: 640 x 480 spans x from 0 to 639 and has r = 640.
        EXPECT_EQ(static_cast<const Box&>(*f), Box(0, 0, c.w, c.h));
    }
    // HD is the beginning of HD_1080 and HD_720, so finding nothing here proves that lookup
    // compares whole names and not prefixes.
    EXPECT_EQ(Format::find("HD"), nullptr);
    EXPECT_EQ(Format::find(""), nullptr);
    EXPECT_STREQ(Format::defaultFormat()->name(), "HD_1080");
    EXPECT_EQ(Format::size(), 20);
    // The comparison is between pointers: find must return the table's own entry. It also proves
    // the names unique, because a second entry with an earlier entry's name would find the wrong
    // one of the two.
    for (int i = 0; i < Format::size(); ++i) EXPECT_EQ(Format::find(Format::index(i)->name()), Format::index(i));
    EXPECT_EQ(Format::index(Format::size()), nullptr);
    EXPECT_TRUE(Format::None.is_none());
    EXPECT_EQ(Format::None.name(), nullptr);
}

TEST(FormatPair, CopyPointsIntoItsOwnStorage) {
    // The original lives on the heap so that it can be destroyed before its copies are read.
    auto original = std::make_unique<FormatPair>();
    EXPECT_EQ(original->format(), &Format::None);
    original->set(Format(640, 360, 2.0));
    FormatPair copy(*original);
    FormatPair assigned;
    assigned = *original;
    original.reset();  // a copy that still pointed into the original would now dangle
    for (const FormatPair* p : {&copy, &assigned}) {
        EXPECT_EQ(p->format()->width(), 640);
        EXPECT_EQ(p->fullSizeFormat(), p->format());
        EXPECT_DOUBLE_EQ(p->format()->pixel_aspect(), 2.0);
    }
    EXPECT_NE(copy.format(), assigned.format());

    // A pair can also point at an entry of the standard table. Copying such a pair keeps that
    // pointer, since the table outlives both, and only a pair that points into its own storage has
    // to be redirected. A null format becomes Format::None.
    FormatPair table;
    table.format(Format::find("PAL"));
    FormatPair tableCopy(table);
    EXPECT_EQ(tableCopy.format(), Format::find("PAL"));
    tableCopy.format(nullptr);
    EXPECT_EQ(tableCopy.format(), &Format::None);
}

// ---- Controls

// An operator with one control of every kind the node declares, which records each change it hears of
// together with the value its member held at that moment.
class ControlsOp : public Iop {
public:
    explicit ControlsOp(Node* node = nullptr) : Iop(node) {}
    const char* Class() const override { return "ControlsOp"; }
    const char* node_help() const override { return "controls"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 2; }
    void engine(int, int, int, ChannelMask, Row&) override {}

    // The order of these calls is part of what the tests check: controls are compared by position,
    // with index 4 for code and index 7 for mouse. SetFlags applies to the control declared just
    // before it, so a new control must not be put between a declaration and its flags. OtherOp
    // inherits the list, and the registry test counts its ten entries.
    void knobs(Knob_Callback f) override {
        f(FORMAT_KNOB, FormatPairPtr, &formats, "format", nullptr, nullptr);
        f(BOOL_KNOB, BoolPtr, &flag, "flag", "Flag", nullptr);
        SetFlags(f, Knob::STARTLINE);
        f(FILE_KNOB, StringPtr, &file, "file", "File", nullptr);
        f(TEXT_KNOB, Custom, nullptr, nullptr, nullptr, nullptr);
        // The number 100 travels as a pointer and is never dereferenced here. The test only checks
        // that the same value comes back from extra().
        f(MULTILINE_STRING_KNOB, StringPtr, &code, "code", "Code", reinterpret_cast<const void*>(100));
        SetFlags(f, Knob::NO_ANIMATION);
        f(SCRIPT_KNOB, Custom, nullptr, "press", "Press", nullptr);
        SetFlags(f, Knob::STARTLINE);
        f(FLOAT_KNOB, FloatPtr, &rate, "rate", "Rate", nullptr);
        f(XY_KNOB, FloatPtr, mouse, "mouse", "Mouse", nullptr);
        f(INT_KNOB, IntPtr, &iterations, "iterations", "Iterations", nullptr);
        f(DOUBLE_KNOB, DoublePtr, &gain, "gain", "Gain", nullptr);
    }
    // to_text is called inside the callback on purpose. If the host announced a change before
    // storing it, the recorded text would show the old value and the comparison with the expected
    // one would fail.
    int knob_changed(Knob* k) override {
        changes.push_back(k->name() + "=" + k->to_text());
        return 1;
    }

    FormatPair formats;
    bool flag = false;
    // These literals are only starting values. Once build_knobs has run, the code pointer is
    // redirected to text that the host keeps, so a pointer taken earlier no longer equals the
    // member.
    const char* file = "";
    const char* code = "default text";
    float rate = 24.0f;
    float mouse[2] = {0.0f, 0.0f};
    int iterations = 1;
    double gain = 1.0;
    std::vector<std::string> changes;
};

TEST(Controls, RecordsDeclarationsInOrderWithFlags) {
    ControlsOp op;
    op.build_knobs();
    // The underscore keeps this type from hiding DD::Image::Row, which the using directive makes
    // visible.
    struct Row_ {
        const char* name;
        int type, store;
        Knob::FlagMask flags;
    };
    const Row_ expected[] = {
        {"format", FORMAT_KNOB, FormatPairPtr, 0},
        {"flag", BOOL_KNOB, BoolPtr, Knob::STARTLINE},
        {"file", FILE_KNOB, StringPtr, 0},
        {"", TEXT_KNOB, Custom, 0},
        {"code", MULTILINE_STRING_KNOB, StringPtr, Knob::NO_ANIMATION},
        {"press", SCRIPT_KNOB, Custom, Knob::STARTLINE},
        {"rate", FLOAT_KNOB, FloatPtr, 0},
        {"mouse", XY_KNOB, FloatPtr, 0},
        {"iterations", INT_KNOB, IntPtr, 0},
        {"gain", DOUBLE_KNOB, DoublePtr, 0},
    };
    const auto& list = op.knob_list();
    // This has to stop the test on a mismatch, because the loop below indexes expected by
    // positions of list.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->name(), expected[i].name);
        EXPECT_EQ(list[i]->type(), expected[i].type);
        EXPECT_EQ(list[i]->storeType(), expected[i].store);
        EXPECT_EQ(list[i]->flags(), expected[i].flags);
        EXPECT_EQ(list[i]->op(), &op);
    }
    EXPECT_EQ(list[4]->extra(), reinterpret_cast<const void*>(100));
    // One XY control covers both floats: its pointer is the address of the first element of the
    // array.
    EXPECT_EQ(list[7]->pointer(), op.mouse);
    EXPECT_EQ(op.knob("mouse"), list[7].get());
    EXPECT_TRUE(list[7]->is("mouse"));
    EXPECT_FALSE(list[7]->is("mous"));
    EXPECT_EQ(op.knob("nosuch"), nullptr);
    EXPECT_EQ(op.knob(""), nullptr);  // dividers have no name to find them by
}

TEST(Controls, HostKeepsTheTextOfTextControls) {
    ControlsOp op;
    // Saved before build_knobs so that the address can be compared afterwards. The text stays
    // equal while the pointer changes, which shows that the host made its own copy.
    const char* literal = op.code;
    op.build_knobs();
    Knob* code = op.knob("code");
    EXPECT_STREQ(op.code, "default text");
    EXPECT_NE(op.code, literal);
    EXPECT_EQ(op.code, code->get_text());

    // Both texts have eleven characters, so the later assign can write over the same buffer. Had
    // set_text kept the pointer instead of copying, op.code would then read as overwritten.
    std::string transient = "from a file";
    code->set_text(transient.c_str());
    transient.assign("overwritten");
    EXPECT_STREQ(op.code, "from a file");
    // The argument points into the very storage being replaced. An implementation that clears or
    // frees the old text before copying the new one would fail here.
    code->set_text(code->get_text());  // its own characters
    EXPECT_STREQ(op.code, "from a file");
    EXPECT_TRUE(op.changes.empty()) << "set_text is not a user change";

    // At this point op.code points at the host's own text and not at the literal, so the second
    // declaration must take its starting value without losing it.
    op.build_knobs();  // declaring again keeps the current text
    EXPECT_STREQ(op.code, "from a file");
}

TEST(Controls, SetFromTextStoresThenAnnounces) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* result;  // the value as text when ok, else the whole error
    };
    // Results are in the form to_text gives, not as typed: +4 reads back as 4 and 1e3 as 1000.
    // 1e39 is refused for rate, a float with a maximum near 3.4e38, but accepted for gain, a
    // double. 99999999999 exceeds a 32-bit int. A format reads back as width, height, x, y, r, t,
    // pixel aspect and then a name if it has one, so 640x480 gives 640 480 0 0 640 480 1, and 0x0
    // gives an empty text.
    const Case cases[] = {
        {"flag", "on", true, "true"},
        {"flag", "No", true, "false"},
        {"flag", " 1 ", true, "true"},
        {"flag", "maybe", false,
         "bad value 'maybe' for control 'flag': expected true, false, 1, 0, on, off, yes or no"},
        {"iterations", "12", true, "12"},
        {"iterations", "-3", true, "-3"},
        {"iterations", "+4", true, "4"},
        {"iterations", "abc", false, "bad value 'abc' for control 'iterations': expected an integer"},
        {"iterations", "1.5", false, "bad value '1.5' for control 'iterations': expected an integer"},
        {"iterations", "99999999999", false, "bad value '99999999999' for control 'iterations': expected an integer"},
        {"iterations", "", false, "bad value '' for control 'iterations': expected an integer"},
        {"rate", "23.976", true, "23.976"},
        {"rate", "1e3", true, "1000"},
        {"rate", "3,5", false, "bad value '3,5' for control 'rate': expected a number"},
        {"rate", "nan", false, "bad value 'nan' for control 'rate': expected a number"},
        {"rate", "1e39", false, "bad value '1e39' for control 'rate': expected a number"},
        {"gain", "1e39", true, "1e+39"},
        {"mouse", "10 2", true, "10 2"},
        {"mouse", "10,2.5", true, "10 2.5"},
        {"mouse", "{-1 0.25}", true, "-1 0.25"},
        {"mouse", "10", false, "bad value '10' for control 'mouse': expected two numbers, as \"X Y\" or \"X,Y\""},
        {"mouse", "1 2 3", false, "bad value '1 2 3' for control 'mouse': expected two numbers, as \"X Y\" or \"X,Y\""},
        {"file", "/tmp/a b.glsl", true, "/tmp/a b.glsl"},
        {"code", "", true, ""},
        {"format", "HD_720", true, "1280 720 0 0 1280 720 1 HD_720"},
        {"format", "640x480", true, "640 480 0 0 640 480 1"},
        {"format", "2048 1556", true, "2048 1556 0 0 2048 1556 1"},
        {"format", "1920 1080 0 0 1920 1080 1 HD", true, "1920 1080 0 0 1920 1080 1 HD"},
        {"format", "0x0", true, ""},
        {"format", "-1x480", false,
         "bad value '-1x480' for control 'format': expected a standard format name or a size such as 1920x1080 or "
         "\"1920 1080\""},
        {"format", "wide", false,
         "bad value 'wide' for control 'format': expected a standard format name or a size such as 1920x1080 or "
         "\"1920 1080\""},
        {"press", "", true, ""},
        {"nosuch", "1", false, "unknown control 'nosuch'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- '" + c.text + "'");
        // A new operator for each case keeps one accepted value from affecting the next, and lets
        // changes be compared with exactly one entry.
        ControlsOp op;
        op.build_knobs();
        // The hash covers the values of the controls, so comparing it afterwards detects a refused
        // text that was partly stored, such as the first number of a bad mouse pair.
        const Hash before = op.hash();
        std::string error;
        EXPECT_EQ(op.set_knob(c.name, c.text, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(op.knob(c.name)->to_text(), c.result);
            // knob_changed came once, after the member already held the new value.
            EXPECT_EQ(op.changes, std::vector<std::string>{std::string(c.name) + "=" + c.result});
        } else {
            EXPECT_EQ(error, c.result);
            EXPECT_TRUE(op.changes.empty());
            EXPECT_EQ(op.hash(), before) << "a refused value must leave the control as it was";
        }
    }
}

TEST(Controls, FormatValueLivesInThePairsStorage) {
    ControlsOp op;
    op.build_knobs();
    ASSERT_TRUE(op.set_knob("format", "PAL", nullptr));
    // Setting the control by a standard name copies that format into the pair, so its pointer
    // differs from the table's entry. This is unlike FormatPair::format, which points straight at
    // the entry it is given.
    EXPECT_NE(op.formats.format(), Format::find("PAL"));
    EXPECT_EQ(op.formats.format()->width(), 720);
    EXPECT_DOUBLE_EQ(op.formats.format()->pixel_aspect(), 1.09);
    EXPECT_EQ(op.formats.fullSizeFormat(), op.formats.format());
    ASSERT_TRUE(op.set_knob("format", "", nullptr));
    EXPECT_TRUE(op.formats.format()->is_none());
}

TEST(Controls, HashFollowsClassValuesInputsAndAppend) {
    ControlsOp op;
    op.build_knobs();
    const Hash start = op.hash();
    ASSERT_TRUE(op.set_knob("iterations", "2", nullptr));
    EXPECT_NE(op.hash(), start);
    // Going from 1 to 2 and back must restore the first hash: it depends on the current values and
    // not on how often they were set.
    ASSERT_TRUE(op.set_knob("iterations", "1", nullptr));
    EXPECT_EQ(op.hash(), start);

    host::MemoryIop image(Format(4, 4), Box(0, 0, 4, 4), Mask_RGBA);
    // The image's pixels and connection stay the same between the two readings. Only its hash goes
    // from 5 to 6, so the difference shows that an operator's hash includes the hash of its input.
    image.setHashValue(5);
    ASSERT_TRUE(op.set_input(1, &image));
    const Hash five = op.hash();
    EXPECT_NE(five, start);
    image.setHashValue(6);
    EXPECT_NE(op.hash(), five);
}

// A menu control as the SDK declares it: type 4, an int index, the items as the extra.
class MenuOp : public ControlsOp {
public:
    using ControlsOp::ControlsOp;
    // This replaces the inherited declarations, so the node has the one menu and none of the ten
    // controls of ControlsOp. The inherited members stay, and changes still collects the
    // announcements.
    void knobs(Knob_Callback f) override { Enumeration_knob(f, &choice, kItems, "choice", "Choice"); }
    // The null pointer ends the list and is not an item: enumerationItems returns three names, and
    // the valid indices are 0 to 2.
    static constexpr const char* kItems[] = {"auto", "node", "shadertoy", nullptr};
    int choice = 0;
};

TEST(Controls, EnumerationStoresAnIndexSetByItemNameOrIndex) {
    MenuOp op;
    op.build_knobs();
    Knob* menu = op.knob("choice");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->type(), ENUMERATION_KNOB);
    EXPECT_EQ(menu->type(), 4);
    EXPECT_EQ(menu->storeType(), IntPtr);
    EXPECT_EQ(menu->pointer(), &op.choice);
    EXPECT_EQ(menu->extra(), static_cast<const void*>(MenuOp::kItems));
    EXPECT_EQ(menu->enumerationItems(), (std::vector<std::string>{"auto", "node", "shadertoy"}));
    EXPECT_EQ(menu->to_text(), "auto");

    const char* const refusal = "': expected one of auto, node, shadertoy (or an index from 0 to 2)";
    struct Case {
        const char* text;
        int index;  // -1: refused
    };
    // Surrounding spaces are dropped, but names must match whole and in case, so Shadertoy and
    // shader are refused. Digits count as an index: 2 is the last item, while 3 is past the end.
    const Case cases[] = {
        {"shadertoy", 2}, {" node ", 1}, {"0", 0}, {"2", 2},       {"Shadertoy", -1},
        {"3", -1},        {"-1", -1},    {"", -1}, {"shader", -1}, {"auto node", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Starting from 1 makes a refused text distinguishable from one that fell back to 0. It
        // also makes the case with node store the value already there, and the announcement is
        // still expected.
        op.choice = 1;
        op.changes.clear();
        const Hash before = op.hash();
        std::string error;
        EXPECT_EQ(op.set_knob("choice", c.text, &error), c.index >= 0);
        if (c.index >= 0) {
            EXPECT_EQ(op.choice, c.index);
            EXPECT_EQ(op.changes, std::vector<std::string>{"choice=" + std::string(MenuOp::kItems[c.index])});
        } else {
            EXPECT_EQ(error, std::string("bad value '") + c.text + "' for control 'choice" + refusal);
            EXPECT_EQ(op.choice, 1);
            EXPECT_TRUE(op.changes.empty());
            EXPECT_EQ(op.hash(), before);
        }
    }
    // The hash follows the index; a value outside the list (only a program can store one) reads as its number.
    op.choice = 0;
    const Hash first = op.hash();
    op.choice = 2;
    EXPECT_NE(op.hash(), first);
    op.choice = 7;
    EXPECT_EQ(menu->to_text(), "7");
}

// ---- Registry and creation by class name

Op* buildControlsOp(Node* node) { return new ControlsOp(node); }

// Only the class name differs from its base, which is enough to tell which builder createOp ran.
class OtherOp : public ControlsOp {
public:
    using ControlsOp::ControlsOp;
    const char* Class() const override { return "OtherOp"; }
};
Op* buildOtherOp(Node* node) { return new OtherOp(node); }

TEST(Description, LaterRegistrationShadowsUntilDestroyed) {
    const char* name = "HostTestRegistered";
    // The registry is shared by the whole process, so the test first makes sure that no one else
    // has taken the name. Registration lasts as long as the Description object, and the nested
    // blocks below set when each one ends.
    EXPECT_EQ(Op::Description::find(name), nullptr);
    {
        Op::Description first(name, "Test/HostTestRegistered", buildControlsOp);
        EXPECT_EQ(Op::Description::find(name), &first);
        EXPECT_STREQ(first.menu, "Test/HostTestRegistered");
        {
            // Declared in an inner block so that it is destroyed before first. The lookups after
            // each closing brace then show the older registration coming back, and finally none.
            Op::Description second(name, buildOtherOp);
            EXPECT_EQ(Op::Description::find(name), &second);
            int listed = 0;
            // The comparison adds 1 for each match. Two descriptions with this name exist here,
            // but the list must hold only one, the shadowed one being left out.
            for (const Op::Description* d : Op::Description::all()) listed += std::string(d->name) == name;
            EXPECT_EQ(listed, 1);

            Node node("n1");
            std::string error;
            Op* op = host::createOp(name, &node, &error);
            ASSERT_NE(op, nullptr) << error;
            EXPECT_STREQ(op->Class(), "OtherOp");
            EXPECT_EQ(op->node(), &node);
            EXPECT_EQ(op->knob_list().size(), 10u) << "createOp declares the controls";
            host::destroyOp(op);
        }
        EXPECT_EQ(Op::Description::find(name), &first);
    }
    EXPECT_EQ(Op::Description::find(name), nullptr);

    std::string error;
    EXPECT_EQ(host::createOp(name, nullptr, &error), nullptr);
    EXPECT_EQ(error, "unknown class 'HostTestRegistered'");
}

TEST(Description, PluginSearchReportsWhereItLooked) {
    std::string error;
    EXPECT_FALSE(host::loadPluginForClass("NoSuchClass", {"/nonexistent/a", "/nonexistent/b"}, &error));
    EXPECT_EQ(error, "no plug-in 'NoSuchClass.so' found in /nonexistent/a, /nonexistent/b");
    EXPECT_FALSE(host::loadPlugin("/nonexistent/x.so", &error));
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the reason after the colon open.
    EXPECT_EQ(error.rfind("cannot load plug-in '/nonexistent/x.so': ", 0), 0u) << error;
}

// ---- Inputs

class PlainOp : public Op {
public:
    // test_input, input_label and knob_changed are not overridden, so the test below sees what Op
    // itself does.
    PlainOp() : Op(nullptr) {}
    const char* Class() const override { return "PlainOp"; }
    const char* node_help() const override { return "plain"; }
    int maximum_inputs() const override { return 3; }
};

TEST(Inputs, AdmissionAndDisconnection) {
    PlainOp plain;
    AxisOp axis(nullptr);
    host::MemoryIop image(Format(2, 2), Box(0, 0, 2, 2), Mask_RGBA);
    ControlsOp iop;

    struct Case {
        Op* target;
        int n;
        Op* op;
        bool admitted;
    };
    // The admitted inputs stay connected from one row to the next, since the targets are shared.
    // With a maximum of 3, valid numbers are 0 to 2, so 3 and -1 are both refused.
    const Case cases[] = {
        {&plain, 0, &axis, true},                               // any operator
        {&plain, 2, &image, true},  {&plain, 3, &axis, false},  // beyond maximum_inputs
        {&plain, -1, &axis, false}, {&iop, 0, &image, true},    // image operators only
        {&iop, 1, &axis, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target->Class()) + " input " + std::to_string(c.n));
        EXPECT_EQ(c.target->set_input(c.n, c.op), c.admitted);
        // After a refusal, input must not return the operator that was offered, and it has to
        // accept a number out of range such as 3 or -1. For the last row it gives the default
        // image and not the axis.
        EXPECT_EQ(c.target->input(c.n) == c.op, c.admitted);
    }
    EXPECT_FALSE(plain.test_input(0, nullptr));
    EXPECT_EQ(plain.input_label(0, nullptr), nullptr);
    EXPECT_EQ(plain.knob_changed(nullptr), 0);

    // A null operator disconnects and succeeds, although test_input refuses null just above.
    // Disconnecting therefore must not depend on the answer of test_input.
    EXPECT_TRUE(plain.set_input(0, nullptr));
    EXPECT_EQ(plain.input(0), nullptr) << "a plain operator has no default input";
    EXPECT_EQ(plain.inputs(), 3);
}

TEST(Inputs, UnconnectedImageInputsGetOneBlackAtTheProjectFormat) {
    host::setProjectFormat(*Format::find("PAL"));
    ControlsOp op;
    // The default image is fetched while PAL is still the project format, and it keeps that size
    // after the format is put back.
    auto* black = dynamic_cast<Black*>(op.input(0));
    // Restored before the first assertion that can leave the test, so a failure cannot pass the
    // PAL setting on to later tests.
    host::setProjectFormat(*Format::defaultFormat());
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(op.input(1), black);
    EXPECT_EQ(black->format().width(), 720);
    EXPECT_EQ(black->format().height(), 576);
    EXPECT_EQ(Box(black->x(), black->y(), black->r(), black->t()), Box(0, 0, 720, 576));
    EXPECT_EQ(black->channels(), ChannelSet(Mask_RGBA));

    host::MemoryIop image(Format(2, 2), Box(0, 0, 2, 2), Mask_RGBA);
    ASSERT_TRUE(op.set_input(1, &image));
    // Turning the feed off hides the default only: input 0 becomes null while the connected input
    // 1 is untouched. Turning it on again brings back the same Black object, not a new one.
    op.feedDefaultInputs(false);
    EXPECT_EQ(op.input(0), nullptr);
    EXPECT_EQ(op.input(1), &image);
    ASSERT_TRUE(op.set_input(1, nullptr));
    EXPECT_EQ(op.input(1), nullptr);
    op.feedDefaultInputs(true);
    EXPECT_EQ(op.input(1), black);
}

TEST(Errors, FormattedKeptUntilTheNextValidation) {
    ControlsOp op;
    EXPECT_FALSE(op.hasError());
    // The first message wins. The second call does not replace it, and only validate clears the
    // state.
    op.error("cannot read '%s' (%d)", "a.glsl", 2);
    op.error("a later consequence");
    EXPECT_TRUE(op.hasError());
    EXPECT_EQ(op.errorMessage(), "cannot read 'a.glsl' (2)");
    op.validate();
    EXPECT_FALSE(op.hasError());
    EXPECT_EQ(op.errorMessage(), "");
    // Three thousand characters are more than a modest fixed buffer would hold, and the mark after
    // them shows that the end of the message is not cut off.
    std::string longText(3000, 'x');
    op.error("%s!", longText.c_str());
    EXPECT_EQ(op.errorMessage(), longText + "!");
}

// ---- The wrapper

// An image operator that logs what reaches it, to show which calls the wrapper passes on.
class LoggingIop : public Iop {
public:
    // The log belongs to the caller and must outlive the operator, because the destructor writes
    // to it too.
    explicit LoggingIop(Node* node, std::vector<std::string>* log) : Iop(node), log_(log) {}
    ~LoggingIop() override { log_->push_back("destroyed"); }
    const char* Class() const override { return "LoggingIop"; }
    const char* displayName() const override { return "Logging"; }
    const char* node_help() const override { return "logs"; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 3; }
    const char* input_label(int n, char*) const override { return n == 2 ? "cam" : "img"; }
    // Input 2 takes only a camera, so it has no default. The other inputs fall back to the default
    // image of Iop.
    Op* default_input(int n) const override { return n == 2 ? nullptr : Iop::default_input(n); }
    bool test_input(int n, Op* op) const override {
        log_->push_back("test_input " + std::to_string(n));
        return n == 2 ? dynamic_cast<CameraOp*>(op) != nullptr : Iop::test_input(n, op);
    }
    void knobs(Knob_Callback f) override {
        f(INT_KNOB, IntPtr, &value, "value", "Value", nullptr);
        f(MULTILINE_STRING_KNOB, StringPtr, &text, "text", "Text", nullptr);
    }
    int knob_changed(Knob* k) override {
        log_->push_back("knob_changed " + k->name() + " " + k->to_text());
        // Runs on the wrapped operator, while the controls belong to the wrapper, so knob has to
        // look there. Because set_text is not a user change, this does not call knob_changed again
        // and the log keeps a single entry.
        if (k->is("value")) knob("text")->set_text("changed by value");  // found on the wrapper
        return 1;
    }
    void append(Hash& hash) override { hash.append(static_cast<double>(value)); }
    void _validate(bool) override {
        log_->push_back("_validate");
        info_.format(own_);
        info_.full_size_format(own_);
        // The box is smaller than the 8 x 8 format and off its origin, so a wrapper that passed on
        // the format's area instead of the box would be noticed.
        info_.set(1, 2, 5, 6);
        info_.channels(Mask_RGB);
        if (value < 0) error("negative value %d", value);
    }
    void _request(int x, int y, int r, int t, ChannelMask, int count) override {
        log_->push_back("_request " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(r) + " " +
                        std::to_string(t) + " " + std::to_string(count));
    }
    void _open() override { log_->push_back("_open"); }
    // Each value encodes its place: row 3, green (channel 2) and column 2 give 300 + 20 + 2 = 322.
    // Only the channels asked for are written.
    void engine(int y, int, int r, ChannelMask channels, Row& row) override {
        foreach (z, channels)
            for (int X = 0; X < r; ++X) row.writable(z)[X] = static_cast<float>(100 * y + 10 * z + X);
    }

    int value = 1;
    const char* text = "start";

private:
    std::vector<std::string>* log_;
    Format own_{8, 8};
};

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        inner = new LoggingIop(&node, &log);
        // The call returns the wrapper, so it can follow the constructor directly. It comes before
        // build_knobs because it decides what the channels control starts with, here rgb instead
        // of all.
        wrapper = (new NukeWrapper(inner))->channelsRGBoptionalAlpha();
        wrapper->build_knobs();
    }
    // Deleting the wrapper deletes inner as well, so inner must not be deleted here. This runs
    // before the fixture's members are destroyed, so the log still exists when the operator's
    // destructor writes to it.
    void TearDown() override { delete wrapper; }

    Node node{"wrapped"};
    std::vector<std::string> log;
    LoggingIop* inner = nullptr;
    NukeWrapper* wrapper = nullptr;
};

TEST_F(WrapperTest, DescribesItselfAsTheWrappedOperator) {
    EXPECT_EQ(wrapper->wrapped_iop(), inner);
    EXPECT_STREQ(wrapper->Class(), "LoggingIop");
    EXPECT_STREQ(wrapper->displayName(), "Logging");
    EXPECT_STREQ(wrapper->node_help(), "logs");
    EXPECT_EQ(wrapper->minimum_inputs(), 1);
    EXPECT_EQ(wrapper->maximum_inputs(), 4) << "the operator's inputs and the mask";
    EXPECT_STREQ(wrapper->input_label(2, nullptr), "cam");
    // The mask takes the first number after the operator's own inputs: with three of them, 0 to 2,
    // it is input 3.
    EXPECT_STREQ(wrapper->input_label(3, nullptr), "mask");
    EXPECT_EQ(wrapper->default_input(3), nullptr);
    EXPECT_EQ(wrapper->node(), &node);
    EXPECT_EQ(wrapper->default_input(2), nullptr);
    EXPECT_EQ(wrapper->input(0), inner->input(0));
    EXPECT_NE(dynamic_cast<Black*>(wrapper->input(0)), nullptr);
}

TEST_F(WrapperTest, ControlsLiveOnTheWrapperAndChangesReachTheOperator) {
    std::vector<std::string> names;
    for (const auto& k : wrapper->knob_list()) names.push_back(k->name());
    // The wrapper puts its channels control before the operator's own controls, and the mask and
    // mix controls after them.
    EXPECT_EQ(names, (std::vector<std::string>{"channels", "value", "text", "maskChannelInput", "invert_mask", "mix"}));
    EXPECT_EQ(wrapper->knob("value")->op(), wrapper);
    EXPECT_EQ(inner->knob("value"), wrapper->knob("value"));
    EXPECT_STREQ(inner->text, "start");

    std::string error;
    ASSERT_TRUE(wrapper->set_knob("value", "7", &error)) << error;
    EXPECT_EQ(inner->value, 7);
    // Equality of the whole log also shows that build_knobs announced nothing and that changing
    // text from within knob_changed caused no second call.
    EXPECT_EQ(log, std::vector<std::string>{"knob_changed value 7"});
    EXPECT_STREQ(inner->text, "changed by value");

    const Hash seven = wrapper->hash();
    ASSERT_TRUE(wrapper->set_knob("value", "8", &error));
    EXPECT_NE(wrapper->hash(), seven);
}

TEST_F(WrapperTest, InputsAreAskedOnceAndConnectedOnBoth) {
    host::MemoryIop image(Format(2, 2), Box(0, 0, 2, 2), Mask_RGBA);
    CameraOp camera(nullptr);
    EXPECT_TRUE(wrapper->set_input(0, &image));
    EXPECT_FALSE(wrapper->set_input(2, &image));
    EXPECT_TRUE(wrapper->set_input(2, &camera));
    // Three calls to set_input leave three entries, so connecting the accepted input on the inner
    // operator as well does not ask test_input a second time.
    EXPECT_EQ(log, (std::vector<std::string>{"test_input 0", "test_input 2", "test_input 2"}));
    EXPECT_EQ(wrapper->input(0), &image);
    EXPECT_EQ(inner->input(0), &image);
    // The qualified call reaches the plain operator list, where the camera is stored. The next
    // line goes through Iop, which returns image operators only.
    EXPECT_EQ(inner->Op::input(2), &camera);
    EXPECT_EQ(inner->input(2), nullptr) << "a camera is no image: Iop::input does not give it";

    wrapper->feedDefaultInputs(false);
    EXPECT_EQ(inner->input(1), nullptr) << "the wrapped operator follows its wrapper";
}

TEST_F(WrapperTest, DrivesTheOperatorThroughAFrame) {
    OutputContext context;
    context.setFrame(12.0);
    wrapper->setOutputContext(context);
    EXPECT_EQ(inner->outputContext().frame(), 12.0);

    wrapper->validate();
    // Addresses are compared, so the wrapper must refer to the same Format object as the operator
    // and not to an equal copy.
    EXPECT_EQ(&wrapper->format(), &inner->format());
    EXPECT_EQ(Box(wrapper->x(), wrapper->y(), wrapper->r(), wrapper->t()), Box(1, 2, 5, 6));
    EXPECT_EQ(wrapper->channels(), ChannelSet(Mask_RGB));

    wrapper->request(0, 0, 4, 4, Mask_RGBA, 3);
    EXPECT_EQ(inner->requestedBox(), Box(0, 0, 4, 4));
    EXPECT_EQ(inner->requests(), 1);
    wrapper->open();
    // Exactly one entry per stage, in the order validate, request, open. The box and the count of
    // 3 arrive unchanged, and setting the context calls none of the logged methods.
    EXPECT_EQ(log, (std::vector<std::string>{"_validate", "_request 0 0 4 4 3", "_open"}));

    Row row(0, 4);
    // Only green is asked for. Red would hold 312 at column 2 if the operator had been asked for
    // it as well, so the zero below shows that the channel mask was respected.
    row.get(*wrapper, 3, 0, 4, Mask_Green);
    EXPECT_EQ(row[Chan_Green][2], 322.0f);
    EXPECT_EQ(row[Chan_Red][2], 0.0f);
}

TEST_F(WrapperTest, ReportsTheOperatorsErrors) {
    ASSERT_TRUE(wrapper->set_knob("value", "-2", nullptr));
    wrapper->validate();
    EXPECT_TRUE(wrapper->hasError());
    EXPECT_EQ(wrapper->errorMessage(), "negative value -2");
    // A valid value and a new validation have to clear the error on the wrapper too, not just on
    // the operator inside.
    ASSERT_TRUE(wrapper->set_knob("value", "2", nullptr));
    wrapper->validate();
    EXPECT_FALSE(wrapper->hasError());
}

TEST(Wrapper, DeletesTheWrappedOperator) {
    // Declared first so that it still exists when the operator is destroyed. The wrapper is
    // released through an Op pointer, as the host does with any operator.
    std::vector<std::string> log;
    Op* wrapper = new NukeWrapper(new LoggingIop(nullptr, &log));
    host::destroyOp(wrapper);
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
}

// A wrapped operator that draws one colour over 4 x 1 pixels.
class ColourIop : public Iop {
public:
    ColourIop() : Iop(nullptr) {}
    const char* Class() const override { return "Colour"; }
    const char* node_help() const override { return "one colour"; }
    void _validate(bool) override {
        info_.format(format_);
        info_.full_size_format(format_);
        info_.set(0, 0, 4, 1);
        info_.channels(Mask_RGBA);
    }
    void engine(int, int x, int r, ChannelMask channels, Row& row) override {
        // Channel numbers start at 1 and the array at 0, hence z - 1. The channels asked for must
        // stay within red to alpha, as the array has four entries.
        foreach (z, channels)
            for (int X = x; X < r; ++X) row.writable(z)[X] = kColour[z - 1];
    }
    static constexpr float kColour[4] = {0.8f, 0.6f, 0.4f, 1.0f};

private:
    Format format_{4, 1};
};

// A 4 x 1 image (or `w` columns of it) with one value per channel, or per column for `perColumn`.
std::unique_ptr<host::MemoryIop> strip(std::array<float, 4> value, int w = 4, const float* perColumn = nullptr) {
    // The format stays 4 x 1 even when w is smaller. With w = 3 the box ends at x = 3, so column 3
    // lies inside the format but outside the image.
    auto image = std::make_unique<host::MemoryIop>(Format(4, 1), Box(0, 0, w, 1), Mask_RGBA);
    for (int c = 0; c < 4; ++c) {
        std::vector<float> plane(static_cast<std::size_t>(w), value[static_cast<std::size_t>(c)]);
        // When given, perColumn must hold at least w floats. It replaces the values in all four
        // channels, so a mask reads the same from whichever channel is picked.
        if (perColumn) plane.assign(perColumn, perColumn + w);
        image->setPlane(static_cast<Channel>(c + 1), plane);
    }
    return image;
}

TEST(Wrapper, ChannelsMaskAndMixBlendWithInputZero) {
    const std::array<float, 4> in = {0.1f, 0.2f, 0.3f, 0.5f};
    const float maskValues[3] = {0.0f, 0.25f, 2.0f};  // column 3 lies outside the mask's box
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> controls;
        bool mask;
        std::array<float, 4> weight;    // per column: 1 the operator, 0 input 0
        std::array<bool, 4> processed;  // per channel: false takes input 0's value
    };
    const std::array<bool, 4> all = {true, true, true, true};
    // The weight is the mask value limited to 1, inverted if asked, then multiplied by mix. The
    // mask 0, 0.25, 2 with nothing in column 3 gives 0, 0.25, 1, 0. Inverted, that is 1, 0.75, 0,
    // 1. With mix 0.5, column 2 gives 0.5: limiting after the multiplication would give 1. Channel
    // none switches the mask off although it is connected, so every weight is 1.
    const Case cases[] = {
        {"defaults", {}, false, {1, 1, 1, 1}, all},
        {"mix 0", {{"mix", "0"}}, false, {0, 0, 0, 0}, all},
        {"mix 0.25", {{"mix", "0.25"}}, false, {0.25f, 0.25f, 0.25f, 0.25f}, all},
        {"rgb", {{"channels", "rgb"}}, false, {1, 1, 1, 1}, {true, true, true, false}},
        {"red and alpha", {{"channels", "rgba.red rgba.alpha"}}, false, {1, 1, 1, 1}, {true, false, false, true}},
        {"mask alpha", {}, true, {0, 0.25f, 1, 0}, all},
        {"inverted mask", {{"invert_mask", "true"}}, true, {1, 0.75f, 0, 1}, all},
        {"mask and mix", {{"mix", "0.5"}}, true, {0, 0.125f, 0.5f, 0}, all},
        {"mask channel none", {{"maskChannelInput", "none"}}, true, {1, 1, 1, 1}, all},
        {"mask and rgb", {{"channels", "rgb"}}, true, {0, 0.25f, 1, 0}, {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wrapper takes ownership of the operator. The plain pointer is kept only to look at
        // its inputs and must not be deleted.
        auto* colour = new ColourIop;
        std::unique_ptr<NukeWrapper> wrapper(new NukeWrapper(colour));
        wrapper->build_knobs();
        auto input = strip(in);
        auto mask = strip({}, 3, maskValues);
        ASSERT_TRUE(wrapper->set_input(0, input.get()));
        if (c.mask) {
            // ColourIop has one input, so the mask is input 1 of the wrapper.
            ASSERT_TRUE(wrapper->set_input(1, mask.get()));
            EXPECT_EQ(wrapper->knob("maskChannelInput")->to_text(), "rgba.alpha") << "connecting takes alpha";
            EXPECT_NE(colour->input(1), mask.get()) << "the mask is the wrapper's";
        }
        // Applied after the mask is connected, because connecting sets maskChannelInput to
        // rgba.alpha. Done the other way round, the case that chooses none would lose its setting.
        for (const auto& [name, value] : c.controls) {
            std::string error;
            ASSERT_TRUE(wrapper->set_knob(name, value, &error)) << error;
        }
        wrapper->validate();
        wrapper->request(0, 0, 4, 1, Mask_RGBA, 1);
        wrapper->open();
        // One row of four pixels with four channels each gives 16 floats. They are interleaved, so
        // channel ch of column X is at X * 4 + ch.
        const std::vector<float> out = host::pullImage(*wrapper, 1);
        ASSERT_EQ(out.size(), 16u);
        for (int X = 0; X < 4; ++X) {
            for (int ch = 0; ch < 4; ++ch) {
                const float from = in[static_cast<std::size_t>(ch)];
                const float op = ColourIop::kColour[ch];
                // Red with mix 0.25 goes from 0.1 towards 0.8: 0.1 + 0.7 * 0.25 = 0.275. A channel
                // that is not processed keeps the value of input 0 whatever the weight.
                const float expected = c.processed[static_cast<std::size_t>(ch)]
                                           ? from + (op - from) * c.weight[static_cast<std::size_t>(X)]
                                           : from;
                EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(X * 4 + ch)], expected)
                    << "column " << X << " channel " << ch;
            }
        }
        // Exact equality is stricter than the check above: blending with weight 1 computes from +
        // (op - from), which can differ from op in the last bit. Rows therefore have to pass
        // through unblended at the defaults.
        if (c.controls.empty() && !c.mask) {
            // At the defaults the rows are the operator's own, bit for bit.
            for (int i = 0; i < 16; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], ColourIop::kColour[i % 4]);
        }
    }
}

TEST(Wrapper, ControlsAsTextAndLeftOutOnRequest) {
    struct Case {
        const char* channels;
        const char* saved;
    };
    // The saved text is a normal form of the set and not what was typed. Listing red green blue
    // and removing alpha from rgba both give rgb, while a set with no short name, such as red with
    // blue, is saved as a braced list of full names.
    const Case cases[] = {{"all", "all"},
                          {"rgba", "rgba"},
                          {"red green blue", "rgb"},
                          {"rgba -alpha", "rgb"},
                          {"none", "none"},
                          {"alpha", "alpha"},
                          {"{rgba.red rgba.blue}", "{rgba.red rgba.blue}"}};
    NukeWrapper wrapper(new ColourIop);
    wrapper.build_knobs();
    EXPECT_EQ(wrapper.knob("channels")->to_text(), "all");
    EXPECT_EQ(wrapper.knob("mix")->to_text(), "1");
    EXPECT_EQ(wrapper.knob("maskChannelInput")->to_text(), "none");
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(wrapper.set_knob("channels", c.channels, &error)) << error;
        EXPECT_EQ(wrapper.knob("channels")->to_text(), c.saved) << c.channels;
    }
    std::string error;
    // An unknown channel is refused, and the mask control takes a single channel, so a set of
    // three such as rgb is refused as well.
    EXPECT_FALSE(wrapper.set_knob("channels", "rgba.purple", &error));
    EXPECT_FALSE(wrapper.set_knob("maskChannelInput", "rgb", &error));

    NukeWrapper bare(new ColourIop);
    // The three calls return the wrapper and come before build_knobs, so the controls they leave
    // out are never declared. ColourIop has none of its own, which leaves the list empty, and the
    // input count stays at 1 instead of 2.
    bare.noChannels()->noMask()->noMix();
    bare.build_knobs();
    EXPECT_TRUE(bare.knob_list().empty());
    EXPECT_EQ(bare.maximum_inputs(), 1) << "no mask input";

    NukeWrapper rgb(new ColourIop);
    rgb.channelsRGBoptionalAlpha()->build_knobs();
    EXPECT_EQ(rgb.knob("channels")->to_text(), "rgb");
}

}  // namespace
