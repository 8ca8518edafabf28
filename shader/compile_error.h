// The one-line report of a failed program build, in the terms of the user's own text.
#pragma once

#include <functional>
#include <string>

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
