// Deciding whether a frame's file may be left alone on a resume: whole, of the expected header, and made the way
// this run makes it; and PNG metadata keys kept whole.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/image_io.h"
#include "app/output_settings.h"
#include "app/output_spec.h"
#include "app/resume.h"

namespace {

namespace fs = std::filesystem;
using Metadata = std::vector<std::pair<std::string, std::string>>;

// What the test files are written with. The cases expect this same list or one that differs in a
// single entry, so a reason can be traced to that entry.
const Metadata kMade = {
    {"Software", "shaderwick 1.0"},
    {"shaderwick:shader_sha1", "0123456789abcdef0123456789abcdef01234567"},
    {"shaderwick:framerate", "24"},
    {"shaderwick:control:gain", "0.5"},
    {"shaderwick:camera_key", "0 0 5 0 0 0"},
    {"shaderwick:frame", "7"},
    {"shaderwick:input0", "/plates/a.exr"},
    {"shaderwick:input0_size", "1234"},
    {"shaderwick:input0_mtime", "2026-01-02T03:04:05.000000006Z"},
};

// Gives each test a directory of its own, so that equal file names in different tests or parallel
// runs do not meet.
class Resume : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/sw_resume_XXXXXX";
        // A fatal failure here makes gtest skip the test body, which would otherwise write to
        // paths built on an empty dir_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A 64 x 32 frame of varied values (so that no type compresses it to nothing) with the metadata.
    static app::OutputFrame frame(const Metadata& metadata, int w = 64, int h = 32) {
        app::OutputFrame f;
        f.format = DD::Image::Format(w, h);
        f.box = DD::Image::Box(0, 0, w, h);
        f.channels = DD::Image::Mask_RGBA;
        f.rgba.resize(static_cast<std::size_t>(w) * h * 4);
        // 997 is prime and does not divide 7919, so values repeat only after 997 floats, and all
        // stay in 0 to below 1. Index 1 gives 940 / 997, index 2 gives 883 / 997.
        for (std::size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = static_cast<float>((i * 7919) % 997) / 997.0f;
        f.metadata = metadata;
        return f;
    }

    // An empty dataType leaves the choice to resolveOutputSettings; for exr that is float, as the
    // data type case further down relies on.
    static app::OutputSettings settings(const std::string& type, const std::string& dataType = "") {
        app::OutputSettings s;
        s.dataType = dataType;
        std::string error;
        // EXPECT and not ASSERT, since gtest's fatal assertions can only be used in functions that
        // return void.
        EXPECT_TRUE(app::resolveOutputSettings(type, &s, &error)) << error;
        return s;
    }

    // The header this run would write, built without a file. It is what whyRender compares the
    // file on disk with.
    static OIIO::ImageSpec header(const std::string& type, const app::OutputFrame& f, const app::OutputSettings& s) {
        OIIO::ImageSpec built;
        std::string error;
        EXPECT_TRUE(app::makeOutputHeader(type, f, s, &built, &error)) << error;
        return built;
    }

    std::string dir_;
};

// Takes the list by value, so kMade stays as it is. A known name keeps its place and gets the new
// value; an unknown one is appended, as with the control "count".
Metadata with(Metadata m, const std::string& name, const std::string& value) {
    for (auto& pair : m) {
        if (pair.first == name) {
            pair.second = value;
            return m;
        }
    }
    m.emplace_back(name, value);
    return m;
}

// Works on a copy too; a name that is not in the list leaves it unchanged.
Metadata without(Metadata m, const std::string& name) {
    m.erase(std::remove_if(m.begin(), m.end(), [&](const auto& p) { return p.first == name; }), m.end());
    return m;
}

void cutTo(const std::string& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

TEST_F(Resume, OnlyAWholeFileMadeThisWayIsLeftAlone) {
    // The damage lambdas hold this by reference, so it must be declared before the cases and
    // outlive them.
    const auto size = [](const std::string& path) { return fs::file_size(path); };
    struct Case {
        const char* what;
        // Changes the written file (may be left empty).
        std::function<void(const std::string& path)> damage;
        Metadata expected;   // the run's metadata
        const char* reason;  // the reason begins with it; empty: left alone
    };
    // The reasons for cut files stop at "the file is " because what follows is not pinned down
    // here. An empty damage leaves the file as written, so only the metadata can differ.
    const Case cases[] = {
        {"the same", {}, kMade, ""},
        {"missing", [](const std::string& p) { fs::remove(p); }, kMade, "no file"},
        {"empty", [](const std::string& p) { cutTo(p, 0); }, kMade, "the file is empty"},
        {"cut in half", [&](const std::string& p) { cutTo(p, size(p) / 2); }, kMade, "the file is "},
        {"a byte short", [&](const std::string& p) { cutTo(p, size(p) - 1); }, kMade, "the file is "},
        {"another shader", {}, with(kMade, "shaderwick:shader_sha1", "ffff"), "made with another shader"},
        {"another control value", {}, with(kMade, "shaderwick:control:gain", "0.7"), "made with other controls (gain)"},
        {"a control set now", {}, with(kMade, "shaderwick:control:count", "3"), "made with other controls (count)"},
        {"a control no longer set", {}, without(kMade, "shaderwick:control:gain"), "made with other controls (gain)"},
        {"another input", {}, with(kMade, "shaderwick:input0", "/plates/b.exr"), "made from other inputs (input 0)"},
        {"the input changed",
         {},
         with(kMade, "shaderwick:input0_mtime", "2026-01-02T03:04:06.000000000Z"),
         "made from other inputs (input 0)"},
        {"another mask", {}, with(kMade, "shaderwick:mask", "/plates/m.exr"), "made with another mask"},
        {"another camera", {}, with(kMade, "shaderwick:camera_key", "0 0 6 0 0 0"), "made with another camera"},
        {"no camera now", {}, without(kMade, "shaderwick:camera_key"), "made with another camera"},
        {"another frame rate", {}, with(kMade, "shaderwick:framerate", "25"), "made with another frame rate"},
        // The program's version is not part of how a frame was made.
        {"another version", {}, with(kMade, "Software", "shaderwick 2.0"), ""},
    };
    for (const char* type : {"exr", "png", "tif", "jpg"}) {
        const app::OutputSettings s = settings(type);
        for (const Case& c : cases) {
            const std::string what = std::string(type) + ", " + c.what;
            const std::string path = dir_ + "/f." + type;
            // Written anew for each case at the same path, since the case before may have cut or
            // removed the file.
            app::OutputFrame written = frame(kMade);
            std::string error;
            ASSERT_TRUE(app::writeImage(path, written, s, &error)) << what << ": " << error;
            // Calling an empty std::function throws, hence the test first.
            if (c.damage) c.damage(path);
            // The file was written with kMade; only the expected header carries the case's
            // metadata.
            const std::string why = app::whyRender(path, type, header(type, frame(c.expected), s));
            // Needs its own branch: every string begins with an empty one, so the prefix check
            // below would accept whatever reason came back.
            if (*c.reason == '\0') {
                EXPECT_EQ(why, "") << what;
            } else {
                // rfind with position 0 looks at the start only: it returns 0 for a matching
                // prefix and npos otherwise.
                EXPECT_EQ(why.rfind(c.reason, 0), 0u) << what << ": '" << why << "'";
            }
        }
    }
}

TEST_F(Resume, AFileOfAnotherShapeOrProgramIsRenderedAgain) {
    const std::string path = dir_ + "/f.exr";
    app::OutputFrame written = frame(kMade);
    std::string error;
    ASSERT_TRUE(app::writeImage(path, written, settings("exr"), &error)) << error;
    // Only the channel set changes; the buffer keeps its four floats per pixel.
    app::OutputFrame rgb = frame(kMade);
    rgb.channels = DD::Image::Mask_RGB;
    struct Case {
        const char* what;
        OIIO::ImageSpec expected;
        const char* reason;
    };
    const Case cases[] = {
        {"another size", header("exr", frame(kMade, 32, 32), settings("exr")),
         "the file holds 64 x 32 pixels, not 32 x 32"},
        {"another data type", header("exr", frame(kMade), settings("exr", "half")), "the file holds float, not half"},
        {"other channels", header("exr", rgb, settings("exr")), "the file holds channels R,G,B,A, not R,G,B"},
    };
    // whyRender is given one undamaged file three times, and the reason is compared whole,
    // including the order: what the file holds, then what was expected.
    for (const Case& c : cases) EXPECT_EQ(app::whyRender(path, "exr", c.expected), c.reason) << c.what;

    // Another program's image, and a file that is no image at all.
    const std::string other = dir_ + "/other.exr";
    // A complete image of the expected size, type and channels, so the absent metadata is the one
    // thing left to refuse it for.
    app::OutputFrame plain = frame({});
    ASSERT_TRUE(app::writeImage(other, plain, settings("exr"), &error)) << error;
    const OIIO::ImageSpec expected = header("exr", frame(kMade), settings("exr"));
    EXPECT_EQ(app::whyRender(other, "exr", expected), "the file holds no metadata of this program");
    // Opening with "w" empties the valid exr first, so the file then holds nothing but the text.
    std::FILE* text = std::fopen(other.c_str(), "w");
    std::fputs("not an image", text);
    // Closing flushes the text to disk; before that whyRender could still see an empty file.
    std::fclose(text);
    EXPECT_EQ(app::whyRender(other, "exr", expected).rfind("the file is no image (", 0), 0u);
}

TEST_F(Resume, LongKeysStayWholeAndDistinct) {
    // Per type, two names that agree in as many bytes as the type's keys hold.
    for (const auto& [type, longest] : {std::pair<std::string, std::size_t>{"png", 79}, {"exr", 255}}) {
        // "shaderwick:control:" is 19 bytes, so the stem fills the limit exactly: 60 x's for png's
        // 79. The endings _first and _second lie beyond it, and plain cutting would make both keys
        // the same.
        const std::string stem = "shaderwick:control:" + std::string(longest - 19, 'x');
        // The short third name checks that a key which fits is still stored under its own name.
        const Metadata m = {{stem + "_first", "1"}, {stem + "_second", "2"}, {"shaderwick:frame", "1"}};
        const std::string path = dir_ + "/keys." + type;
        app::OutputFrame written = frame(m, 4, 2);
        std::string error;
        ASSERT_TRUE(app::writeImage(path, written, settings(type), &error)) << error;
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in) << OIIO::geterror();
        // A reference into the open reader, so in has to live until the last check of the loop.
        const OIIO::ImageSpec& got = in->spec();
        std::vector<std::string> values;
        for (const OIIO::ParamValue& p : got.extra_attribs) {
            // Names too long for a key are found under "shaderwick:key:" names instead, with the
            // full name and the value joined by "=" as the text.
            if (p.name().string().rfind("shaderwick:key:", 0) == 0)
                values.push_back(got.get_string_attribute(p.name()));
            EXPECT_LE(p.name().size(), longest) << type << ": " << p.name();
        }
        // Sorted so that the check does not depend on the order in which the file format returns
        // its attributes.
        std::sort(values.begin(), values.end());
        EXPECT_EQ(values, (std::vector<std::string>{stem + "_first=1", stem + "_second=2"})) << type;
        EXPECT_EQ(got.get_string_attribute("shaderwick:frame"), "1") << type;
        // The description must give back the full list, with long names uncut and in the order
        // written.
        EXPECT_EQ(app::parseDescription(got.get_string_attribute("ImageDescription")), m) << type;
    }
}

TEST_F(Resume, DescriptionsReadBackAsWritten) {
    // Characters that could be taken for the description's own syntax: a backslash, line breaks,
    // an "=" inside a value, and an empty value. Entry "c" must come back as "x=y", not split at
    // the second "=".
    const Metadata m = {{"a", "back\\slash"}, {"b", "two\nlines\r"}, {"c", "x=y"}, {"d", ""}};
    OIIO::ImageSpec built;
    std::string error;
    // Only the header is built, so this checks the description text itself, apart from what a file
    // writer does with it.
    ASSERT_TRUE(app::makeOutputHeader("tif", frame(m, 2, 2), settings("tif"), &built, &error)) << error;
    EXPECT_EQ(app::parseDescription(built.get_string_attribute("ImageDescription")), m);
}

}  // namespace
