// Writing frames on a thread of their own.
#include "app/frame_writer.h"

#include <chrono>
#include <exception>
#include <new>
#include <utility>

namespace app {

FrameWriter::FrameWriter() : thread_([this] { loop(); }) {}

FrameWriter::~FrameWriter() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FrameWriter::start(int frame, Write write) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        write_ = std::move(write);
        outcome_ = Outcome();
        outcome_.frame = frame;
        pending_ = true;
    }
    busy_ = true;
    changed_.notify_all();
}

FrameWriter::Outcome FrameWriter::wait() {
    if (!busy_) {
        Outcome idle;
        idle.ok = true;
        return idle;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    busy_ = false;
    return std::move(outcome_);
}

void FrameWriter::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || (pending_ && write_); });
        if (stop_) return;
        Write write = std::move(write_);
        write_ = nullptr;
        lock.unlock();
        std::string error;
        bool ok = false;
        const auto started = std::chrono::steady_clock::now();
        // A failure of this frame, whatever its kind, is reported to the caller rather than ending the process
        // from this thread.
        try {
            ok = write(&error);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!ok && error.empty()) error = "write failed";
        write = nullptr;  // the frame's pixels go before the caller hears that the writer is free
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        lock.lock();
        outcome_.seconds = seconds;
        outcome_.ok = ok;
        outcome_.error = std::move(error);
        pending_ = false;
        changed_.notify_all();
    }
}

}  // namespace app
