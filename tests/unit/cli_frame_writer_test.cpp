// The writer thread of shaderwick render: frames written on a thread of their own, one at a time, each outcome
// reported with its frame. Every test here runs under ThreadSanitizer in CI (scripts/test --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_writer.h"

namespace {

using app::FrameWriter;

// The write blocks on a future that the caller fulfils only after its own checks, so if start()
// ran the write on the calling thread the test would hang instead of passing by luck.
TEST(FrameWriterThread, TheCallerGoesOnWhileAFrameIsWrittenOnTheWritersThread) {
    FrameWriter writer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> writerThread;
    writer.start(7, [&](std::string*) {
        writerThread.set_value(std::this_thread::get_id());
        released.wait();  // the write lasts until the caller has shown that it was not held up
        return true;
    });
    EXPECT_TRUE(writer.busy());
    // Getting the id from the promise blocks until the write has begun, so the id compared here
    // really is that of the thread running the write.
    EXPECT_NE(writerThread.get_future().get(), std::this_thread::get_id());
    release.set_value();
    const FrameWriter::Outcome done = writer.wait();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.frame, 7);
    EXPECT_TRUE(done.error.empty());
    EXPECT_FALSE(writer.busy());
}

TEST(FrameWriterThread, FramesAreWrittenInTurnEachReportedWithItsOwnOutcome) {
    FrameWriter writer;
    std::vector<int> written;  // touched only by the writer's thread while busy, read here after each wait
    for (int frame = 1; frame <= 20; ++frame) {
        // Of the 20 frames, 7 and 14 fail. Successes come before, between and after them, which
        // shows that an error text does not carry over into the next frame's outcome.
        const bool fails = frame % 7 == 0;
        writer.start(frame, [&written, frame, fails](std::string* error) {
            written.push_back(frame);
            if (fails) *error = "disk full at " + std::to_string(frame);
            return !fails;
        });
        // Waiting before the next start() keeps one write in flight, and it is what lets this
        // thread read the unlocked vector below without a data race.
        const FrameWriter::Outcome done = writer.wait();
        EXPECT_EQ(done.frame, frame);
        EXPECT_EQ(done.ok, !fails) << frame;
        EXPECT_EQ(done.error, fails ? "disk full at " + std::to_string(frame) : "") << frame;
        ASSERT_EQ(written.size(), static_cast<std::size_t>(frame));
        EXPECT_EQ(written.back(), frame);
    }
}

TEST(FrameWriterThread, EveryKindOfFailureBecomesAnOutcomeWithAText) {
    struct Case {
        const char* what;
        FrameWriter::Write write;
        const char* error;
    };
    // The two throwing lambdas spell out their bool return type, because a lambda that only throws
    // would be deduced to return void. A bare false gets the stock text "write failed", while an
    // exception's own text is passed on.
    const Case cases[] = {
        {"false with a reason",
         [](std::string* e) {
             *e = "no space left on device";
             return false;
         },
         "no space left on device"},
        {"false without a reason", [](std::string*) { return false; }, "write failed"},
        {"out of memory", [](std::string*) -> bool { throw std::bad_alloc(); }, "out of memory"},
        {"another exception", [](std::string*) -> bool { throw std::runtime_error("encoder gave up"); },
         "encoder gave up"},
    };
    // One writer serves all four cases, so each failure also has to leave the thread able to take
    // the next frame.
    FrameWriter writer;
    for (const Case& c : cases) {
        writer.start(3, c.write);
        const FrameWriter::Outcome done = writer.wait();
        EXPECT_FALSE(done.ok) << c.what;
        EXPECT_EQ(done.frame, 3) << c.what;
        EXPECT_EQ(done.error, c.error) << c.what;
    }
    // The thread survives its failures.
    writer.start(4, [](std::string*) { return true; });
    EXPECT_TRUE(writer.wait().ok);
}

TEST(FrameWriterThread, AFramesPixelsAreReleasedBeforeItsOutcomeIsReported) {
    FrameWriter writer;
    auto pixels = std::make_shared<std::vector<float>>(1024, 0.5f);
    // The weak pointer has to be taken before the next statement moves the shared pointer into the
    // lambda. From then on the stored write is the only owner, so the pointer expires only when
    // the writer has destroyed that write, not merely run it.
    std::weak_ptr<std::vector<float>> watch = pixels;
    writer.start(1, [pixels = std::move(pixels)](std::string*) { return pixels->size() == 1024; });
    EXPECT_TRUE(writer.wait().ok);
    EXPECT_TRUE(watch.expired());
}

TEST(FrameWriterThread, WaitingWhileIdleReportsNothingWritten) {
    FrameWriter writer;
    // With nothing started, wait() returns instead of blocking. Frame 0 together with ok marks an
    // outcome that belongs to no write.
    const FrameWriter::Outcome idle = writer.wait();
    EXPECT_TRUE(idle.ok);
    EXPECT_EQ(idle.frame, 0);
    EXPECT_FALSE(writer.busy());
}

TEST(FrameWriterThread, TheWriterEndsOnlyAfterTheWriteInProgress) {
    // The flag is declared outside the inner scope so that it outlives the writer. The writer's
    // destructor runs at the end of that scope and must not return before the write has set the
    // flag; the 50 ms sleep makes it likely that the destructor is reached first.
    std::atomic<bool> finished{false};
    {
        FrameWriter writer;
        writer.start(1, [&finished](std::string*) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return true;
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
