// Writing frames on a thread of their own, so that the next frame renders while the last one is encoded and
// written.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace app {

// One frame at a time is handed to the writer's thread with start(); wait() returns what became of it. The
// caller starts a frame only when the writer is idle, so at most one frame is being written while the caller
// renders the next, and the frames in memory stay bounded: the one being written and the one being rendered.
// A frame counts as written only once wait() has said so.
// Threads: start, wait and busy are called from one thread (the one that drives the node); each write runs on
// the writer's own thread, which lives from construction to destruction.
class FrameWriter {
public:
    // Writes one frame (the closure owns the frame's pixels); false with error filled when it fails.
    using Write = std::function<bool(std::string* error)>;

    // What became of one frame's write.
    struct Outcome {
        int frame = 0;
        bool ok = false;
        std::string error;   // when not ok
        double seconds = 0;  // how long the write took on the writer's thread
    };

    FrameWriter();
    // Waits for a write in progress (it is never cut short), then ends the thread.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Starts writing a frame. The writer must be idle: nothing started since the last wait.
    void start(int frame, Write write);
    // True from a start until the wait that follows it.
    bool busy() const { return busy_; }
    // Waits until the frame started last is written or has failed and returns what became of it; the writer is
    // idle afterwards. Called while idle it returns an outcome with ok true and frame 0.
    Outcome wait();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    Write write_;           // the frame handed over, until the thread takes it
    bool pending_ = false;  // a frame was handed over and is not finished yet
    bool stop_ = false;
    Outcome outcome_;
    bool busy_ = false;  // the caller's view: started and not yet waited for
    std::thread thread_;
};

}  // namespace app
