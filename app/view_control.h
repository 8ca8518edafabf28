// The pure parts of `shaderwick view`: its lines on standard input, where the image sits in the window, which
// image pixel the pointer is over, the display values, and the watched files' changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace app {

// One line of standard input.
struct ViewCommand {
    enum class Kind { Set, Frame, Write, Quit, Empty, Bad };
    Kind kind = Kind::Empty;
    std::string name, value;  // Set
    int frame = 0;            // Frame
    std::string error;        // Bad: why, in one line
};
ViewCommand parseViewCommand(const std::string& line);

// "WxH" with each side from 16 to 16384.
bool parseWindowSize(const std::string& text, int* width, int* height, std::string* error);

// Where an image of width x height sits in a window of the given size: scaled to fit with its aspect kept, centred.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;  // in the window, y down
    double scale = 1;
};
Placement placeImage(int imageWidth, int imageHeight, int windowWidth, int windowHeight);
// The size of a window that shows the whole image: the image's, shrunk with its aspect kept to fit within
// maxWidth x maxHeight.
std::pair<int, int> windowFor(int imageWidth, int imageHeight, int maxWidth, int maxHeight);
// The image pixel under a window position, origin at the image's bottom-left corner (as iMouse counts), clamped to
// the image.
std::pair<double, double> imagePosition(const Placement& p, int imageWidth, int imageHeight, int windowX, int windowY);

// An 8-bit display value of a float, as an 8-bit file of the value holds it (clamped to 0..1, rounded).
unsigned char displayByte(float v);

// The watched files of a folder, by name; a name may be a frame pattern (#### or %04d) matching every frame's file.
struct WatchedNames {
    std::vector<std::string> names;
    bool matches(const std::string& name) const;
};

}  // namespace app
