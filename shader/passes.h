// Programs of passes: Shadertoy's Buffers A to D, Common and Image, read from Shadertoy's JSON. Plain data and
// text; no OpenGL.
#pragma once

#include <array>
#include <string>
#include <vector>

enum class PassType { Image, Buffer };

// What an iChannelN of a pass reads.
enum class ChannelSource {
    None,      // nothing: a texture without an image
    Buffer,    // a buffer's last completed render
    Texture,   // one of the node's image inputs 0 to 3
    Keyboard,  // 256 x 3 zeros: no key pressed
};

enum class SamplerFilter { Nearest, Linear, Mipmap };
enum class SamplerWrap { Clamp, Repeat, Mirror };

// The item names of the "filterN" and "wrapN" controls, in the order of the enumerations, ended by a null.
inline constexpr const char* kFilterNames[] = {"nearest", "linear", "mipmap", nullptr};
inline constexpr const char* kWrapNames[] = {"clamp", "repeat", "mirror", nullptr};

// How a channel is sampled; Shadertoy's defaults.
struct ChannelSampler {
    SamplerFilter filter = SamplerFilter::Linear;
    SamplerWrap wrap = SamplerWrap::Clamp;
    bool vflip = true;  // the node's input as it is (row 0 at the bottom); false flips it

    bool operator==(const ChannelSampler& o) const { return filter == o.filter && wrap == o.wrap && vflip == o.vflip; }
};

struct PassChannel {
    ChannelSource source = ChannelSource::None;
    int index = -1;  // the buffer (0 to 3 for A to D) or the node's input (0 to 3)
    ChannelSampler sampler;
};

struct Pass {
    PassType type = PassType::Image;
    int buffer = -1;   // 0 to 3 for Buffers A to D; -1 for the Image pass
    std::string name;  // as errors name it: "Image", "Buffer A", ...
    std::string code;
    std::string file;  // the file the code was read from (as opened); empty when the JSON holds the code
    std::array<PassChannel, 4> channels;
};

struct PassProgram {
    std::vector<Pass> passes;  // the buffer passes in the order of the JSON's array, then the Image pass
    std::string common;        // the Common passes' code, joined
    std::string commonFile;    // the file of the one Common pass, when its code was read from one
    // The file of the program each node input stands for: node input k is textures[k].
    std::vector<std::string> textures;
    std::array<bool, 4> buffersUsed{};      // rendered or read by some pass
    std::array<bool, 4> buffersMipmaped{};  // read with "mipmap" by some pass
};

struct ProgramRead {
    PassProgram program;
    std::string error;  // "" when the program was read
};

// True when `text` is to be read as a program: its first character other than white space (after a byte-order
// mark) is '{' or '[', which no GLSL text starts with.
// Context: none. Threads: any.
bool isProgramText(const std::string& text);

// Reads Shadertoy's JSON in the API's shape ({"Shader": {"ver", "info", "renderpass"}}) or the site's (the
// object {"ver", "info", "renderpass"}, alone or as the one element of a list). A pass with "filename" instead
// of "code" has its code read from that file, relative to `folder` ("" for the working folder). On failure the
// error is one line naming the pass and channel where there is one.
// Context: none. Threads: any.
ProgramRead readProgram(const std::string& text, const std::string& folder);

// "Buffer A" to "Buffer D".
std::string bufferName(int buffer);

// What a pass is compiled from: the Common code, then the pass's own.
struct PassSource {
    std::string text;
    int commonLines = 0;  // lines 1 to commonLines of text are the Common code
};

PassSource passSource(const PassProgram& program, const Pass& pass);

// Line `line` of a pass source (as from passSource) in the words of a report: "Buffer A: line 7", or
// "Common: line 3" for a line of the Common code.
std::string passLineName(const Pass& pass, int commonLines, int line);

// A text that changes with every part of the program that changes what it renders.
std::string programKey(const PassProgram& program);
