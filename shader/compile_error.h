// The one-line report of a failed program build, in the terms of the user's own text.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shader/program.h"
#include "shader/source_clean.h"

// Returns "" when `logs` report that both shaders compiled and the program linked. Otherwise returns one line
// naming the first failure (vertex, then fragment, then link) and the first error line of its log, e.g.
// "fragment shader does not compile: line 7: error: `foo' undeclared". A fragment line number is mapped
// through `cleaned` to the line of the text given to autoCleanSource; `cleaned` is null when the text was
// compiled as written. Understands "0:12(5): ...", "ERROR: 0:12: ..." and "0(12) : ..." locations; any other
// log line is quoted as it is.
// Context: none. Threads: any.
// `name`, when given, words a mapped line of the text instead of "line N" (a pass of a program names its own).
using LineNamer = std::function<std::string(int line)>;
std::string programErrorMessage(const ProgramLogs& logs, const CleanedSource* cleaned, const LineNamer& name = {});

// One line of a driver's log in the terms of the user's text, as compilers print them.
struct Diagnostic {
    std::string path;      // the file (as given) or name the line belongs to
    int line = 0;          // 1-based line of that file; 0: none (no location, or a line auto-cleaning added)
    int column = 0;        // 1-based byte column of that line; 0: the driver gave none, or it cannot be mapped
    bool added = false;    // the line is one auto-cleaning added; `source` is that line
    std::string severity;  // "error" or "warning"
    std::string message;   // the driver's words
    std::string source;    // the line pointed into, without its line end; "" when there is none
};

// The file or name and the line in it of a line of the user's text.
using LineOwner = std::function<std::pair<std::string, int>(int line)>;

// Every error and warning of a failed build, in log order: the fragment log's (when the fragment shader failed)
// or the program log's (when only the link failed); none when the build succeeded, and none for the vertex
// text, which is the node's own. `compiled` is the text the driver compiled and `user` the user's; `cleaned`
// maps the lines of one to the other and is null when the text was compiled as written (then both are the
// same). A driver column ("0:12(5)") counts a run of blanks and comments as one column, as the driver's
// preprocessor does; it is mapped to a byte column of the user's line when the character it points at is
// found there. Diagnostics without a location, and those in added lines, name `path`; `owner`, when given,
// names the file and line of a user line (a program's Common code and passes), else `path` and the line.
// Context: none. Threads: any.
std::vector<Diagnostic> programDiagnostics(const ProgramLogs& logs, const std::string& compiled,
                                           const std::string& user, const CleanedSource* cleaned,
                                           const std::string& path, const LineOwner& owner = {});

// The diagnostics as a compiler prints them, the first `limit` of them: "PATH:LINE:COLUMN: error: MESSAGE"
// (":COLUMN" only with a column; "PATH: error: in a line added by auto-cleaning: MESSAGE" for an added line),
// then the source line and, with a column, a caret under it; a note of how many more there are. Control
// characters of paths, messages and lines are escaped (tabs of source lines are kept, so the caret lines up).
// "" for no diagnostics.
// Context: none. Threads: any.
std::string formatDiagnostics(const std::vector<Diagnostic>& diagnostics, std::size_t limit = 20);
