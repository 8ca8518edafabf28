// Auto-cleaning of fragment texts; see source_clean.h.
#include "shader/source_clean.h"

#include "common/messages.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isWhite(char c) { return isBlank(c) || c == '\n'; }
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The comment scanner. When `origin` is given, it receives one entry per line of the result: the 1-based line
// of `in` holding the line's first non-blank character, or its first character when it has only blanks. (A
// block comment can join lines; the code after it is what a compiler error will point at.)
std::string strip(const std::string& in, std::vector<int>* origin) {
    std::string out;
    out.reserve(in.size());
    bool inLineComment = false;
    bool inBlockComment = false;
    int line = 1;
    std::size_t lineStart = 0;  // where the current line of `out` begins
    bool lineHasCode = false;   // the current line of `out` holds more than blanks

    auto emit = [&](char c) {
        if (origin && out.size() == lineStart) origin->push_back(line);
        if (c == '\n') {
            lineStart = out.size() + 1;
            lineHasCode = false;
        } else if (!lineHasCode && !isBlank(c)) {
            lineHasCode = true;
            if (origin) origin->back() = line;
        }
        out += c;
    };
    // A line of `out` that holds only blanks before a // comment goes away whole.
    auto dropBlankLine = [&]() {
        if (lineHasCode) return false;
        if (origin && out.size() > lineStart) origin->pop_back();
        out.resize(lineStart);
        return true;
    };

    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        const char d = i + 1 < n ? in[i + 1] : '\0';
        if (inLineComment) {
            if (c == '\n') {
                inLineComment = false;
                // Behind code the newline stays: dropping it would join the next line onto a directive.
                if (!dropBlankLine()) emit('\n');
                ++line;
            }
        } else if (inBlockComment) {
            if (c == '*' && d == '/') {
                inBlockComment = false;
                ++i;
            } else if (c == '\n') {
                ++line;
            }
        } else if (c == '/' && d == '/') {
            inLineComment = true;
            ++i;
        } else if (c == '/' && d == '*') {
            inBlockComment = true;
            ++i;
        } else {
            emit(c);
            if (c == '\n') ++line;
        }
    }
    if (inLineComment) dropBlankLine();
    return out;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string stripComments(std::string text) { return strip(text, nullptr); }

bool callsTextureFunction(const std::string& text) {
    static const std::string word = "texture";
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        if (at > 0 && isIdentifierChar(text[at - 1])) continue;
        std::size_t next = at + word.size();
        while (next < text.size() && isWhite(text[next])) ++next;
        if (next < text.size() && text[next] == '(') return true;
    }
    return false;
}

CleanedSource autoCleanSource(const std::string& text) {
    CleanedSource result;
    std::vector<int>& origin = result.lineOrigin;
    std::string& code = result.text;
    code = strip(text, &origin);

    if (!contains(code, "void main(")) {
        result.wrapperAppended = true;
        if (code.empty() || code.back() == '\n') origin.push_back(0);
        code += msg::kMainWrapper;
    }

    // A text of one line holding "#version" is taken off whole; it comes back as the first line.
    const std::size_t firstNewline = code.find('\n');
    const std::string versionLine = code.substr(0, firstNewline);
    const bool hasVersion = contains(versionLine, "#version");
    int versionOrigin = 0;
    if (hasVersion) {
        code.erase(0, firstNewline == std::string::npos ? std::string::npos : firstNewline + 1);
        versionOrigin = origin.front();
        origin.erase(origin.begin());
    }

    // Only declarations written in the text count, so this runs before any are inserted.
    result.timeDependent = contains(code, "iTime") || contains(code, "iFrame");
    for (std::size_t i = 0; i < 6; ++i)
        result.timeDependent = result.timeDependent || contains(code, injectedDeclarations[i]);

    const bool keepBuiltinTexture = callsTextureFunction(code);
    for (std::size_t i = 0; i < injectedDeclarations.size(); ++i) {
        if (i == kTextureDeclarationIndex && keepBuiltinTexture) continue;
        if (!contains(code, injectedDeclarations[i])) {
            code.insert(0, injectedDeclarations[i]);
            origin.insert(origin.begin(), 0);
        }
    }

    if (hasVersion) {
        code.insert(0, versionLine + "\n");
        origin.insert(origin.begin(), versionOrigin);
    }
    return result;
}
