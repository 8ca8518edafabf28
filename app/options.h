// The command line of `shaderwick render`: a pure function from argv to options or an error, and the small
// parsers it is built from (frame ranges, frame tokens, NAME=VALUE pairs, formats).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DDImage/Format.h"
#include "app/animation.h"
#include "app/chunk.h"
#include "app/colour.h"
#include "app/frames.h"
#include "app/output_settings.h"

namespace app {

// The slot of RenderOptions::inputs that holds the mask image.
constexpr int kMaskSlot = 4;
constexpr int kInputSlots = 5;  // images 0 to 3 and the mask

// "input N" for an image slot, "the mask" for the mask's.
std::string inputSlotName(int slot);

struct RenderOptions {
    std::optional<std::string> shaderFile;                  // --shader
    std::optional<std::string> code;                        // --code
    std::vector<std::pair<std::string, std::string>> sets;  // --set, in command-line order
    // --animate, one per control: a later --set or --animate of a name replaces an earlier one
    std::vector<Animation> animations;
    DD::Image::Format format;            // --format, resolved
    std::string formatText = "HD_1080";  // what the "format" control is set to
    bool useInput0Format = false;
    // --input N=PATH for images 0 to 3, --input mask=PATH for the mask (slot kMaskSlot); empty when not given
    std::array<std::string, kInputSlots> inputs;
    std::string cameraFile;      // --camera
    FrameList frames;            // --frames
    std::optional<Chunk> chunk;  // --chunk: render only this chunk of the frames
    // Every --output in the order given, each with its file options resolved for its type: those given after it,
    // else those given before the first --output. The run renders each frame once and writes it to all of them.
    std::vector<OutputTarget> outputs;
    // The first of outputs, for the hosts that write one file (the view, the Python module); empty without one.
    std::string output;
    // --input-layer N=NAME for each input (never the mask); empty: the unlayered channels
    std::array<std::string, kInputSlots> inputLayers;
    OutputSettings outputSettings;  // the first output's --data-type, --compression, --channels, resolved
    bool skipExisting = false;      // --skip-existing
    bool listMissing = false;       // --list-missing: print the frames a resume would render instead
    int threads = 0;                // 0: one per core
    double timeout = 0;             // --timeout: seconds a frame may take, everything included; 0: no limit
    bool quiet = false;
    std::string pluginPath;     // empty: the executable's folder
    bool listControls = false;  // --list-controls: print the node's controls instead of rendering
    ColourOptions colour;       // --colorconfig, --input-colorspace, ..., --list-colorspaces
    // The installation's own plug-in folder, searched last; empty: the executable's (see pluginFolders). A host
    // other than the executable (the Python module) names its own.
    std::string installedPluginFolder;
    // Progress as one line per frame even when standard error is a terminal (a host that logs the lines).
    bool progressLines = false;
};

struct ParseResult {
    enum class Action { Render, Print, Fail };
    Action action = Action::Fail;
    RenderOptions options;  // for Render
    std::string text;       // for Print: help or version text for standard output; for Fail: one error line
    int exitCode = 0;       // for Print and Fail
};

// Parses argv (argv[0] is the program). Touches no file and prints nothing.
// Threads: any thread, but it reads the host's table of standard formats.
// With outputOptional (the view's), a command line without --output is taken too.
ParseResult parseCommandLine(int argc, const char* const argv[], bool outputOptional = false);

// Frame tokens: a run of '#' (one digit per '#', zero-padded), printf's "%d" and "%0Nd", of any width.
bool hasFrameToken(const std::string& path);
std::string expandFrameToken(const std::string& path, int frame);
// Whether name is what pattern (a file name, no folder) gives for some frame; with start, whether name is
// the start of it.
bool namesAFrame(const std::string& pattern, const std::string& name, bool start = false);

// False with error filled when two of the outputs name the same file for the frame ("." and ".." resolved by
// name, frame tokens written differently: out.####.exr and out.%04d.exr).
bool outputsDistinct(const std::vector<OutputTarget>& outputs, int frame, std::string* error);

// A number of seconds above 0 (such as 60 or 2.5), at most a year. False with error filled.
bool parseSeconds(const std::string& text, double* seconds, std::string* error);

// "NAME=VALUE" split at the first '='; the value is kept as written (the host parses it for its control).
bool parseSetArgument(const std::string& text, std::pair<std::string, std::string>* set, std::string* error);

// "N=PATH" with N from 0 to 3, or "mask=PATH" for --input; option names the option in the error ("--input",
// "--input-layer").
bool parseInputArgument(const std::string& text, int* input, std::string* path, std::string* error,
                        const char* option = "--input");

// "WxH" or a standard format name. Fills the format and the text the "format" control accepts.
bool parseFormat(const std::string& text, DD::Image::Format* format, std::string* controlText, std::string* error);

// The output types by extension: exr, png, tif/tiff, jpg/jpeg (case-insensitive). Empty when not one of them.
std::string outputType(const std::string& path);

}  // namespace app
