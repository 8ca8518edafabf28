// libFuzzer target for the text steps of program building: auto-cleaning by every rule, the numbered listing, the
// failure report built from a driver log and the discovery of parameters. Aborts when a property the node relies on
// does not hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "shader/compile_error.h"
#include "shader/listing.h"
#include "shader/parameters.h"
#include "shader/source_clean.h"

namespace {

std::size_t countLines(const std::string& text) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || i + 1 == text.size()) ++lines;
    return lines;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const CleanedSource cleaned = autoCleanSource(text);
    check(cleaned.lineOrigin.size() == countLines(cleaned.text));
    const std::size_t userLines = countLines(text);
    for (int origin : cleaned.lineOrigin) check(origin >= 0 && static_cast<std::size_t>(origin) <= userLines);
    check(stripComments(cleaned.text) == cleaned.text);
    check(autoCleanSource(cleaned.text).text == cleaned.text);

    // Shadertoy's rules, and the node's with the text's own declarations first: the same line map, and cleaning
    // what they give changes nothing more.
    CleanRules shadertoy;
    shadertoy.shadertoy = true;
    CleanRules own;
    own.ownDeclarationsWin = true;
    for (const CleanRules& rules : {shadertoy, own}) {
        const CleanedSource byRules = autoCleanSource(text, rules);
        check(byRules.lineOrigin.size() == countLines(byRules.text));
        for (int origin : byRules.lineOrigin) check(origin >= 0 && static_cast<std::size_t>(origin) <= userLines);
        check(autoCleanSource(byRules.text, rules).text == byRules.text);
    }
    isMainImageText(cleaned.text);

    // The listing stops at the first NUL, as the driver would.
    const std::string upToNul = text.substr(0, text.find('\0'));
    std::ostringstream listing;
    printNumberedSource(listing, upToNul.c_str());
    check(countLines(listing.str()) == countLines(upToNul));

    // The same bytes as a driver log: the report stays one line.
    ProgramLogs logs;
    logs.fragmentCompiled = false;
    logs.fragmentLog = text;
    const std::string message = programErrorMessage(logs, &cleaned);
    check(message.find('\n') == std::string::npos);

    // Diagnostics, of that log and of one pointing at places the first bytes choose: lines of the user's text,
    // columns inside the line shown, one escaped line each for the header and the source line.
    std::string located;
    for (std::size_t i = 0; i + 1 < size && i < 16; i += 2)
        located += "0:" + std::to_string(data[i] % (cleaned.lineOrigin.size() + 3)) + "(" +
                   std::to_string(data[i + 1]) + "): error: x\n";
    for (const std::string& log : {text, located}) {
        logs.fragmentLog = log;
        for (const bool clean : {true, false}) {
            const std::vector<Diagnostic> found = clean ? programDiagnostics(logs, cleaned.text, text, &cleaned, "p")
                                                        : programDiagnostics(logs, text, text, nullptr, "p");
            for (const Diagnostic& d : found) {
                check(d.line >= 0 && static_cast<std::size_t>(d.line) <= userLines);
                check(d.column == 0 || static_cast<std::size_t>(d.column) <= d.source.size());
                check(d.source.find('\n') == std::string::npos);
            }
            const std::string printed = formatDiagnostics(found);
            std::size_t expected = 0;
            for (std::size_t i = 0; i < found.size() && i < 20; ++i)
                expected += 1 + (found[i].source.empty() ? 0 : found[i].column > 0 ? 2 : 1);
            if (found.size() > 20) ++expected;
            check(static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n')) == expected);
        }
    }

    // Parameters: distinct control names, lines inside the text, one-line notices.
    const ParameterDiscovery found = discoverParameters(
        text, [](std::string_view name) { return name == "iTime"; },
        [](std::string_view name) { return name == "format"; });
    for (std::size_t i = 0; i < found.parameters.size(); ++i) {
        const ShaderParameter& p = found.parameters[i];
        check(p.control != "format" && p.uniform != "iTime");
        check(p.line >= 1 && static_cast<std::size_t>(p.line) <= userLines + 1);
        check(!p.hasRange || p.minimum < p.maximum);
        for (std::size_t j = 0; j < i; ++j) check(found.parameters[j].control != p.control);
    }
    for (const std::string& notice : found.notices) check(notice.find('\n') == std::string::npos);
    return 0;
}
