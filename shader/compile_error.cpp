// Failure reports of program builds; see compile_error.h.
#include "shader/compile_error.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "common/messages.h"
#include "common/printable.h"

namespace {

// Turns the logs of a failed program build into one line of text for the user. programErrorMessage
// picks the stage that failed first, and report takes one line from that stage's log. For shader
// logs parseLogLine then separates the driver's line number from the message, and userLocation
// translates that number through the lineOrigin table of the cleaned source. The functions share
// no state; everything passes by argument and return value.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The lines of a log that hold anything, trimmed.
std::vector<std::string> logLines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = trim(log.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The line of a log that says what went wrong: the first one mentioning an error, else the first non-blank.
std::string reportLine(const std::string& log) {
    const std::vector<std::string> lines = logLines(log);
    for (const std::string& line : lines)
        if (lowered(line).find("error") != std::string::npos) return line;
    return lines.empty() ? std::string() : lines.front();
}

// Reads at most nine digits, which keeps value below 10^9 and within a 32-bit long. A tenth digit
// stays unread, so the caller finds it where it expects a delimiter and treats the line as having
// no location.
bool readNumber(const std::string& text, std::size_t& at, long& value) {
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - begin < 9)
        value = value * 10 + (text[at++] - '0');
    return at > begin;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return lowered(text.substr(0, prefix.size())) == lowered(prefix);
}

struct LogLine {
    long line = 0;    // 0: the log line names no source line
    long column = 0;  // 0: none given
    std::string message;
};

// Splits "0:12(5): error: x", "ERROR: 0:12: x" or "0(12) : error C0000: x" into 12 and the message.
LogLine parseLogLine(const std::string& text) {
    LogLine result;
    result.message = text;
    std::string severity;
    std::size_t at = 0;
    for (const char* prefix : {"ERROR:", "WARNING:"}) {
        if (startsWithNoCase(text, prefix)) {
            severity = lowered(std::string(prefix, std::char_traits<char>::length(prefix) - 1));
            at = std::char_traits<char>::length(prefix);
            while (at < text.size() && isSpace(text[at])) ++at;
            break;
        }
    }
    long source = 0, line = 0, column = 0;
    bool located = false;
    if (readNumber(text, at, source) && at < text.size()) {
        if (text[at] == ':' && readNumber(text, ++at, line)) {
            if (at < text.size() && text[at] == '(') {
                const std::size_t open = at++;
                if (!readNumber(text, at, column) || at >= text.size() || text[at] != ')')
                    at = open;
                else
                    ++at;
            }
            located = at < text.size() && text[at] == ':';
        } else if (text[at] == '(' && readNumber(text, ++at, line) && at < text.size() && text[at] == ')') {
            ++at;
            while (at < text.size() && text[at] == ' ') ++at;
            located = at < text.size() && text[at] == ':';
        }
    }
    if (!located) return result;
    result.line = line;
    result.column = column;
    const std::string rest = trim(text.substr(at + 1));
    result.message = severity.empty() ? rest : severity + ": " + rest;
    return result;
}

// Where a driver line number points in the user's text, as the words of the report; "" when unknown.
std::string userLocation(long line, const CleanedSource* cleaned, const LineNamer& name) {
    if (line < 1) return {};
    if (!cleaned) return "line " + std::to_string(line);
    const std::vector<int>& origin = cleaned->lineOrigin;
    int userLine = 0;
    if (static_cast<std::size_t>(line) <= origin.size()) {
        userLine = origin[static_cast<std::size_t>(line) - 1];
        if (userLine == 0) return msg::kAddedLine;
    } else {
        // Errors at the end of the text are reported past its last line.
        for (auto it = origin.rbegin(); it != origin.rend() && userLine == 0; ++it) userLine = *it;
        if (userLine == 0) return {};
    }
    return name ? name(userLine) : "line " + std::to_string(userLine);
}

std::string report(const char* what, const std::string& log, bool mapLines, const CleanedSource* cleaned,
                   const LineNamer& name = {}) {
    std::string result = what;
    const std::string line = reportLine(log);
    if (line.empty()) return result;
    const LogLine parsed = mapLines ? parseLogLine(line) : LogLine{0, 0, line};
    const std::string location = userLocation(parsed.line, cleaned, name);
    if (!location.empty()) result += ": " + location;
    if (!parsed.message.empty()) result += ": " + parsed.message;
    return result;
}

// A text's lines: where each starts and whether it starts inside a block comment. Comments do not nest and
// quotes mean nothing, as for the driver's preprocessor and stripComments. Lines end at '\n'; a text ending in
// a line end has no empty line after it, as printNumberedSource splits them.
class TextLines {
public:
    explicit TextLines(const std::string& text) : text_(text) {
        bool block = false, line = false;
        if (!text.empty()) starts_.push_back({0, false});
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (c == '\n') {
                line = false;
                if (i + 1 < text.size()) starts_.push_back({i + 1, block});
            } else if (block) {
                if (c == '*' && next == '/') block = false, ++i;
            } else if (!line && c == '/' && next == '*') {
                block = true, ++i;
            } else if (!line && c == '/' && next == '/') {
                line = true, ++i;
            }
        }
    }
    const std::string& text() const { return text_; }
    int count() const { return static_cast<int>(starts_.size()); }
    // Offset of the start of 1-based `line`; npos when there is no such line.
    std::size_t start(long line) const {
        return line >= 1 && line <= count() ? starts_[static_cast<std::size_t>(line) - 1].offset : std::string::npos;
    }
    bool startsInComment(long line) const { return starts_[static_cast<std::size_t>(line) - 1].inComment; }
    // The 1-based line holding `offset`.
    int lineOf(std::size_t offset) const {
        const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset,
                                            [](std::size_t at, const Start& s) { return at < s.offset; });
        return static_cast<int>(after - starts_.begin());
    }
    // The text of 1-based `line` without its line end (and a carriage return before it).
    std::string at(long line) const {
        const std::size_t begin = start(line);
        if (begin == std::string::npos) return {};
        std::size_t end = text_.find('\n', begin);
        if (end == std::string::npos) end = text_.size();
        if (end > begin && text_[end - 1] == '\r') --end;
        return text_.substr(begin, end - begin);
    }

private:
    struct Start {
        std::size_t offset;
        bool inComment;
    };
    const std::string& text_;
    std::vector<Start> starts_;
};

// Walks the characters of `line` the way the driver counts columns: each character outside comments that is
// not a blank is one column, and each run of blanks and comments is one (a block comment may run on over line
// ends). Calls visit(offset, column, count) for each such character, count being the number of them before it,
// until visit answers true; returns that offset, or npos at the end of the line.
template <typename Visit>
std::size_t walkLine(const TextLines& lines, long line, Visit visit) {
    const std::string& text = lines.text();
    bool block = lines.startsInComment(line);
    bool run = false;
    long column = 1, count = 0;
    auto blank = [&] {
        if (!run) ++column;
        run = true;
    };
    for (std::size_t i = lines.start(line); i < text.size(); ++i) {
        const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (block) {
            if (c == '*' && next == '/') block = false, ++i;
            blank();
        } else if (c == '\n') {
            break;
        } else if (c == '/' && next == '*') {
            block = true, ++i;
            blank();
        } else if (c == '/' && next == '/') {
            break;
        } else if (isSpace(c)) {
            blank();
        } else {
            if (visit(i, column, count)) return i;
            run = false;
            ++column;
            ++count;
        }
    }
    return std::string::npos;
}

// The offset of the character a driver's column of `line` points at (the first one after it when it points at
// a blank); npos when there is none, or no such line.
std::size_t driverColumnOffset(const TextLines& lines, long line, long column, long* count) {
    if (lines.start(line) == std::string::npos || column < 1) return std::string::npos;
    return walkLine(lines, line, [&](std::size_t, long at, long before) {
        *count = before;
        return at >= column;
    });
}

// "error" or "warning", and the message without it.
std::pair<std::string, std::string> severityOf(const std::string& message) {
    for (const char* word : {"error", "warning"}) {
        if (!startsWithNoCase(message, word)) continue;
        std::string rest = message.substr(std::char_traits<char>::length(word));
        if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
        return {word, trim(rest)};
    }
    return {lowered(message).find("warning") != std::string::npos ? "warning" : "error", message};
}

Diagnostic diagnosticOf(const std::string& logLine, const TextLines& compiled, const TextLines& user,
                        const CleanedSource* cleaned, const std::string& path, const LineOwner& owner) {
    const LogLine parsed = parseLogLine(logLine);
    Diagnostic d;
    d.path = path;
    std::tie(d.severity, d.message) = severityOf(parsed.message);
    if (parsed.line < 1) return d;

    long count = 0;
    const std::size_t at =
        parsed.column > 0 ? driverColumnOffset(compiled, parsed.line, parsed.column, &count) : std::string::npos;
    // In the compiled text's line, as the user's text holds nothing of it.
    auto added = [&] {
        d.added = true;
        d.source = compiled.at(parsed.line);
        if (at != std::string::npos) d.column = static_cast<int>(at - compiled.start(parsed.line)) + 1;
        return d;
    };
    int userLine = 0;
    std::size_t userAt = std::string::npos;
    if (!cleaned) {
        // Past the end: the text's last line.
        if (user.count() == 0) return d;
        userLine = static_cast<int>(std::min<long>(parsed.line, user.count()));
        userAt = at;
    } else if (static_cast<std::size_t>(parsed.line) <= cleaned->lineOrigin.size()) {
        userLine = cleaned->lineOrigin[static_cast<std::size_t>(parsed.line) - 1];
        if (userLine == 0 || user.start(userLine) == std::string::npos) return added();
        // The compiled line holds the user's characters from that line on, without comments: the one the driver
        // points at is as many characters in.
        if (at != std::string::npos) {
            userAt = walkLine(user, userLine, [&](std::size_t, long, long before) { return before == count; });
            // The user's line ends before it: it is in text added behind the line (the wrapper, behind a last
            // line without a line end).
            if (userAt == std::string::npos) return added();
            if (user.text()[userAt] != compiled.text()[at]) userAt = std::string::npos;
        }
    } else {
        // Errors at the end of the text are reported past its last line.
        const std::vector<int>& origin = cleaned->lineOrigin;
        for (auto it = origin.rbegin(); it != origin.rend() && userLine == 0; ++it) userLine = *it;
        if (userLine == 0) return d;
    }
    if (userAt != std::string::npos) {
        userLine = user.lineOf(userAt);  // a block comment may have carried the character onto a later line
        d.column = static_cast<int>(userAt - user.start(userLine)) + 1;
    }
    d.source = user.at(userLine);
    if (owner) {
        std::tie(d.path, d.line) = owner(userLine);
    } else {
        d.line = userLine;
    }
    return d;
}

// A source line for a terminal: control characters escaped, tabs kept.
std::string displayed(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\t' ? std::string(1, c) : printable(std::string(1, c));
    return out;
}

// Blanks as wide as `text` shows (tabs kept, one column for each UTF-8 character).
std::string blanksUnder(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\t')
            out += '\t';
        else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            out += ' ';
    }
    return out;
}

}  // namespace

std::string programErrorMessage(const ProgramLogs& logs, const CleanedSource* cleaned, const LineNamer& name) {
    // The vertex text is the node's own, so its line numbers need no mapping.
    if (!logs.vertexCompiled) return report(msg::kVertexNotCompiled, logs.vertexLog, true, nullptr);
    if (!logs.fragmentCompiled) return report(msg::kFragmentNotCompiled, logs.fragmentLog, true, cleaned, name);
    // A link log is quoted without looking for a line number in it.
    if (!logs.linked) return report(msg::kProgramNotLinked, logs.programLog, false, nullptr);
    return {};
}

std::vector<Diagnostic> programDiagnostics(const ProgramLogs& logs, const std::string& compiled,
                                           const std::string& user, const CleanedSource* cleaned,
                                           const std::string& path, const LineOwner& owner) {
    std::vector<Diagnostic> result;
    if (!logs.vertexCompiled) return result;
    if (!logs.fragmentCompiled) {
        const TextLines compiledLines(compiled);
        const TextLines userLines(user);
        for (const std::string& line : logLines(logs.fragmentLog))
            result.push_back(diagnosticOf(line, compiledLines, userLines, cleaned, path, owner));
    } else if (!logs.linked) {
        // Link logs name no line of the text.
        for (const std::string& line : logLines(logs.programLog)) {
            Diagnostic d;
            d.path = path;
            std::tie(d.severity, d.message) = severityOf(line);
            result.push_back(std::move(d));
        }
    }
    return result;
}

std::string formatDiagnostics(const std::vector<Diagnostic>& diagnostics, std::size_t limit) {
    std::string out;
    const std::size_t shown = std::min(limit, diagnostics.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const Diagnostic& d = diagnostics[i];
        out += printable(d.path);
        if (d.line > 0) {
            out += ":" + std::to_string(d.line);
            if (d.column > 0) out += ":" + std::to_string(d.column);
        }
        out += ": " + d.severity + ": ";
        if (d.added) out += std::string(msg::kAddedLine) + ": ";
        out += printable(d.message) + "\n";
        if (d.source.empty()) continue;
        const std::string line = displayed(d.source);
        out += line + "\n";
        if (d.column > 0 && static_cast<std::size_t>(d.column) <= d.source.size())
            out += blanksUnder(displayed(d.source.substr(0, static_cast<std::size_t>(d.column) - 1))) + "^\n";
    }
    if (diagnostics.size() > shown) {
        const std::size_t more = diagnostics.size() - shown;
        out += printable(diagnostics[shown].path) + ": note: " + std::to_string(more) +
               (more == 1 ? " more diagnostic not shown\n" : " more diagnostics not shown\n");
    }
    return out;
}
