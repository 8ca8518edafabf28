// Building the node's shader program from the fixed vertex text and a fragment text.
#pragma once

#include <ostream>
#include <string>

// What the driver said about one build: the compile and link statuses and the three info logs as received.
struct ProgramLogs {
    bool vertexCompiled = true;
    bool fragmentCompiled = true;
    bool linked = true;
    std::string vertexLog, fragmentLog, programLog;
};

// Compiles both texts, links them into a new program object and returns its name (0 only when the driver
// cannot create one). The name is returned whether compiling and linking succeeded or not. Every log the
// driver reports with a length above 0 is written to `out` under its header ("Vertex shader errors:",
// "Fragment shader errors:", "Program errors:"), each line ended by std::endl, in that order. The shader
// objects are detached and deleted before returning. When `logs` is given it receives the statuses and logs.
// Null texts compile as empty ones.
// Context: a context must be current on the calling thread; it stays current. Threads: that thread only.
unsigned compileProgram(const char* vertexSource, const char* fragmentSource, std::ostream& out,
                        ProgramLogs* logs = nullptr);

// Deletes a program object made by compileProgram. 0 is ignored.
// Context: the context that holds the program must be current.
void deleteProgram(unsigned program);
