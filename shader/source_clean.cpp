// Auto-cleaning of fragment texts; see source_clean.h.
#include "shader/source_clean.h"

#include "common/messages.h"
#include "gpu/uniform_names.h"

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

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The name of an entry of injectedDeclarations: the word before its ";".
std::string injectedName(const std::string& entry) {
    const std::size_t end = entry.find(';');
    const std::size_t start = entry.rfind(' ', end) + 1;
    return entry.substr(start, end - start);
}

struct Token {
    std::string text;
    bool identifier;
};

// Adds the declarators of one file-scope statement: its parts split at commas outside brackets; the first
// part names its declarator last (after the qualifiers and the type), the others first; an initializer
// ("= ...") and array sizes are passed over.
void collectDeclarators(const std::vector<Token>& statement, std::set<std::string>& names) {
    int depth = 0;
    bool first = true, inInitializer = false;
    std::vector<std::string> identifiers;
    auto endPart = [&]() {
        if (first ? identifiers.size() >= 2 : !identifiers.empty())
            names.insert(first ? identifiers.back() : identifiers.front());
        identifiers.clear();
        first = false;
        inInitializer = false;
    };
    for (const Token& t : statement) {
        if (!t.identifier) {
            const char c = t.text[0];
            if (c == '(' || c == '[') ++depth;
            if ((c == ')' || c == ']') && depth > 0) --depth;
            if (depth == 0 && c == '=') inInitializer = true;
            if (depth == 0 && c == ',') endPart();
        } else if (depth == 0 && !inInitializer) {
            identifiers.push_back(t.text);
        }
    }
    endPart();
}

}  // namespace

std::string withoutByteOrderMark(std::string text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

bool usesName(const std::string& code, const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || !isIdentifierChar(code[at - 1])) && (end == code.size() || !isIdentifierChar(code[end])))
            return true;
    }
    return false;
}

std::set<std::string> declaredNames(const std::string& code) {
    std::set<std::string> names;
    std::vector<Token> statement;
    int braces = 0;
    bool lineStart = true;
    const std::size_t n = code.size();
    std::size_t i = 0;
    auto readIdentifier = [&]() {
        const std::size_t start = i;
        while (i < n && isIdentifierChar(code[i])) ++i;
        return code.substr(start, i - start);
    };
    while (i < n) {
        const char c = code[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (lineStart && c == '#') {
            // A directive, continued by a backslash before the newline; "#define NAME" declares NAME.
            ++i;
            while (i < n && isBlank(code[i])) ++i;
            if (readIdentifier() == "define") {
                while (i < n && isBlank(code[i])) ++i;
                const std::string macro = readIdentifier();
                if (!macro.empty()) names.insert(macro);
            }
            while (i < n && !(code[i] == '\n' && code[i - 1] != '\\')) ++i;
            continue;
        }
        lineStart = false;
        if (braces > 0) {
            if (c == '{') ++braces;
            if (c == '}') --braces;
            ++i;
        } else if (c == '{') {
            // A function body, a struct or a block: what came before it declares no variable.
            ++braces;
            statement.clear();
            ++i;
        } else if (c == ';') {
            collectDeclarators(statement, names);
            statement.clear();
            ++i;
        } else if (isIdentifierStart(c)) {
            statement.push_back({readIdentifier(), true});
        } else if (isIdentifierChar(c)) {
            readIdentifier();  // a number
        } else {
            statement.push_back({std::string(1, c), false});
            ++i;
        }
    }
    return names;
}

bool isMainImageText(const std::string& code) {
    if (contains(code, "void main(")) return false;
    static const std::string word = "mainImage";
    for (std::size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
        std::size_t end = at + word.size();
        if (end < code.size() && isIdentifierChar(code[end])) continue;
        while (end < code.size() && isWhite(code[end])) ++end;
        if (end >= code.size() || code[end] != '(') continue;
        std::size_t before = at;
        while (before > 0 && isWhite(code[before - 1])) --before;
        if (before != at && before >= 4 && code.compare(before - 4, 4, "void") == 0 &&
            (before == 4 || !isIdentifierChar(code[before - 5])))
            return true;
    }
    return false;
}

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

CleanedSource autoCleanSource(const std::string& text, const CleanRules& rules) {
    CleanedSource result;
    std::vector<int>& origin = result.lineOrigin;
    std::string& code = result.text;
    code = strip(withoutByteOrderMark(text), &origin);

    if (!contains(code, "void main(")) {
        result.wrapperAppended = true;
        if (code.empty() || code.back() == '\n') origin.push_back(0);
        code += msg::kMainWrapper;
    }

    // A text of one line holding "#version" is taken off whole; it comes back as the first line.
    const std::size_t firstNewline = code.find('\n');
    std::string versionLine = code.substr(0, firstNewline);
    bool hasVersion = contains(versionLine, "#version");
    int versionOrigin = 0;
    if (hasVersion) {
        code.erase(0, firstNewline == std::string::npos ? std::string::npos : firstNewline + 1);
        versionOrigin = origin.front();
        origin.erase(origin.begin());
    } else if (rules.shadertoy) {
        versionLine = rules.versionLine;
        hasVersion = true;
    }

    // Only declarations written in the text count, so this runs before any are inserted.
    result.timeDependent = contains(code, "iTime") || contains(code, "iFrame");
    for (std::size_t i = 0; i < 6; ++i)
        result.timeDependent = result.timeDependent || contains(code, injectedDeclarations[i]);
    if (rules.shadertoy) {
        for (const char* name : {"iGlobalTime", "iChannelTime", "iDate"})
            result.timeDependent = result.timeDependent || contains(code, name);
    }

    const bool ownDeclarationsWin = rules.ownDeclarationsWin || rules.shadertoy;
    std::set<std::string> own;
    if (ownDeclarationsWin) own = declaredNames(code);
    std::vector<const char*> shadertoyDeclarations;
    if (rules.shadertoy) {
        for (const auto& uniform : uniform_names::kShadertoy)
            if (usesName(code, uniform.name) && own.count(uniform.name) == 0)
                shadertoyDeclarations.push_back(uniform.declaration);
    }

    const bool keepBuiltinTexture = callsTextureFunction(code);
    for (std::size_t i = 0; i < injectedDeclarations.size(); ++i) {
        if (i == kTextureDeclarationIndex && keepBuiltinTexture) continue;
        if (ownDeclarationsWin) {
            const std::string name = injectedName(injectedDeclarations[i]);
            if (own.count(name) != 0) continue;
            if (rules.shadertoy && uniform_names::isShadertoyName(name)) continue;
        }
        if (!contains(code, injectedDeclarations[i])) {
            code.insert(0, injectedDeclarations[i]);
            origin.insert(origin.begin(), 0);
        }
    }
    // On top of the node's, in the order of Shadertoy's table.
    for (auto it = shadertoyDeclarations.rbegin(); it != shadertoyDeclarations.rend(); ++it) {
        code.insert(0, *it);
        origin.insert(origin.begin(), 0);
    }

    if (hasVersion) {
        code.insert(0, versionLine + "\n");
        origin.insert(origin.begin(), versionOrigin);
    }
    return result;
}
