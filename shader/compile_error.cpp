// Failure reports of program builds; see compile_error.h.
#include "shader/compile_error.h"

#include <cctype>

#include "common/messages.h"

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

// The line of a log that says what went wrong: the first one mentioning an error, else the first non-blank.
std::string reportLine(const std::string& log) {
    std::string firstNonBlank;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = trim(log.substr(start, end - start));
        // The comparison is on lower case and finds a substring, so "ERROR: 0:3: x" and "2 errors"
        // both match.
        if (lowered(line).find("error") != std::string::npos) return line;
        // A blank line trims to "" and leaves firstNonBlank empty, so the next line gets its turn.
        if (firstNonBlank.empty()) firstNonBlank = line;
        start = end + 1;
    }
    return firstNonBlank;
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
    long line = 0;  // 0: the log line names no source line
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
    // The first number is the index of the source string; it has to be there but is not used
    // further.
    if (readNumber(text, at, source) && at < text.size()) {
        if (text[at] == ':' && readNumber(text, ++at, line)) {
            if (at < text.size() && text[at] == '(') {
                // The column is optional. When the parenthesis holds no number or is not closed,
                // the position goes back to it, the colon test fails and the log line is quoted
                // whole.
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
    // Without mapping the line number stays 0, so userLocation returns "" and the log line appears
    // unchanged.
    const LogLine parsed = mapLines ? parseLogLine(line) : LogLine{0, line};
    const std::string location = userLocation(parsed.line, cleaned, name);
    if (!location.empty()) result += ": " + location;
    if (!parsed.message.empty()) result += ": " + parsed.message;
    return result;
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
