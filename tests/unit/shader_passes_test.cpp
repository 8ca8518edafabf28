// Reading Shadertoy's JSON into a program of passes: both shapes, the order and binding rules, pass files, the
// errors, and the pass sources with their line names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "shader/passes.h"

namespace {

// One program in the API's shape: Buffer B (reading A and itself), Buffer A (reading B), Common and Image
// (reading A with nearest/repeat, a texture twice, the keyboard and another texture).
const char* kApiProgram = R"({"Shader": {"ver": "0.1", "info": {"name": "two"}, "renderpass": [
  {"type": "buffer", "name": "Buf B", "code": "// b\n",
   "inputs": [{"id": 257, "ctype": "buffer", "channel": 1}, {"id": 258, "ctype": "buffer", "channel": 0}],
   "outputs": [{"id": 258, "channel": 0}]},
  {"type": "common", "name": "Common", "code": "#define K 2\n"},
  {"type": "buffer", "name": "Buffer A", "code": "// a\n",
   "inputs": [{"id": 258, "ctype": "buffer", "channel": 0, "sampler": {"filter": "mipmap"}}],
   "outputs": [{"id": 257, "channel": 0}]},
  {"type": "image", "name": "Image", "code": "// image\n",
   "inputs": [{"id": 257, "ctype": "buffer", "channel": 3,
               "sampler": {"filter": "nearest", "wrap": "repeat", "vflip": "true"}},
              {"id": 9, "ctype": "texture", "channel": 1, "src": "/media/a/rock.jpg",
               "sampler": {"vflip": "false"}},
              {"id": 33, "ctype": "keyboard", "channel": 2},
              {"id": 10, "ctype": "texture", "channel": 0, "src": "/media/a/noise.png"}],
   "outputs": [{"id": 37, "channel": 0}]}]}})";

// The same program as the site saves it: string ids, "type" and "filepath", slashes escaped.
const char* kSiteProgram = R"([{"ver": "0.1", "info": {"name": "two"}, "renderpass": [
  {"type": "buffer", "name": "Buf B", "code": "// b\n",
   "inputs": [{"id": "4dXGR8", "type": "buffer", "channel": 1}, {"id": "XsXGR8", "type": "buffer", "channel": 0}],
   "outputs": [{"id": "XsXGR8", "channel": 0}]},
  {"type": "common", "name": "Common", "code": "#define K 2\n"},
  {"type": "buffer", "name": "Buffer A", "code": "// a\n",
   "inputs": [{"id": "XsXGR8", "type": "buffer", "channel": 0, "sampler": {"filter": "mipmap"}}],
   "outputs": [{"id": "4dXGR8", "channel": 0}]},
  {"type": "image", "name": "Image", "code": "// image\n",
   "inputs": [{"id": "4dXGR8", "type": "buffer", "channel": 3,
               "sampler": {"filter": "nearest", "wrap": "repeat", "vflip": "true"}},
              {"id": "Xdf3zn", "type": "texture", "channel": 1, "filepath": "\/media\/a\/rock.jpg",
               "sampler": {"vflip": "false"}},
              {"id": "4dXGRr", "type": "keyboard", "channel": 2},
              {"id": "XdX3zn", "type": "texture", "channel": 0, "filepath": "\/media\/a\/noise.png"}],
   "outputs": [{"id": "4dfGRr", "channel": 0}]}]}])";

// Bytes that may stand before the deciding character are a byte-order mark and white space, as the
// second case shows with a mark, a space and a newline before "[". A brace later in the text does
// not count: "// {" starts with a slash and is taken for GLSL, and so is an empty text.
TEST(ProgramText, JsonIsToldFromGlslByItsFirstCharacter) {
    EXPECT_TRUE(isProgramText("{\"Shader\": {}}"));
    EXPECT_TRUE(isProgramText("\xEF\xBB\xBF \n [ {} ]"));
    EXPECT_FALSE(isProgramText("void main() {}"));
    EXPECT_FALSE(isProgramText("// {\n"));
    EXPECT_FALSE(isProgramText(""));
}

// The API numbers its buffers (257 for A, 258 for B) while the site uses strings ("4dXGR8" and
// "XsXGR8"), and field names differ too ("ctype" and "type", "src" and "filepath"). Running one
// set of expectations over three texts holds the reader to one result for all of them.
TEST(ProgramRead, BothShapesGiveTheSameProgram) {
    std::string siteAlone = kSiteProgram;
    // Cutting one character from each end works because kSiteProgram starts with "[" and ends with
    // "]" directly. White space added outside the brackets of that literal would leave invalid
    // JSON here.
    siteAlone = siteAlone.substr(1, siteAlone.size() - 2);  // the object without its list
    for (const char* text : {kApiProgram, kSiteProgram, siteAlone.c_str()}) {
        SCOPED_TRACE(text);
        const ProgramRead read = readProgram(text, "");
        // A failed read has to stop the test here, since the lines below index into passes and
        // would run out of bounds.
        ASSERT_EQ(read.error, "");
        const PassProgram& p = read.program;
        // The array holds four entries but three become passes: the Common entry goes to p.common
        // and takes no place in the list.
        ASSERT_EQ(p.passes.size(), 3u);
        // Buffers in the order of the array, whatever their names; then Image.
        EXPECT_EQ(p.passes[0].name, "Buffer B");
        // The letter comes from the output id, not from the "name" field: 258 gives buffer 1, and
        // the JSON's "Buf B" is replaced by "Buffer B".
        EXPECT_EQ(p.passes[0].buffer, 1);
        EXPECT_EQ(p.passes[1].name, "Buffer A");
        EXPECT_EQ(p.passes[1].buffer, 0);
        EXPECT_EQ(p.passes[2].name, "Image");
        EXPECT_EQ(p.passes[2].type, PassType::Image);
        EXPECT_EQ(p.common, "#define K 2\n");

        // The "channel" field picks the slot, not the place in "inputs". Buffer B lists channel 1
        // first, yet slot 0 holds its read of itself (id 258, index 1) and slot 1 its read of
        // Buffer A (id 257, index 0).
        EXPECT_EQ(p.passes[0].channels[0].source, ChannelSource::Buffer);
        EXPECT_EQ(p.passes[0].channels[0].index, 1);
        EXPECT_EQ(p.passes[0].channels[1].index, 0);
        EXPECT_EQ(p.passes[0].channels[2].source, ChannelSource::None);
        EXPECT_EQ(p.passes[1].channels[0].sampler.filter, SamplerFilter::Mipmap);

        const Pass& image = p.passes[2];
        // Textures are numbered by first appearance: channel 0 before channel 1 within a pass.
        EXPECT_EQ(p.textures, (std::vector<std::string>{"/media/a/noise.png", "/media/a/rock.jpg"}));
        // For a texture, index points into p.textures. The JSON lists rock.jpg first, but
        // noise.png sits on channel 0 and so gets 0, leaving 1 for rock.jpg.
        EXPECT_EQ(image.channels[0].source, ChannelSource::Texture);
        EXPECT_EQ(image.channels[0].index, 0);
        EXPECT_EQ(image.channels[1].index, 1);
        // The JSON holds the string "false", not a boolean, so the reader has to compare text:
        // taking any non-empty string as true would fail here.
        EXPECT_FALSE(image.channels[1].sampler.vflip);
        EXPECT_EQ(image.channels[2].source, ChannelSource::Keyboard);
        EXPECT_EQ(image.channels[3].sampler, (ChannelSampler{SamplerFilter::Nearest, SamplerWrap::Repeat, true}));
        // Missing fields take Shadertoy's defaults.
        EXPECT_EQ(image.channels[0].sampler, ChannelSampler{});

        EXPECT_EQ(p.buffersUsed, (std::array<bool, 4>{true, true, false, false}));
        // The flag belongs to the buffer being read, not to the pass that reads it: Buffer A
        // samples Buffer B with "mipmap", so entry 1 is set and entry 0 is not.
        EXPECT_EQ(p.buffersMipmaped, (std::array<bool, 4>{false, true, false, false}));
        // The key must depend on the program's content alone. Id style, the enclosing list or
        // escaped slashes must not change it.
        EXPECT_EQ(programKey(p), programKey(readProgram(kApiProgram, "").program));
    }
}

// The buffer pass comes first and gives a.png (channel 0) and then b.png (channel 2). Image
// repeats b.png, which keeps its number 1, and adds c.png as 2.
TEST(ProgramRead, TexturesAreCountedOnceAcrossPasses) {
    const std::string text = R"({"Shader": {"renderpass": [
      {"type": "buffer", "code": "", "outputs": [{"id": 257}],
       "inputs": [{"ctype": "texture", "channel": 2, "src": "b.png"}, {"ctype": "texture", "channel": 0, "src": "a.png"}]},
      {"type": "image", "code": "",
       "inputs": [{"ctype": "texture", "channel": 0, "src": "b.png"}, {"ctype": "texture", "channel": 1, "src": "c.png"}]}]}})";
    const ProgramRead read = readProgram(text, "");
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.program.textures, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    // The index counts through the whole program's list. Numbering within each pass would give 0
    // here, as b.png is the first texture Image reads.
    EXPECT_EQ(read.program.passes[1].channels[0].index, 1);
}

TEST(ProgramRead, PassCodeFromAFileBesideTheJson) {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/sw_passes_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/image.glsl";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before readProgram opens it.
    std::ofstream(path) << "void mainImage(out vec4 o, in vec2 p) { o = vec4(1.0); }\n";
    const std::string text =
        R"({"renderpass": [{"type": "image", "filename": "image.glsl"}, {"type": "common", "filename": "no.glsl"}]})";
    ProgramRead read = readProgram(R"({"renderpass": [{"type": "image", "filename": "image.glsl"}]})", folder);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.program.passes[0].code, "void mainImage(out vec4 o, in vec2 p) { o = vec4(1.0); }\n");
    read = readProgram(text, folder);
    // The entry has no "name", so the message calls it by its type. It also gives the path joined
    // from the folder and "filename", which shows where the reader looked. The readable Image pass
    // does not save the program: one unreadable file fails the whole read.
    EXPECT_EQ(read.error, "Common: cannot read '" + std::string(folder) + "/no.glsl'");
    // rmdir removes empty folders only, so the file has to go first.
    std::remove(path.c_str());
    rmdir(folder);
}

// Messages are compared whole, so a change of wording in the reader has to be made here too. A
// pass without a "name" goes by its type, as in "Image", and a buffer whose letter cannot be found
// becomes "a buffer pass".
TEST(ProgramRead, ErrorsAreOneLineNamingThePassAndChannel) {
    // Wraps the inputs in a program that is otherwise valid, so the input under test is the one
    // thing that can cause the error.
    const auto image = [](const std::string& inputs) {
        return R"({"Shader": {"renderpass": [{"type": "image", "code": "", "inputs": [)" + inputs + "]}]}}";
    };
    // Builds a program over the limit although no pass is: Image reads t0 to t3 and Buffer A reads
    // t4, so textures are counted over all passes. Image's channel 0 is given twice, to t0 and to
    // Buffer A, and the expected count of five still includes t0.
    std::string five = R"({"Shader": {"renderpass": [{"type": "image", "code": "", "inputs": [)";
    // Each turn leaves a trailing comma, which the buffer input appended after the loop needs in
    // front of it.
    for (int k = 0; k < 4; ++k)
        five +=
            R"({"ctype": "texture", "channel": )" + std::to_string(k) + R"(, "src": "t)" + std::to_string(k) + R"("},)";
    five += R"({"ctype": "buffer", "channel": 0, "id": 257}]}, {"type": "buffer", "code": "", "outputs": [{"id": 257}],
      "inputs": [{"ctype": "texture", "channel": 0, "src": "t4"}]}]}})";
    // The case with two Buffer A passes gives one the string id "4dXGR8" and the other the number
    // 257. Both id styles must lead to the same buffer, even when mixed in one program, for the
    // clash to be noticed.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{not json", "not a Shadertoy program: the text is not valid JSON"},
        {R"({"shader": 1})",
         "not a Shadertoy program: expected {\"Shader\": {...}}, or a shader object with "
         "\"renderpass\" (alone or as the one element of a list)"},
        {R"([{"renderpass": []}, {"renderpass": []}])",
         "not a Shadertoy program: expected {\"Shader\": {...}}, or a shader object with \"renderpass\" (alone or as "
         "the one element of a list)"},
        {R"({"renderpass": {}})", "not a Shadertoy program: \"renderpass\" is not a list of passes"},
        {R"({"renderpass": [{"type": "buffer", "code": ""}]})",
         "a buffer pass: its output is not one of Buffers A to D"},
        {R"({"renderpass": [{"type": "cubemap", "name": "Cube A", "code": ""}]})",
         "Cube A: passes of type \"cubemap\" are not supported (only image, buffer and common)"},
        {R"({"renderpass": [{"type": "sound", "name": "Sound", "code": ""}]})",
         "Sound: passes of type \"sound\" are not supported (only image, buffer and common)"},
        {image(R"({"ctype": "webcam", "channel": 2})"),
         "Image: channel 2: webcam inputs are not supported (only buffer, texture and keyboard)"},
        {image(R"({"ctype": "cubemap", "channel": 0})"),
         "Image: channel 0: cubemap inputs are not supported (only buffer, texture and keyboard)"},
        {image(R"({"ctype": "buffer", "channel": 1, "id": 300})"),
         "Image: channel 1: the buffer it reads is not one of Buffers A to D"},
        {image(R"({"ctype": "buffer", "channel": 4, "id": 257})"), "Image: an input's channel is not 0 to 3"},
        {image(R"({"ctype": "texture", "channel": 0, "sampler": {"filter": "cubic"}})"),
         "Image: channel 0: unknown filter \"cubic\" (nearest, linear or mipmap)"},
        {R"({"renderpass": [{"type": "image"}]})", "Image: no \"code\" and no \"filename\""},
        {R"({"renderpass": [{"type": "common", "code": ""}]})", "the program has no Image pass"},
        {R"({"renderpass": [{"type": "image", "code": ""}, {"type": "image", "code": ""}]})",
         "the program has more than one Image pass"},
        {R"({"renderpass": [{"type": "buffer", "code": "", "outputs": [{"id": "4dXGR8"}]},
             {"type": "buffer", "code": "", "outputs": [{"id": 257}]}, {"type": "image", "code": ""}]})",
         "two passes render Buffer A"},
        {five, "the program reads 5 textures; the node has four image inputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgramRead read = readProgram(c.text, "");
        EXPECT_EQ(read.error, c.error);
    }
}

TEST(PassSource, CommonComesFirstAndLinesAreNamedByTheirPass) {
    PassProgram program;
    // The common code has no newline at its end on purpose. The expected text below has one added,
    // without which "line one" would run on from the closing brace.
    program.common = "#define A 1\nfloat f() { return 1.0; }";
    Pass pass;
    pass.type = PassType::Buffer;
    pass.buffer = 2;
    pass.name = "Buffer C";
    pass.code = "line one\nline two\n";
    const PassSource source = passSource(program, pass);
    EXPECT_EQ(source.text, "#define A 1\nfloat f() { return 1.0; }\nline one\nline two\n");
    EXPECT_EQ(source.commonLines, 2);
    EXPECT_EQ(passLineName(pass, source.commonLines, 2), "Common: line 2");
    EXPECT_EQ(passLineName(pass, source.commonLines, 4), "Buffer C: line 2");

    // With no common code nothing is put in front, not even the joining newline, so the pass's
    // text and line numbers stay as they are.
    program.common.clear();
    const PassSource alone = passSource(program, pass);
    EXPECT_EQ(alone.text, pass.code);
    EXPECT_EQ(passLineName(pass, alone.commonLines, 1), "Buffer C: line 1");
}

}  // namespace
