/*
 * Checks the plain functions behind a viewer's controls: parsing command lines and window sizes,
 * fitting an image to a window, mapping the pointer back to image pixels, converting floats to
 * display bytes and matching watched file names. The tests share no state, so they can run in any
 * order.
 */
#include "app/view_control.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using app::ViewCommand;

// A value runs from the first '=' to the trimmed end of the line, so "a=b=c" gives "b=c" and a
// trailing carriage return is dropped. Keywords are case-sensitive, and 99999999999 is Bad because
// it does not fit a 32-bit int.
TEST(ViewControl, LinesOnStandardInput) {
    const struct {
        const char* line;
        ViewCommand::Kind kind;
        const char* name;
        const char* value;
        int frame;
    } cases[] = {
        {"set amount=0.5", ViewCommand::Kind::Set, "amount", "0.5", 0},
        {"  set mouseposition=10 20 \r", ViewCommand::Kind::Set, "mouseposition", "10 20", 0},
        {"set a=b=c", ViewCommand::Kind::Set, "a", "b=c", 0},
        {"frame 1001", ViewCommand::Kind::Frame, "", "", 1001},
        {"frame -3", ViewCommand::Kind::Frame, "", "", -3},
        {"write", ViewCommand::Kind::Write, "", "", 0},
        {"quit", ViewCommand::Kind::Quit, "", "", 0},
        {"", ViewCommand::Kind::Empty, "", "", 0},
        {"   ", ViewCommand::Kind::Empty, "", "", 0},
        {"set amount", ViewCommand::Kind::Bad, "", "", 0},
        {"set =1", ViewCommand::Kind::Bad, "", "", 0},
        {"frame", ViewCommand::Kind::Bad, "", "", 0},
        {"frame 1.5", ViewCommand::Kind::Bad, "", "", 0},
        {"frame 99999999999", ViewCommand::Kind::Bad, "", "", 0},
        {"write now", ViewCommand::Kind::Bad, "", "", 0},
        {"Quit", ViewCommand::Kind::Bad, "", "", 0},
    };
    for (const auto& c : cases) {
        const ViewCommand got = app::parseViewCommand(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.name, c.name) << c.line;
        EXPECT_EQ(got.value, c.value) << c.line;
        EXPECT_EQ(got.frame, c.frame) << c.line;
        // An error text is present exactly when the line is Bad, and it must stay on one line.
        EXPECT_EQ(got.error.empty(), c.kind != ViewCommand::Kind::Bad) << c.line;
        EXPECT_EQ(got.error.find('\n'), std::string::npos) << c.line;
    }
}

TEST(ViewControl, TheImageFitsTheWindowWithItsAspect) {
    // A 1080p frame in the default bound, a small one at its own size, a tall one.
    EXPECT_EQ(app::windowFor(1920, 1080, 1280, 800), std::make_pair(1280, 720));
    EXPECT_EQ(app::windowFor(64, 32, 1280, 800), std::make_pair(64, 32));
    // The tighter bound sets the scale: 800 / 4000 = 0.2, so the width becomes 200.
    EXPECT_EQ(app::windowFor(1000, 4000, 1280, 800), std::make_pair(200, 800));

    const app::Placement p = app::placeImage(100, 50, 400, 400);  // twice as large, centred vertically
    EXPECT_EQ(p.x, 0);
    // The scale is min(400 / 100, 400 / 50) = 4, which leaves (400 - 200) / 2 = 100 rows above the
    // image.
    EXPECT_EQ(p.y, 100);
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 200);
    // The pointer in window pixels to image pixels, origin bottom-left, clamped to the image.
    EXPECT_EQ(app::imagePosition(p, 100, 50, 0, 100), std::make_pair(0.125, 49.875));
    // Pixel centres are mapped: x is 399.5 / 4 = 99.875, and y is 50 - (299.5 - 100) / 4 = 0.125.
    EXPECT_EQ(app::imagePosition(p, 100, 50, 399, 299), std::make_pair(99.875, 0.125));
    EXPECT_EQ(app::imagePosition(p, 100, 50, -50, 0), std::make_pair(0.0, 50.0));
}

TEST(ViewControl, DisplayBytesAndWindowSizes) {
    EXPECT_EQ(app::displayByte(-1.f), 0);
    // 0.5 * 255 is 127.5, so plain truncation to 127 would fail here.
    EXPECT_EQ(app::displayByte(0.5f), 128);
    EXPECT_EQ(app::displayByte(1.5f), 255);
    EXPECT_EQ(app::displayByte(std::numeric_limits<float>::quiet_NaN()), 0);
    int w = 0, h = 0;
    std::string error;
    EXPECT_TRUE(app::parseWindowSize("800x600", &w, &h, &error));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(800, 600));
    // "15x600" and "99999x100" are well formed but refused for their size.
    for (const char* bad : {"800", "x600", "15x600", "800x", "800x600x2", "a x b", "99999x100"}) {
        EXPECT_FALSE(app::parseWindowSize(bad, &w, &h, &error)) << bad;
    }
}

TEST(ViewControl, WatchedNamesMatchFramesOfAPattern) {
    const app::WatchedNames names{{"shader.glsl", "plate.####.exr"}};
    EXPECT_TRUE(names.matches("shader.glsl"));
    EXPECT_TRUE(names.matches("plate.1001.exr"));
    // The whole name must match, so an editor's swap file does not count as the watched file.
    EXPECT_FALSE(names.matches("shader.glsl.swp"));
    EXPECT_FALSE(names.matches("plate.exr"));
}

}  // namespace
