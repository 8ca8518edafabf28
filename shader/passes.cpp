// Reading Shadertoy's JSON into a program of passes; see passes.h.
#include "shader/passes.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shader/source_clean.h"

using nlohmann::json;

namespace {

// Output and input ids of the buffers, as the API gives them and as the site saves them.
constexpr int kBufferNumbers[4] = {257, 258, 259, 260};
// The position in this list and in the number list is the buffer's index, 0 to 3, so both lists
// must keep the same order.
constexpr const char* kBufferKeys[4] = {"4dXGR8", "XsXGR8", "4sXGR8", "XdfGR8"};
constexpr int kKeyboardNumber = 33;
constexpr const char* kKeyboardKey = "4dXGRr";

// The buffer an id names, or -1.
int bufferOfId(const json& id) {
    // Each type test comes before its get, which throws on a mismatched type such as a string read
    // as a number. An id of any other type, null included, falls through to -1.
    for (int b = 0; b < 4; ++b) {
        if (id.is_number_integer() && id.get<long long>() == kBufferNumbers[b]) return b;
        if (id.is_string() && id.get<std::string>() == kBufferKeys[b]) return b;
    }
    return -1;
}

// A missing key and a value that is not a string both give "", so callers cannot tell these from
// an empty string in the document.
std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Carries the message of a rejected program out of the nested readers; readProgram turns it into
// the result's error.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Settings that are absent, or not strings for filter and wrap, leave the sampler's defaults; an
// unknown word rejects the whole program, with `where` naming the pass and channel.
ChannelSampler readSampler(const json& input, const std::string& where) {
    ChannelSampler sampler;
    const auto it = input.find("sampler");
    if (it == input.end() || !it->is_object()) return sampler;
    const std::string filter = text(*it, "filter");
    if (filter == "nearest")
        sampler.filter = SamplerFilter::Nearest;
    else if (filter == "mipmap")
        sampler.filter = SamplerFilter::Mipmap;
    else if (!filter.empty() && filter != "linear")
        fail(where + ": unknown filter \"" + filter + "\" (nearest, linear or mipmap)");
    const std::string wrap = text(*it, "wrap");
    if (wrap == "repeat")
        sampler.wrap = SamplerWrap::Repeat;
    else if (wrap == "mirror")
        sampler.wrap = SamplerWrap::Mirror;
    else if (!wrap.empty() && wrap != "clamp")
        fail(where + ": unknown wrap \"" + wrap + "\" (clamp or repeat)");
    // Accepts a JSON boolean or a string. Every string but exactly "false" counts as true, even an
    // empty one.
    const auto vflip = it->find("vflip");
    if (vflip != it->end()) {
        if (vflip->is_boolean())
            sampler.vflip = vflip->get<bool>();
        else if (vflip->is_string())
            sampler.vflip = vflip->get<std::string>() != "false";
    }
    return sampler;
}

// With folder "demo", "a.glsl" becomes "demo/a.glsl", while "/x/a.glsl" stays as it is. An empty
// folder leaves the name relative to the process's working directory.
std::string passFilePath(const std::string& folder, const std::string& name) {
    return folder.empty() || (!name.empty() && name[0] == '/') ? name : folder + "/" + name;
}

std::string readPassFile(const std::string& path, const std::string& pass) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(pass + ": cannot read '" + path + "'");
    std::ostringstream content;
    // An empty file sets the fail bit of `content` here, but str() still returns "", so it reads
    // as empty code and not as a failure.
    content << in.rdbuf();
    return content.str();
}

// The object holding "renderpass", in either shape.
const json& shaderObject(const json& document) {
    // The contains test must come first, as [] on a const json object requires the key to exist.
    // The result refers into `document`, which has to outlive it.
    if (document.is_object() && document.contains("Shader") && document["Shader"].is_object())
        return document["Shader"];
    if (document.is_array() && document.size() == 1 && document[0].is_object()) return document[0];
    if (document.is_object() && document.contains("renderpass")) return document;
    fail(
        "not a Shadertoy program: expected {\"Shader\": {...}}, or a shader object with \"renderpass\" "
        "(alone or as the one element of a list)");
}

// Sorts the passes by type while reading them, then checks the program as a whole and puts it
// together. The first problem found leaves through fail, so a returned program has passed every
// check here.
PassProgram read(const json& document, const std::string& folder) {
    const json& shader = shaderObject(document);
    const auto passes = shader.find("renderpass");
    if (passes == shader.end() || !passes->is_array())
        fail("not a Shadertoy program: \"renderpass\" is not a list of passes");

    PassProgram program;
    std::vector<Pass> buffers;
    std::vector<Pass> images;
    std::vector<std::string> commons, commonFiles;
    for (const json& entry : *passes) {
        if (!entry.is_object()) fail("not a Shadertoy program: a pass is not an object");
        const std::string type = text(entry, "type");
        // Only used to word errors; the pass's own name is made from its type and buffer.
        const std::string given = text(entry, "name");
        Pass pass;
        if (type == "image") {
            pass.type = PassType::Image;
            pass.name = "Image";
        } else if (type == "buffer") {
            pass.type = PassType::Buffer;
            const auto outputs = entry.find("outputs");
            if (outputs != entry.end() && outputs->is_array() && !outputs->empty() && (*outputs)[0].is_object() &&
                (*outputs)[0].contains("id"))
                pass.buffer = bufferOfId((*outputs)[0]["id"]);
            // Must precede bufferName, which turns the index into a letter without checking its
            // range.
            if (pass.buffer < 0)
                fail((given.empty() ? "a buffer pass" : given) + ": its output is not one of Buffers A to D");
            pass.name = bufferName(pass.buffer);
        } else if (type == "common") {
            pass.name = "Common";
        } else {
            fail((given.empty() ? "a pass" : given) + ": passes of type \"" + type +
                 "\" are not supported (only image, buffer and common)");
        }

        const auto code = entry.find("code");
        const std::string file = text(entry, "filename");
        // Inline code wins unless it is empty and a filename is given, in which case the file is
        // read. Empty code without a filename is accepted as an empty pass.
        if (code != entry.end() && code->is_string() && (file.empty() || !code->get<std::string>().empty()))
            pass.code = code->get<std::string>();
        else if (!file.empty()) {
            pass.file = passFilePath(folder, file);
            pass.code = readPassFile(pass.file, pass.name);
        } else
            fail(pass.name + ": no \"code\" and no \"filename\"");
        // Done for each pass before any joining, since passSource puts the common text in front of
        // the pass's code and a mark there would end up in the middle of the text.
        pass.code = withoutByteOrderMark(pass.code);
        if (type == "common") {
            commons.push_back(pass.code);
            commonFiles.push_back(pass.file);
            continue;
        }

        const auto inputs = entry.find("inputs");
        // Pointers into the JSON document, so sorting copies no objects; entries that are not
        // objects are dropped.
        std::vector<const json*> ordered;
        if (inputs != entry.end() && inputs->is_array())
            for (const json& input : *inputs)
                if (input.is_object()) ordered.push_back(&input);
        const auto channelOf = [](const json* input) {
            const auto c = input->find("channel");
            return c != input->end() && c->is_number_integer() ? c->get<int>() : -1;
        };
        // Channel order decides the order in which textures are first met, and so their indexes,
        // whatever the order in the document. Inputs without a usable channel count as -1, come
        // first and are rejected below.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [&](const json* a, const json* b) { return channelOf(a) < channelOf(b); });
        for (const json* input : ordered) {
            const int channel = channelOf(input);
            if (channel < 0 || channel > 3) fail(pass.name + ": an input's channel is not 0 to 3");
            const std::string where = pass.name + ": channel " + std::to_string(channel);
            std::string kind = text(*input, "ctype");
            if (kind.empty()) kind = text(*input, "type");
            // A missing id becomes null, which bufferOfId answers with -1 and the keyboard tests
            // do not match.
            const json id = input->contains("id") ? (*input)["id"] : json();
            PassChannel& bound = pass.channels[static_cast<std::size_t>(channel)];
            bound.sampler = readSampler(*input, where);
            if (kind == "buffer") {
                bound.source = ChannelSource::Buffer;
                bound.index = bufferOfId(id);
                if (bound.index < 0) fail(where + ": the buffer it reads is not one of Buffers A to D");
            } else if (kind == "texture") {
                std::string source = text(*input, "src");
                if (source.empty()) source = text(*input, "filepath");
                // Inputs with the same source share one entry across all passes. If channels 0, 1
                // and 2 read a.png, b.png and a.png, the list holds two textures and the indexes
                // are 0, 1, 0.
                auto found = std::find(program.textures.begin(), program.textures.end(), source);
                if (found == program.textures.end()) {
                    program.textures.push_back(source);
                    // Taken anew because push_back may have moved the elements and left the old
                    // iterator invalid.
                    found = program.textures.end() - 1;
                }
                bound.source = ChannelSource::Texture;
                bound.index = static_cast<int>(found - program.textures.begin());
            } else if (kind == "keyboard" || (id.is_number_integer() && id.get<long long>() == kKeyboardNumber) ||
                       (id.is_string() && id.get<std::string>() == kKeyboardKey)) {
                bound.source = ChannelSource::Keyboard;
            } else {
                fail(where + ": " + (kind.empty() ? std::string("untyped") : kind) +
                     " inputs are not supported (only buffer, texture and keyboard)");
            }
        }
        (pass.type == PassType::Image ? images : buffers).push_back(std::move(pass));
    }

    // Counts distinct sources over the whole program, so it can only run once every pass has been
    // read.
    if (program.textures.size() > 4)
        fail("the program reads " + std::to_string(program.textures.size()) +
             " textures; the node has four image inputs");
    // Together with the next check this leaves exactly one image, which images.front() below
    // relies on.
    if (images.empty()) fail("the program has no Image pass");
    if (images.size() > 1) fail("the program has more than one Image pass");
    for (std::size_t i = 0; i < buffers.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (buffers[i].buffer == buffers[j].buffer) fail("two passes render " + buffers[i].name);

    // A line end is put between two Common texts so that the last line of one, perhaps a //
    // comment or a directive, cannot run into the next.
    for (std::size_t i = 0; i < commons.size(); ++i) {
        if (i > 0 && !program.common.empty() && program.common.back() != '\n') program.common += '\n';
        program.common += commons[i];
    }
    // With several Common passes no single file holds the joined text, so none is named.
    if (commonFiles.size() == 1) program.commonFile = commonFiles.front();
    // Buffers keep their document order and the image always comes last.
    program.passes = std::move(buffers);
    program.passes.push_back(std::move(images.front()));
    for (const Pass& pass : program.passes) {
        if (pass.type == PassType::Buffer) program.buffersUsed[static_cast<std::size_t>(pass.buffer)] = true;
        for (const PassChannel& channel : pass.channels) {
            if (channel.source != ChannelSource::Buffer) continue;
            // A buffer that is read but that no pass renders is marked as used too. One mipmap
            // reader is enough to mark it as mipmapped.
            program.buffersUsed[static_cast<std::size_t>(channel.index)] = true;
            if (channel.sampler.filter == SamplerFilter::Mipmap)
                program.buffersMipmaped[static_cast<std::size_t>(channel.index)] = true;
        }
    }
    return program;
}

// A last line without a line end counts: "a\nb" and "a\nb\n" both have 2 lines.
int lineCount(const std::string& text) {
    if (text.empty()) return 0;
    const int newlines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? newlines : newlines + 1;
}

}  // namespace

// Looks only at the first character that is not blank, so broken JSON still counts as a program
// and gets its error from readProgram.
bool isProgramText(const std::string& text) {
    const std::string plain = withoutByteOrderMark(text);
    const std::size_t first = plain.find_first_not_of(" \t\r\n\f\v");
    return first != std::string::npos && (plain[first] == '{' || plain[first] == '[');
}

ProgramRead readProgram(const std::string& text, const std::string& folder) {
    ProgramRead result;
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
    const json document = json::parse(withoutByteOrderMark(text), nullptr, false);
    if (document.is_discarded()) {
        result.error = "not a Shadertoy program: the text is not valid JSON";
        return result;
    }
    try {
        // Assigned only when read returns, so after a failure `program` keeps its initial state
        // and `error` says why.
        result.program = read(document, folder);
    } catch (const Failure& failure) {
        result.error = failure.message;
    } catch (const json::exception& e) {
        result.error = std::string("not a Shadertoy program: ") + e.what();
    }
    return result;
}

std::string bufferName(int buffer) { return std::string("Buffer ") + static_cast<char>('A' + buffer); }

PassSource passSource(const PassProgram& program, const Pass& pass) {
    PassSource source;
    source.commonLines = lineCount(program.common);
    source.text = program.common;
    if (!source.text.empty() && source.text.back() != '\n') source.text += '\n';
    source.text += pass.code;
    return source;
}

std::string passLineName(const Pass& pass, int commonLines, int line) {
    if (line <= commonLines) return "Common: line " + std::to_string(line);
    return pass.name + ": line " + std::to_string(line - commonLines);
}

std::string programKey(const PassProgram& program) {
    std::ostringstream key;
    // Each text is preceded by its length, so separators inside the code cannot make two different
    // programs give the same key.
    key << program.common.size() << ':' << program.common;
    for (const Pass& pass : program.passes) {
        key << '|' << pass.name << ':' << pass.code.size() << ':' << pass.code;
        for (const PassChannel& c : pass.channels)
            key << ',' << static_cast<int>(c.source) << ' ' << c.index << ' ' << static_cast<int>(c.sampler.filter)
                << ' ' << static_cast<int>(c.sampler.wrap) << ' ' << c.sampler.vflip;
    }
    for (const std::string& texture : program.textures) key << '|' << texture.size() << ':' << texture;
    return key.str();
}
