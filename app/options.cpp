// The command line of `shaderwick render`.
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "app/messages.h"
#include "app/text.h"
#include "common/printable.h"

#ifndef SHADERWICK_VERSION
// Stands in when the build defines no version, so that both version flags still have text to
// print.
#define SHADERWICK_VERSION "0.0.0"
#endif

namespace app {

namespace {

// Accepts text only when the number readInt reads reaches the end of it: "640" passes, while
// "640px" leaves pos at 3 of 5 characters and is refused. Options, format sizes and frame tokens
// all go through here, so a change in what counts as a number reaches every one of them.
bool wholeInt(const std::string& text, int* value) {
    std::size_t pos = 0;
    return readInt(text, &pos, value) && pos == text.size();
}

// These two overloads let one generic lambda in parseCommandLine match a name in the list of sets
// as well as in the list of animations.
const std::string& nameOf(const std::pair<std::string, std::string>& set) { return set.first; }
const std::string& nameOf(const Animation& animation) { return animation.name; }

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char gives for bytes above 127 where it is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

namespace {

// Finds the next frame token at or after from: its start, length and digit count (0 for plain "%d").
bool findToken(const std::string& s, std::size_t from, std::size_t* start, std::size_t* length, int* digits) {
    // Two spellings count as tokens. A run of '#' is as wide as it is long, so "####" gives length
    // 4 and digits 4. "%0Nd" gives width N, so "%04d" is also length 4 and digits 4. A width
    // without its leading zero, as in "%4d", is no token and stays in the path as plain text.
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '#') {
            std::size_t j = i;
            while (j < s.size() && s[j] == '#') ++j;
            *start = i;
            *length = j - i;
            *digits = static_cast<int>(j - i);
            return true;
        }
        if (s[i] == '%') {
            std::size_t j = i + 1;
            int width = 0;
            if (j < s.size() && s[j] == '0') {
                ++j;
                const std::size_t widthStart = j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                // "%0d" has no width digits, and a width that wholeInt cannot take is no better.
                // Both are passed over as text, and the search goes on at the character after the
                // '%'.
                if (j == widthStart || !wholeInt(s.substr(widthStart, j - widthStart), &width)) continue;
            }
            if (j < s.size() && s[j] == 'd') {
                *start = i;
                *length = j + 1 - i;
                *digits = width;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool hasFrameToken(const std::string& path) {
    std::size_t start, length;
    int digits;
    return findToken(path, 0, &start, &length, &digits);
}

// Replaces every token of the path by the same frame, each at its own width. "a.####.exr" becomes
// "a.0012.exr" for frame 12 and "a.-005.exr" for frame -5; "%d" has width 0 and is never padded. A
// number wider than its token is written whole, and a path without a token comes back unchanged.
std::string expandFrameToken(const std::string& path, int frame) {
    std::string out;
    std::size_t from = 0, start, length;
    int digits;
    while (findToken(path, from, &start, &length, &digits)) {
        // As printf's "%0*d": the width counts the sign, and zeros go between the sign and the digits.
        const std::string magnitude = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
        // One place is given to the sign only when digits is above 0. Taking 1 from a width of 0
        // would wrap round to the largest size_t and ask for an enormous run of zeros.
        const std::size_t width = static_cast<std::size_t>(digits) - (frame < 0 && digits > 0 ? 1 : 0);
        out.append(path, from, start - from);
        if (frame < 0) out += '-';
        if (magnitude.size() < width) out.append(width - magnitude.size(), '0');
        out += magnitude;
        // The search resumes after the token in the pattern, not in the text produced, so what was
        // inserted is never scanned again.
        from = start + length;
    }
    out.append(path, from, std::string::npos);
    return out;
}

// Tells whether name is what pattern becomes for some frame. The frame is guessed from the digits
// standing in name where the first token is, and the guess is then proved by expanding the whole
// pattern with it. With start set, an expansion that merely begins with name is enough.
bool namesAFrame(const std::string& pattern, const std::string& name, bool start) {
    const auto fits = [&](const std::string& expanded) {
        return start ? expanded.size() >= name.size() && expanded.compare(0, name.size(), name) == 0 : expanded == name;
    };
    std::size_t token, length;
    int digits;
    if (!findToken(pattern, 0, &token, &length, &digits)) return fits(pattern);
    // Here name ends at or before the first token, so it holds no frame to read. It can only be
    // the beginning of a path, and only where start allows that.
    if (name.size() <= token) return start && pattern.compare(0, name.size(), name) == 0;
    if (name.compare(0, token, pattern, 0, token) != 0) return false;
    // The frame is read at the first token; every run of its digits is tried, since the text after a token
    // may start with a digit.
    std::size_t end = token;
    // The index is valid because name is longer than token at this point. A minus sign belongs to
    // the frame, since expandFrameToken writes it ahead of the padding.
    if (name[end] == '-') ++end;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    // Goes from the longest run of digits to the shortest. With pattern "f.%d1.exr" and name
    // "f.121.exr", the run 121 expands to "f.1211.exr" and fails, then 12 expands to "f.121.exr"
    // and matches.
    for (std::size_t stop = end; stop > token; --stop) {
        int frame = 0;
        // Expanding again checks what the digits alone cannot: the padding, the text after the
        // token and any further tokens. "a.12.exr" is refused for "a.####.exr", because frame 12
        // gives "a.0012.exr".
        if (wholeInt(name.substr(token, stop - token), &frame) && fits(expandFrameToken(pattern, frame))) return true;
    }
    return false;
}

namespace {

// A frame token wider than a file name can be long makes no file name; refused before it is expanded.
constexpr int kMaxTokenDigits = 255;

// Looks at every token, since a narrow one may be followed by a wide one. A path without tokens,
// the empty path included, passes. It must run before expandFrameToken sees the path, because the
// expansion allocates as many zeros as the token asks for.
bool tokensFit(const std::string& path) {
    std::size_t from = 0, start, length;
    int digits;
    while (findToken(path, from, &start, &length, &digits)) {
        if (digits > kMaxTokenDigits) return false;
        from = start + length;
    }
    return true;
}

}  // namespace

// Reads a plain decimal number and writes seconds only on success. std::from_chars takes no notice
// of the locale and skips no leading space, so " 60" is refused.
bool parseSeconds(const std::string& text, double* seconds, std::string* error) {
    constexpr double kYear = 365.0 * 24 * 3600;
    double value = 0;
    const char* end = text.data() + text.size();
    // The fixed format knows no exponent: "1e3" stops after the 1, next is then short of end, and
    // the text is refused.
    const auto [next, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // Written as !(value > 0) so that a NaN, which from_chars can read from "nan", is refused too:
    // each comparison with it is false. An infinity falls to the upper bound.
    if (text.empty() || ec != std::errc() || next != end || !(value > 0) || value > kYear) {
        *error =
            "--timeout takes a number of seconds above 0 and at most a year (such as 60 or 2.5), got '" + text + "'";
        return false;
    }
    *seconds = value;
    return true;
}

bool parseSetArgument(const std::string& text, std::pair<std::string, std::string>* set, std::string* error) {
    // The first '=' divides name from value, so a value may hold more of them: "a=b=c" sets a to
    // "b=c". An empty value, as in "a=", is accepted; an empty name is not.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        *error = "--set needs NAME=VALUE, got '" + text + "'";
        return false;
    }
    *set = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

std::string inputSlotName(int slot) { return slot == kMaskSlot ? "the mask" : "input " + std::to_string(slot); }

// Splits N=VALUE for --input and for the options that follow its numbering. With the option
// "--input", the word mask is taken as well and gives kMaskSlot; with another option name it is
// refused like any word that is not a number. The outputs are written only on success, and the
// value handed back is never empty, which callers use to tell a filled slot from a free one.
bool parseInputArgument(const std::string& text, int* input, std::string* path, std::string* error,
                        const char* option) {
    const std::size_t eq = text.find('=');
    const bool layer = std::string(option) != "--input";
    int n = -1;
    if (!layer && eq != std::string::npos && text.compare(0, eq, "mask") == 0) n = kMaskSlot;
    // The order of the tests matters. A missing '=' is caught before substr uses its position,
    // kMaskSlot skips the range check meant for numbers, and wholeInt fills n before n is compared
    // with 0 and 3.
    if (eq == std::string::npos || (n != kMaskSlot && (!wholeInt(text.substr(0, eq), &n) || n < 0 || n > 3)) ||
        eq + 1 == text.size()) {
        *error = layer ? std::string(option) + " needs N=NAME with N from 0 to 3, got '" + text + "'"
                       : "--input needs N=PATH with N from 0 to 3, or mask=PATH, got '" + text + "'";
        return false;
    }
    *input = n;
    *path = text.substr(eq + 1);
    return true;
}

// Takes WxH first and a standard name second. On success controlText holds the size rebuilt from
// its numbers or the name as given, and format the matching size.
bool parseFormat(const std::string& text, DD::Image::Format* format, std::string* controlText, std::string* error) {
    const std::size_t x = text.find('x');
    int w = 0, h = 0;
    // A name may contain an 'x' too. It falls through to the lookup below, because the text on
    // either side of the 'x' then fails to read as a whole number.
    if (x != std::string::npos && wholeInt(text.substr(0, x), &w) && wholeInt(text.substr(x + 1), &h)) {
        // Far beyond any GL texture limit; keeps w * h * 4 floats well inside size_t.
        constexpr int kMaxSide = 65536;
        if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
            *error = "bad format size '" + text + "' (width and height from 1 to 65536)";
            // Two whole numbers around an 'x' are taken as a size for good: one out of range ends
            // here and is not tried as a name.
            return false;
        }
        *format = DD::Image::Format(w, h);
        *controlText = std::to_string(w) + "x" + std::to_string(h);
        return true;
    }
    if (const DD::Image::Format* named = DD::Image::Format::find(text)) {
        *format = *named;
        *controlText = text;
        return true;
    }
    *error = "unknown format '" + text + "' (use WxH, e.g. 640x480, or a standard name such as HD_1080)";
    return false;
}

// Gives the type in its short lower-case spelling, so "A.TIFF" and "a.tif" both give "tif". Empty
// means that the type is not one of the four, and parseCommandLine refuses such an output.
std::string outputType(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/shots.v2/frame" has no extension,
    // although it contains a dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "exr" || ext == "png" || ext == "jpg" || ext == "tif") return ext;
    if (ext == "tiff") return "tif";
    if (ext == "jpeg") return "jpg";
    return {};
}

namespace {

// Every refusal of parseCommandLine is made here, so each has the same prefix and, unless told
// otherwise, exit code 2. The text ends without a line end because main adds one. Trailing line
// ends are cut off before printable sees the message.
ParseResult fail(std::string message, int exitCode = 2) {
    // Arguments are echoed in messages; a line end or a terminal's escape inside one must not split or redraw
    // the error's line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    ParseResult r;
    r.action = ParseResult::Action::Fail;
    r.text = msg::cli::kErrorPrefix + printable(message);
    r.exitCode = exitCode;
    return r;
}

// The help text of --threads states this limit in words of its own, so the two have to change
// together.
constexpr int kMaxThreads = 1024;

// CLI11's own words for a command line it cannot take, said plainly where they are not.
std::string parseErrorText(const CLI::ParseError& e) {
    // The kind of error is found by dynamic_cast, since the caller catches the common base class.
    // The rewording leans on the shape of CLI11's messages, shown beside each case; when a message
    // does not have that shape, CLI11's own text is returned instead.
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "--frames: 1 required LIST missing"
        const std::size_t colon = what.find(':');
        if (colon != std::string::npos && what.rfind("--", 0) == 0) return what.substr(0, colon) + " needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) && what.find("subcommand") != std::string::npos) {
        return "give a command: render or farm";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following argument(s) was/were not expected: WORD ..."
        const std::size_t colon = what.find(": ");
        const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
        // A leftover word that starts with '-' was meant as an option; any other is most likely a
        // value whose option is missing, so the advice differs.
        if (words.rfind("-", 0) == 0) return "unknown option '" + words + "'";
        return "unexpected '" + words + "': every value follows its option (--input 0=PATH, --output PATH, ...)";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
        // "--code excludes --shader"
        const std::size_t at = what.find(" excludes ");
        if (at != std::string::npos) {
            // The 10 is the length of " excludes " with both its spaces: "--code excludes
            // --shader" becomes "--code and --shader cannot be given together".
            return what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be given together";
        }
    }
    return what;
}

}  // namespace

// Declares the options, lets CLI11 parse them into local strings, then checks and converts these
// one group after another into RenderOptions. The first thing wrong ends it with a Fail result, so
// the order of the checks decides which error a user sees. Nothing is opened for --shader, --input
// or --output here; their paths are only taken as text. With outputOptional the caller may go
// without --output.
ParseResult parseCommandLine(int argc, const char* const argv[], bool outputOptional) {
    CLI::App app{"Renders a GLSL fragment shader through the Shaderwick node, frame by frame, to image files.",
                 msg::cli::kProgram};
    const std::string version = std::string(msg::cli::kProgram) + " " + SHADERWICK_VERSION;
    app.set_version_flag("--version", version);
    app.require_subcommand(1);

    CLI::App* render = app.add_subcommand("render", "Render frames of the node to image files");
    // Repeated on the subcommand because CLI11 does not, by default, hand an option met after a
    // subcommand back to the main program.
    render->set_version_flag("--version", version);
    // An option given twice takes its last value, as most programs do; --set and --input collect every one.
    render->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // The policy set above reaches only options added after it, so it has to stay ahead of the
    // add_option calls. The initial values here are the defaults used when an option is not given.
    std::string shader, code, formatText = "HD_1080", frames = "1", camera, pluginPath, profile, chunk, timeout;
    // Kept as text so that wholeInt and this program's own message judge it further down.
    std::string threads;
    std::vector<std::string> sets, animates, inputs, inputLayers;
    // --output and the file options are taken in the order given: each file option belongs to the --output
    // before it, or to all of them before the first.
    std::vector<std::string> outputs, dataTypes, compressions, channelSets, resizes;
    bool useInput0Format = false, quiet = false, skipExisting = false, listMissing = false;

    CLI::Option* shaderOpt = render->add_option("--shader", shader, "Shader file (sets the \"shader_file\" control)");
    CLI::Option* codeOpt = render->add_option(
        "--code", code, "Shader text (sets \"fragment_shader_code\"); use --code=TEXT when it starts with '-'");
    codeOpt->excludes(shaderOpt);
    // An option bound to a vector would otherwise go on taking the words that follow it. One value
    // per occurrence also keeps the n-th --set on the command line equal to sets[n], which the
    // loop over parse_order depends on.
    render->add_option("--set", sets, "NAME=VALUE: set a control by its saved name; repeatable, applied in order")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Kept to be compared with the pointers in parse_order, which is how each occurrence is
    // recognised later.
    CLI::Option* setOpt = render->get_option("--set");
    CLI::Option* animateOpt =
        render
            ->add_option("--animate", animates,
                         "NAME=KEYS: key a control over frames, KEYS as FRAME:VALUE pairs separated by ';' "
                         "(\"1001:0.5;1048:2\"), linear, or smooth with a last ';smooth'; repeatable")
            ->type_name("NAME=KEYS")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* profileOpt =
        render->add_option("--profile", profile, "Shader profile: auto, node or shadertoy (same as --set profile=NAME)")
            ->type_name("NAME");
    render
        ->add_option(
            "--format", formatText,
            "Output format: WxH (640x480) or a standard name (PC_Video, PAL, HD_720, HD_1080, UHD_4K, square_512, ...)")
        ->type_name("WxH|NAME");
    render->add_flag("--use-input0-format", useInput0Format, "Take the output format from input 0");
    render
        ->add_option("--input", inputs,
                     "N=PATH: image file on input N (0..3), or mask=PATH: the mask image; PATH may hold a frame token "
                     "(####, %04d)")
        ->type_name("N=PATH")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    render
        ->add_option(
            "--input-layer", inputLayers,
            "N=NAME: input N takes red, green, blue and alpha from NAME.R, NAME.G, NAME.B, NAME.A (any part of "
            "the file) instead of its unlayered channels")
        ->type_name("N=NAME")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    render
        ->add_option("--camera", camera,
                     "Camera on input 4 from a .chan file (frame tx ty tz rx ry rz [vfov], rotation order ZXY)")
        ->type_name("PATH");
    render
        ->add_option("--frames", frames,
                     "Frames: F, A-B or A-BxS (every S-th), or a comma-separated list of them rendered in the order "
                     "given, each frame once: 1-10,20,30-40x2 (default 1)")
        ->type_name("LIST");
    CLI::Option* chunkOpt =
        render
            ->add_option("--chunk", chunk,
                         "Render only the K-th of N chunks of the frames (K from 0), as a farm's task array hands "
                         "them out: --chunk \"$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT\"")
            ->type_name("K/N");
    // Gives the outputs and their file options exactly one value per occurrence, all kept. The
    // counters that later pair parse_order with these vectors are right only under that condition.
    const auto inOrder = [](CLI::Option* opt) {
        return opt->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    CLI::Option* outputOpt = inOrder(
        render
            ->add_option("--output", outputs,
                         "Output file: .exr, .png, .tif or .jpg; a frame token is replaced by the frame. Repeatable: "
                         "each frame renders once and is written to every output; the file options after an "
                         "--output (--data-type, --compression, --channels, --resize) are that output's own, those "
                         "before the first --output every output's")
            ->type_name("PATH"));
    bool listControls = false;
    render->add_flag("--list-controls", listControls,
                     "Print every control of the node with the shader set (type, value, label, range) and exit");
    CLI::Option* dataTypeOpt = inOrder(
        render
            ->add_option("--data-type", dataTypes,
                         "Pixel type of the output: .exr float (default) or half; .tif uint8, uint16 (default) or "
                         "float; .png uint8 (default) or uint16; .jpg uint8")
            ->type_name("TYPE"));
    CLI::Option* compressionOpt =
        inOrder(render
                    ->add_option("--compression", compressions,
                                 "EXR compression: none, rle, zips, zip (default), piz, pxr24, b44, b44a, dwaa or dwab")
                    ->type_name("NAME"));
    CLI::Option* channelsOpt = inOrder(
        render
            ->add_option("--channels", channelSets,
                         "rgba or rgb: the channels to write (default: those the node's output holds; .jpg rgb)")
            ->type_name("SET"));
    CLI::Option* resizeOpt = inOrder(
        render
            ->add_option("--resize", resizes,
                         "WxH, or a scale above 0 and at most 1: the output's display window resized to it "
                         "(OpenImageIO's resize and its default filter); the file then holds the display window "
                         "only")
            ->type_name("WxH|SCALE"));
    render->add_flag("--skip-existing", skipExisting,
                     "Leave frames alone whose output files are complete and made with this shader, controls, inputs "
                     "and camera; a frame missing from some outputs is written to those only (a restarted chunk "
                     "renders only what is missing)");
    render->add_flag("--list-missing", listMissing,
                     "Print the frames --skip-existing would render, with the reason, and exit: 0 when there are "
                     "none, 1 otherwise");
    render->add_option("--threads", threads, "Threads pulling rows, 1 to 1024 (default: one per core)")->type_name("N");
    CLI::Option* timeoutOpt =
        render->add_option("--timeout", timeout, "Seconds a frame may take, reading, building and writing included")
            ->type_name("SECONDS");
    render->add_flag("--quiet", quiet, "Keep the node's own lines off standard output");
    render
        ->add_option("--plugin-path", pluginPath,
                     "Folder holding Shaderwick.so, searched before SHADERWICK_PLUGIN_PATH and the installation's own")
        ->type_name("DIR");
    // CLI11 writes straight into the fields of this struct. Its defaults field must start out as
    // raw or nuke, or each run without --colorspace-defaults would be refused by the check below.
    ColourOptions colour;
    std::vector<std::string> inputSpaces;
    render
        ->add_option("--colorconfig", colour.config,
                     "OpenColorIO config (default: the OCIO environment variable's, then the one installed with "
                     "shaderwick)")
        ->type_name("PATH");
    render
        ->add_option("--input-colorspace", inputSpaces,
                     "N=NAME: the colour space of input N's files, converted to the working space on read")
        ->type_name("N=NAME")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    render
        ->add_option("--working-colorspace", colour.working,
                     "The colour space the shader sees (default: the config's scene_linear role)")
        ->type_name("NAME");
    render
        ->add_option("--output-colorspace", colour.output,
                     "The colour space of the output files, converted from the working space on write")
        ->type_name("NAME");
    render
        ->add_option("--colorspace-defaults", colour.defaults,
                     "raw (default: convert nothing a colour option does not name) or nuke (files not named: "
                     "8- and 16-bit files sRGB, float files linear)")
        ->type_name("raw|nuke");
    render->add_flag("--list-colorspaces", colour.list,
                     "Print the colour config in use, its spaces (family, aliases) and roles, and exit");
    render->footer(
        "Examples:\n"
        "  shaderwick render --shader examples/gradient.glsl --format 640x480 --output gradient.png\n"
        "  shaderwick render --shader examples/vignette.glsl --input 0=plate.####.exr --use-input0-format \\\n"
        "      --frames 1-24 --output out.####.exr\n"
        "  shaderwick render --shader examples/vignette.glsl --input 0=plate.####.exr --use-input0-format \\\n"
        "      --frames 1-24 --output master.####.exr --data-type half --compression piz \\\n"
        "      --output proxy.####.jpg --resize 0.5");

    // Listed here for --help; main hands "farm" to its own parser (app/farm.h) before this one runs.
    CLI::App* farm = app.add_subcommand("farm",
                                        "Hand a render to a render farm as a job array (see 'shaderwick farm "
                                        "--help')");
    // Leaves the words after "farm" unparsed, so the farm command's own options raise no
    // unknown-option error in this parser.
    farm->prefix_command();

    // CLI11 reports requests for help and version by throwing, with types derived from ParseError.
    // Their handlers must stay ahead of the general one, or asking for help would come out as an
    // error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        ParseResult r;
        r.action = ParseResult::Action::Print;
        // When a subcommand was named, CLI11 gives the help of that one, so "render --help" lists
        // the render options.
        r.text = app.help();
        return r;
    } catch (const CLI::CallForAllHelp&) {
        ParseResult r;
        r.action = ParseResult::Action::Print;
        r.text = app.help("", CLI::AppFormatMode::All);
        return r;
    } catch (const CLI::CallForVersion& e) {
        ParseResult r;
        r.action = ParseResult::Action::Print;
        // main prints this text as it is and only flushes, so the line end has to be added here.
        r.text = std::string(e.what()) + "\n";
        return r;
    } catch (const CLI::ParseError& e) {
        // CLI11 has a different exit code for each kind of error; all that are not 0 become 2, as
        // for the refusals made below.
        return fail(parseErrorText(e) + msg::cli::kUsageHint, e.get_exit_code() ? 2 : 0);
    }

    if (farm->parsed()) return fail("run 'shaderwick farm slurm ...' as a command of its own");
    // --output is needed for everything but a list of the controls.
    if (!listControls && !colour.list && !outputOptional && !*outputOpt)
        return fail("--output is required" + std::string(msg::cli::kUsageHint));

    ParseResult result;
    RenderOptions& o = result.options;
    std::string error;
    o.listControls = listControls;
    // Both fields are assigned only when their option was given; otherwise they stay as
    // RenderOptions makes them.
    if (*shaderOpt) o.shaderFile = shader;
    if (*codeOpt) o.code = code;
    // Applied before the --set list, so a --set profile=... there has the last word.
    if (*profileOpt) o.sets.emplace_back("profile", profile);
    // --set and --animate in the order given: of one name, the last given wins.
    std::size_t nextSet = 0, nextAnimate = 0;
    // parse_order holds one entry per occurrence, so the counters walk sets and animates in step
    // with it. For "--set a=1 --animate a=1:0;2:5 --set a=3", the first adds a set, the second
    // removes it and adds an animation, the third removes the animation and leaves only a=3.
    for (const CLI::Option* opt : render->parse_order()) {
        if (opt == setOpt && nextSet < sets.size()) {
            std::pair<std::string, std::string> set;
            if (!parseSetArgument(sets[nextSet++], &set, &error)) return fail(error);
            // Only animations are removed here. An earlier set of the same name stays in the list,
            // where the later one follows it and has the last word when they are applied in order.
            o.animations.erase(std::remove_if(o.animations.begin(), o.animations.end(),
                                              [&](const Animation& a) { return a.name == set.first; }),
                               o.animations.end());
            o.sets.push_back(set);
        } else if (opt == animateOpt && nextAnimate < animates.size()) {
            Animation animation;
            if (!parseAnimateArgument(animates[nextAnimate++], &animation, &error)) return fail(error);
            const auto named = [&](const auto& item) { return nameOf(item) == animation.name; };
            // An animation replaces whatever was given for the name before, in both lists, so one
            // name never has two animations. This covers the set that --profile added as well.
            o.sets.erase(std::remove_if(o.sets.begin(), o.sets.end(), named), o.sets.end());
            o.animations.erase(std::remove_if(o.animations.begin(), o.animations.end(), named), o.animations.end());
            o.animations.push_back(std::move(animation));
        }
    }
    // Runs with --use-input0-format too, so a bad --format is refused even when the size is to
    // come from the input.
    if (!parseFormat(formatText, &o.format, &o.formatText, &error)) return fail(error);
    o.useInput0Format = useInput0Format;
    for (const std::string& s : inputs) {
        int n = 0;
        std::string path;
        if (!parseInputArgument(s, &n, &path, &error)) return fail(error);
        // A slot that is not empty has been given already, since parseInputArgument lets no empty
        // path through.
        if (!o.inputs[n].empty()) return fail(inputSlotName(n) + " is given twice");
        o.inputs[n] = path;
    }
    // Must follow the loop over the inputs, because a layer is refused for an input that has no
    // file. The option's name is passed so that mask is not accepted and the error names the right
    // option.
    for (const std::string& s : inputLayers) {
        int n = 0;
        std::string layer;
        if (!parseInputArgument(s, &n, &layer, &error, "--input-layer")) return fail(error);
        if (!o.inputLayers[n].empty()) return fail("the layer of input " + std::to_string(n) + " is given twice");
        if (o.inputs[n].empty()) return fail("--input-layer " + s + ": input " + std::to_string(n) + " has no --input");
        o.inputLayers[n] = layer;
    }
    // Covers the mask's slot too; slots not given are empty and pass.
    for (const std::string& path : o.inputs) {
        if (!tokensFit(path)) {
            return fail("the frame token of '" + path + "' is wider than " + std::to_string(kMaxTokenDigits) +
                        " digits");
        }
    }
    if (colour.defaults != "raw" && colour.defaults != "nuke") {
        return fail("--colorspace-defaults takes raw or nuke, got '" + colour.defaults + "'");
    }
    for (const std::string& s : inputSpaces) {
        int n = 0;
        std::string name;
        // Called without an option name, so it accepts mask, which the next check refuses with its
        // reason. Its error would speak of --input and is therefore replaced.
        if (!parseInputArgument(s, &n, &name, &error)) {
            return fail("--input-colorspace needs N=NAME with N from 0 to 3, got '" + s + "'");
        }
        // The mask is a matte: its values are coverage, never colour.
        if (n == kMaskSlot) return fail("--input-colorspace " + s + ": the mask is a matte and is never converted");
        if (!colour.inputs[n].empty())
            return fail("the colour space of input " + std::to_string(n) + " is given twice");
        // A listing of the colour spaces reads no input, so a space may then be named for an input
        // that is not there.
        if (o.inputs[n].empty() && !colour.list) {
            return fail("--input-colorspace " + s + ": input " + std::to_string(n) + " is not given (--input " +
                        std::to_string(n) + "=PATH)");
        }
        colour.inputs[n] = name;
    }
    o.colour = colour;
    // Returns before the camera, frames, outputs, threads and timeout are looked at: those fields
    // keep their defaults, and a mistake in them goes unreported. The action is Render all the
    // same, with the list flag in colour saying what is wanted.
    if (colour.list) {
        result.action = ParseResult::Action::Render;
        return result;
    }
    o.cameraFile = camera;
    if (!FrameList::parse(frames, &o.frames, &error)) return fail(error);
    if (*chunkOpt) {
        Chunk c;
        if (!parseChunk(chunk, &c, &error)) return fail(error);
        // The chunk is only stored. o.frames stays the full list, so the checks below count all
        // frames, even when the chunk would hold a single one.
        o.chunk = c;
    }
    // The file options of each --output: its own, else those given before the first --output.
    struct FileOptions {
        // An option that was not given has to differ from one that was, because only the former
        // falls back to the value for every output.
        std::optional<std::string> dataType, compression, channels, resize;
    };
    FileOptions everyOutput;
    std::vector<FileOptions> ownOptions;
    {
        std::size_t nextOutput = 0, nextDataType = 0, nextCompression = 0, nextChannels = 0, nextResize = 0;
        const auto take = [](const std::vector<std::string>& values, std::size_t* next,
                             std::optional<std::string>* to) {
            if (*next < values.size()) *to = values[(*next)++];
        };
        // For "--data-type half --output a.exr --output b.tif --data-type uint8", half goes to
        // everyOutput, a.exr gets an empty entry and b.tif gets uint8, so a.exr is later written
        // as half. An option repeated for one output keeps its last value.
        for (const CLI::Option* opt : render->parse_order()) {
            // Chosen afresh for every entry, since emplace_back below may move the elements and
            // leave an older reference dangling.
            FileOptions& to = ownOptions.empty() ? everyOutput : ownOptions.back();
            if (opt == outputOpt && nextOutput < outputs.size()) {
                ++nextOutput;
                // One entry per --output, in the same order, so that ownOptions[i] belongs to
                // outputs[i] in the loop below.
                ownOptions.emplace_back();
            } else if (opt == dataTypeOpt) {
                take(dataTypes, &nextDataType, &to.dataType);
            } else if (opt == compressionOpt) {
                take(compressions, &nextCompression, &to.compression);
            } else if (opt == channelsOpt) {
                take(channelSets, &nextChannels, &to.channels);
            } else if (opt == resizeOpt) {
                take(resizes, &nextResize, &to.resize);
            }
        }
    }
    const std::string output = outputs.empty() ? std::string() : outputs.front();
    o.output = output;
    // Returns before the outputs are checked and leaves o.outputs empty. Quiet and the plugin path
    // are set here because the assignments at the end are not reached.
    if (listControls) {
        o.quiet = quiet;
        o.pluginPath = pluginPath;
        result.action = ParseResult::Action::Render;
        return result;
    }
    // A view without --output writes nothing.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& path = outputs[i];
        // Comes before outputsDistinct, which expands the tokens of every path that gets through
        // this loop.
        if (!tokensFit(path)) {
            return fail("the frame token of '" + path + "' is wider than " + std::to_string(kMaxTokenDigits) +
                        " digits");
        }
        if (outputType(path).empty()) {
            return fail("cannot tell the output type of '" + path + "' (use .exr, .png, .tif or .jpg)");
        }
        // Without a token all frames would be written to one and the same file.
        if (o.frames.size() > 1 && !hasFrameToken(path)) {
            return fail("--output '" + path + "' needs a frame token (#### or %04d) to render several frames");
        }
        // With several outputs an option that does not fit one of them names it; a lone output's errors read as
        // they always have.
        const std::string which = outputs.size() > 1 ? "--output '" + path + "': " : "";
        const FileOptions& own = ownOptions[i];
        const auto pick = [&](const std::optional<std::string> FileOptions::*option) {
            const std::optional<std::string>& value = own.*option ? own.*option : everyOutput.*option;
            return value ? *value : std::string();
        };
        OutputTarget target;
        target.path = path;
        target.settings.dataType = pick(&FileOptions::dataType);
        target.settings.compression = pick(&FileOptions::compression);
        target.settings.channels = pick(&FileOptions::channels);
        // The type is known to be one of the four by now. The settings are passed as the user gave
        // them, with an empty string for each option not given, and are completed or refused in
        // place.
        if (!resolveOutputSettings(outputType(path), &target.settings, &error)) return fail(which + error);
        const std::string resize = pick(&FileOptions::resize);
        if (!resize.empty() && !parseResize(resize, &target.resize, &error)) return fail(which + error);
        o.outputs.push_back(std::move(target));
    }
    // Repeats the first output's settings, as o.output does its path.
    if (!o.outputs.empty()) o.outputSettings = o.outputs.front().settings;
    // The ends of the list catch outputs named alike; a frame between them that two outputs would share (their
    // tokens padded differently) is refused when it comes.
    if (!o.frames.empty() &&
        (!outputsDistinct(o.outputs, o.frames.front(), &error) || !outputsDistinct(o.outputs, o.frames.back(), &error)))
        return fail(error);
    o.skipExisting = skipExisting;
    o.listMissing = listMissing;
    // wholeInt comes first so that o.threads holds the number when the range is tested. Without
    // --threads the field keeps its default.
    if (!threads.empty() && (!wholeInt(threads, &o.threads) || o.threads < 1 || o.threads > kMaxThreads)) {
        return fail("--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) + ", got '" + threads +
                    "'");
    }
    if (*timeoutOpt && !parseSeconds(timeout, &o.timeout, &error)) return fail(error);
    o.quiet = quiet;
    o.pluginPath = pluginPath;
    result.action = ParseResult::Action::Render;
    return result;
}

namespace {

// A path as the file system would take it, without touching any file: absolute, "." and ".." resolved by name.
std::string normalPath(const std::string& path) {
    // The error_code overload does not throw. Should the current folder be unavailable, the path
    // is compared as written.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

// Compares each pair of outputs once, at a single frame. "a.#.exr" and "a.##.exr" differ at frame
// 5, as "a.5.exr" and "a.05.exr", but are both "a.12.exr" at frame 12, so a pass for one frame
// says nothing about another. No outputs, or just one, are distinct.
bool outputsDistinct(const std::vector<OutputTarget>& outputs, int frame, std::string* error) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const std::string& a = outputs[i].path;
            const std::string& b = outputs[j].path;
            const std::string file = expandFrameToken(a, frame);
            // Normalised paths are compared, so "./a.exr" and "a.exr" count as the same file; the
            // message shows the expanded path as the user wrote it.
            if (normalPath(file) != normalPath(expandFrameToken(b, frame))) continue;
            // The frame is named only when a token is involved; two paths without one clash at any
            // frame.
            const bool tokens = hasFrameToken(a) || hasFrameToken(b);
            *error = "--output '" + a + "' and --output '" + b + "' name the same file '" + file + "'" +
                     (tokens ? " for frame " + std::to_string(frame) : "");
            return false;
        }
    }
    return true;
}
}  // namespace app
