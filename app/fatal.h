// The last line of a run that cannot end by returning: a crash, a signal, an exit from inside a library, an
// uncaught exception or a frame over its time limit. Each ends with one "shaderwick: error:" line naming the
// frame and the cause, the text held back from standard error folded into it, and the temporary file of a
// write in progress removed.
#pragma once

#include <string>

namespace app {

// Installs the handlers: crash signals (on a stack of their own, so that a stack overflow is reported too),
// interrupts (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a closed pipe (SIGPIPE), a file size limit (SIGXFSZ), an exit
// called from inside a library and std::terminate; a signal ignored at the start stays ignored. Once, from
// main, before the run.
// Threads: the main thread, before any other exists.
void installFatalHandlers();

// An exit runs the handlers installed last first. A library that made objects of its own at first use (OpenEXR's
// pool of threads) ends them at exit before the handler installed at start runs, under a thread that may still be
// in that library (the writer's). Called once those objects exist, this makes an exit from inside a library end
// the run before any of them goes. Threads: the main thread.
void handleExitsBeforeLibraries();

// main is returning: an exit from now on is the program's own.
void markNormalEnd();
// A host that makes several runs in one process (the Python module) brackets each with markRunStart and
// markNormalEnd: an exit between runs is its own.
void markRunStart();

// The frame being rendered, named in the line; clearFatalFrame between frames.
void setFatalFrame(int frame);
void clearFatalFrame();

// The frame whose file is being written on the writer's thread while the next one may render: a signal then
// blames it, "while writing the file", and names the frame being rendered as not written. Set before the
// frame is handed to the writer, cleared once its write is over (by either thread).
void setWritingFrame(int frame);
void clearWritingFrame();
// Called on the thread that writes the files: a crash there is the written frame's, not the rendered one's.
void markWriterThread();

// The stage of the frame being written, and that of the frame rendered while it waits for the one before
// it to be written (FatalStage takes them as they are).
extern const char kWritingTheFile[];
extern const char kAwaitingWrite[];

// What the run is doing for one scope, named in the line as "while <stage>". stage is a literal.
class FatalStage {
public:
    explicit FatalStage(const char* stage);
    ~FatalStage();
    void change(const char* stage);
    FatalStage(const FatalStage&) = delete;
    FatalStage& operator=(const FatalStage&) = delete;

private:
    const char* previous_;
};

// Standard error is being held back into heldFd (a regular file, read from its start), the real one kept
// in savedFd; what is held is folded into the line as "[label: ...]". releaseStandardError before either
// descriptor goes.
void holdStandardError(int savedFd, int heldFd, const char* label);
void releaseStandardError();

// Starts the time limit of a frame whose file is path (seconds > 0; none otherwise), everything included:
// reading, the node's calls, the program build, the write. When it expires before stopFrameTimer(frame),
// the run ends with one line naming the frame and the limit, exit status 1, and no file of that frame left;
// a frame whose file is already in place counts as finished. Several frames may be timed at once (one
// rendered while the one before it is written).
// Threads: any thread; a frame is started and stopped by the same one.
void startFrameTimer(int frame, const std::string& path, double seconds);
void stopFrameTimer(int frame);

// Ends the process now with one line (cause, then the stage and the held text) and the status.
// For failures no caller can return from; not async-signal-safe.
[[noreturn]] void endRun(const std::string& cause, int status);

}  // namespace app
