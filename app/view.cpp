/*
 * Runs an interactive viewer on one thread: it renders a frame through a Session, shows it in a
 * window and renders again when a saved file, a key, the pointer or a line on standard input calls
 * for it. runView() sorts out the arguments, sets standard output aside for replies and hands over
 * to a Viewer, whose loop() waits on the window, the folder watch and standard input together.
 * Handlers that change the picture go through render(), which replaces the kept image on success
 * and leaves it alone on failure. They share the current frame, the last error and the done_ flag
 * that ends the loop. The session must be open before inputs are connected, and drawing is held
 * back until the window is open.
 */
#include "app/view.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "DDImage/Knob.h"
#include "app/image_io.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/render.h"
#include "app/view_control.h"
#include "app/view_window.h"
#include "common/printable.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// A burst of writes (an editor's save: write, rename, touch) is one change once it has been quiet this long.
constexpr auto kSettle = std::chrono::milliseconds(120);

// The result can be handed to inotify as it is: "x.glsl" gives ".", "/x.glsl" gives "/" and
// "/a/x.glsl" gives "/a".
std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string namePart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files a view follows, watched through their folders: editors save by writing another file and renaming it
// over the old one, which a watch on the file itself would lose.
class FolderWatch {
public:
    // One bit each, so that several kinds add up in one int: 3 means a shader and an input
    // changed.
    enum What { Shader = 1, Input = 2, Camera = 4 };

    // Non-blocking, so that drain() can read until nothing is left without stalling the loop. If
    // inotify cannot start, fd_ is negative: add() then does nothing and poll() ignores the
    // descriptor, so the view still runs but does not notice saves.
    FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FolderWatch() {
        if (fd_ >= 0) close(fd_);
    }
    // The destructor closes fd_, so a copy would close it twice.
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    int fd() const { return fd_; }

    // A path whose folder cannot be watched is passed over without an error; the view then does
    // not follow that file.
    void add(const std::string& path, What what) {
        if (fd_ < 0 || path.empty()) return;
        const int wd = inotify_add_watch(fd_, folderPart(path).c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB);
        if (wd < 0) return;
        // inotify returns the same descriptor for a folder it already watches, so files that share
        // a folder gather in one entry.
        Folder& f = folders_[wd];
        f.names.names.push_back(namePart(path));
        f.what.push_back(what);
    }

    // The kinds of watched file changed by the events waiting.
    int drain() {
        int changed = 0;
        // The bytes are read in place as inotify_event records, which need that type's alignment.
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read return -1, which is the normal way out.
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: a fixed header, then len bytes of padded name. The step
                // is taken before the continue below, or a skipped event would be read again
                // without end.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const auto f = folders_.find(e->wd);
                // An event without a name concerns the folder itself, not a file in it.
                if (f == folders_.end() || e->len == 0) continue;
                const std::string name = e->name;
                for (std::size_t i = 0; i < f->second.names.names.size(); ++i) {
                    // Names are tried one at a time, since a match against the whole list would
                    // not tell which kind of file it was. A file watched as two kinds sets both
                    // bits.
                    WatchedNames one{{f->second.names.names[i]}};
                    if (one.matches(name)) changed |= f->second.what[i];
                }
            }
        }
        return changed;
    }

private:
    // The two lists run in parallel: what[i] is the kind of names.names[i], so they must grow
    // together as in add().
    struct Folder {
        WatchedNames names;
        std::vector<What> what;
    };
    int fd_;
    std::map<int, Folder> folders_;
};

// Holds the state of one view. Call either run() or noDisplay(), once; both open the session
// themselves.
class Viewer {
public:
    Viewer(const RenderOptions& options, int maxWidth, int maxHeight, int replyFd)
        : o_(options), session_(options), maxWidth_(maxWidth), maxHeight_(maxHeight), replyFd_(replyFd) {
        // The frame list must hold at least one frame.
        frame_ = o_.frames.front();
    }

    // Without a display, the run's own line for it: the node says there is no context, and why.
    int noDisplay() {
        std::string error;
        OutputFrame out;
        if (!session_.open(&error)) {
            std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
            return session_.controlError() ? 2 : 1;
        }
        // The frame is tried without its inputs or camera, to draw out the node's own reason. If
        // it renders after all there is no such reason, so a fixed line is used; both cases return
        // 1.
        if (session_.render(frame_, &out, &error)) {
            error = "no display: run under xvfb-run -a, or set DISPLAY";
        } else {
            error = "frame " + std::to_string(frame_) + ": " + error;  // the line render gives for the frame
        }
        std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
        return 1;
    }

    // Returns 2 for a control the node refuses, 1 when opening or connecting fails, otherwise
    // loop()'s status. A first render that fails does not end the view: the window opens anyway
    // and a later save can mend it.
    int run(std::unique_ptr<ViewWindow> window) {
        std::string error;
        if (!session_.open(&error)) {
            std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
            return session_.controlError() ? 2 : 1;
        }
        window_ = std::move(window);
        // The watches are placed before connect() reads the files, so a save made during the first
        // render waits in the queue for loop().
        if (o_.shaderFile) watch_.add(*o_.shaderFile, FolderWatch::Shader);
        for (int i = 0; i <= kMaskSlot; ++i) {
            if (!o_.inputs[i].empty()) watch_.add(o_.inputs[i], FolderWatch::Input);
        }
        if (!o_.cameraFile.empty()) watch_.add(o_.cameraFile, FolderWatch::Camera);
        if (!connect(&error)) {
            std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
            return 1;
        }
        // Rendered before the window opens so that the window can take the image's size. draw()
        // and retitle() do nothing yet; the pixels are kept for a later Redraw.
        render();
        // The size used when the first render failed and there is no image to measure.
        int w = 640, h = 360;
        if (haveImage_) std::tie(w, h) = windowFor(imageWidth_, imageHeight_, maxWidth_, maxHeight_);
        window_->open(w, h);
        opened_ = true;
        retitle();
        return loop();
    }

private:
    // Needs an open session. Stops at the first input that fails, leaving the later ones and the
    // camera unconnected.
    bool connect(std::string* error) {
        for (int i = 0; i <= kMaskSlot; ++i) {
            if (!o_.inputs[i].empty() && !session_.setInputFile(i, o_.inputs[i], frame_, error)) return false;
        }
        return o_.cameraFile.empty() || session_.setCamera(o_.cameraFile, error);
    }

    // A rebuild or a render that failed: the last good image stays, and the error is said once until it changes.
    void failed(const std::string& error) {
        broken_ = true;
        // Playback over a broken shader fails on each frame with what may be the same text, which
        // is then printed once. Clearing lastError_ elsewhere lets the same text be printed again.
        if (error != lastError_) std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
        lastError_ = error;
        retitle();
    }

    // Renders the current frame; a failure keeps the last good image and is said once until something changes.
    bool render() {
        std::string error;
        OutputFrame out;
        const auto start = Clock::now();
        const bool ok = session_.render(frame_, &out, &error);
        if (!ok) {
            failed(error);
            return false;
        }
        broken_ = false;
        lastError_.clear();
        // Taken before the conversion, so the title's time covers the session's render alone.
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        session_.convertForFile(&out);  // shown as the file would hold it
        imageWidth_ = out.box.w();
        imageHeight_ = out.box.h();
        // The pixels are moved, not copied, so out.rgba must not be used after this.
        pixels_ = std::move(out.rgba);
        haveImage_ = true;
        draw();
        retitle();
        return true;
    }

    void draw() {
        if (opened_ && haveImage_) window_->show(pixels_, imageWidth_, imageHeight_);
    }

    // Gives for example "blur.glsl - frame 12 - 0.042 s - 1920x1080 - playing". The classic locale
    // keeps the decimal point and leaves out digit grouping.
    void retitle() {
        if (!opened_) return;
        std::ostringstream t;
        t.imbue(std::locale::classic());
        t << (o_.shaderFile ? namePart(*o_.shaderFile) : std::string("<code>")) << " - frame " << frame_;
        if (broken_) {
            t << " - the shader does not compile";
        } else if (haveImage_) {
            t.precision(3);
            t << std::fixed << " - " << seconds_ << " s - " << imageWidth_ << "x" << imageHeight_;
        }
        if (playing_) t << " - playing";
        window_->title(t.str());
    }

    // write() may take only part of the text, so the loop goes on from where it stopped. On an
    // error the rest of the reply is dropped and the view carries on.
    void reply(const std::string& line) {
        const std::string text = printable(line) + "\n";
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = write(replyFd_, text.data() + at, text.size() - at);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }

    // Writes the current frame to its file through the run's writer.
    bool writeFrame(std::string* path, std::string* error) {
        if (o_.output.empty()) {
            *error = "no --output to write to";
            return false;
        }
        *path = expandFrameToken(o_.output, frame_);
        // Set just for this render, so that the metadata and the check against the inputs know the
        // output. It is emptied again before the result is looked at, so a failure does not leave
        // it set for the renders that only go to the window.
        session_.setOutput(o_.output);
        // The frame is rendered anew into a local, so the image on show and its title stay as they
        // are.
        OutputFrame out;
        bool ok = session_.render(frame_, &out, error);
        session_.setOutput("");
        if (!ok) return false;
        session_.convertForFile(&out);
        return writeImage(*path, out, o_.outputSettings, error);
    }

    void step(long long by) {
        const long long n = static_cast<long long>(o_.frames.size());
        // A frame command can choose a frame outside the list; the step then counts from the first
        // entry.
        long long at = 0;
        for (long long i = 0; i < n; ++i) {
            if (o_.frames.at(i) == frame_) {
                at = i;
                break;
            }
        }
        // Wraps at both ends, as % keeps the sign in C++: with 5 frames, -1 from position 0 gives
        // (-1 + 5) % 5 = 4, and +1 from position 4 gives 0.
        frame_ = o_.frames.at(((at + by) % n + n) % n);
    }

    // Looked up on each tick, so a changed control takes effect at once. Without a node or the
    // control, or with a rate not between 0 and 1000, it is 24, which also keeps the division in
    // loop() away from zero.
    double framerate() const {
        const DD::Image::Op* node = session_.node();
        const DD::Image::Knob* k = node ? node->knob("framerate") : nullptr;
        double rate = k ? std::atof(k->to_text().c_str()) : 24.0;
        return rate > 0 && rate < 1000 ? rate : 24.0;
    }

    void key(ViewWindow::Event::Key k) {
        using Key = ViewWindow::Event::Key;
        switch (k) {
            case Key::Space:
                playing_ = !playing_;
                // The first tick is due at once; a time left from earlier playback would count as
                // a backlog to catch up.
                nextTick_ = Clock::now();
                retitle();
                break;
            case Key::Right:
            case Key::Left:
                // Stepping by hand stops playback, while Home lets it run on from the first frame.
                playing_ = false;
                step(k == Key::Right ? 1 : -1);
                render();
                break;
            case Key::Home:
                frame_ = o_.frames.front();
                render();
                break;
            case Key::Rebuild:
                // Lets an error that is still there be printed again, as the answer to the key.
                lastError_.clear();
                reload(FolderWatch::Shader | FolderWatch::Input | FolderWatch::Camera);
                break;
            case Key::Write: {
                std::string path, error;
                if (writeFrame(&path, &error)) {
                    // Success is told on the reply channel, failure on standard error, unlike the
                    // write command, which replies in both cases.
                    reply("wrote " + path);
                } else {
                    std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
                }
                break;
            }
            case Key::Quit:
                done_ = true;
                break;
            default:
                break;
        }
    }

    void mouse(int x, int y) {
        if (!haveImage_) return;
        // Window and image sizes can both change, so the placement is worked out for each event.
        const Placement p = placeImage(imageWidth_, imageHeight_, window_->width(), window_->height());
        const auto [ix, iy] = imagePosition(p, imageWidth_, imageHeight_, x, y);
        std::ostringstream v;
        v.imbue(std::locale::classic());
        v << ix << " " << iy;
        std::string error;
        // Only marks that a render is due; events() does it once its queue is empty, so a drag of
        // many positions costs one render.
        if (session_.set("mouseposition", v.str(), &error)) mouseMoved_ = true;
    }

    // Reads again what changed on the disk and renders.
    void reload(int what) {
        std::string error;
        bool ok = true;
        if ((what & FolderWatch::Shader) && o_.shaderFile) {
            struct stat st;
            // An editor's save may leave the file missing for a moment; its next event brings it back.
            if (stat(o_.shaderFile->c_str(), &st) != 0) return;
            ok = session_.set("shader_file", *o_.shaderFile, &error, "shader_file");
        }
        if (ok && (what & FolderWatch::Input)) {
            for (int i = 0; i <= kMaskSlot && ok; ++i) {
                // Inputs with a frame token are left out, because each render reads their file for
                // its own frame.
                if (!o_.inputs[i].empty() && !hasFrameToken(o_.inputs[i])) {
                    ok = session_.setInputFile(i, o_.inputs[i], frame_, &error);
                }
            }
        }
        // With no camera file the path is empty, which disconnects the camera.
        if (ok && (what & FolderWatch::Camera)) ok = session_.setCamera(o_.cameraFile, &error);
        if (!ok) {
            failed(error);
            return;
        }
        render();
    }

    // Every line but an empty one gets one reply, "ok ..." or "error: ...", so a program driving
    // the view can pair answers with its lines.
    void command(const std::string& line) {
        const ViewCommand c = parseViewCommand(line);
        std::string error;
        switch (c.kind) {
            case ViewCommand::Kind::Empty:
                return;
            case ViewCommand::Kind::Bad:
                reply("error: " + c.error);
                return;
            case ViewCommand::Kind::Quit:
                reply("ok quit");
                done_ = true;
                return;
            case ViewCommand::Kind::Set:
                if (!session_.set(c.name, c.value, &error, c.name + "=" + c.value)) {
                    reply("error: " + error);
                    return;
                }
                lastError_.clear();
                // Keeps the title and later reloads on the new path.
                if (c.name == "shader_file") o_.shaderFile = c.value;
                if (!render()) {
                    // render() returns only a bool; failed() has just stored this render's message
                    // in lastError_.
                    reply("error: " + lastError_);
                    return;
                }
                reply("ok set " + c.name + "=" + c.value);
                return;
            case ViewCommand::Kind::Frame:
                frame_ = c.frame;
                if (!render()) {
                    reply("error: " + lastError_);
                    return;
                }
                reply("ok frame " + std::to_string(frame_));
                return;
            case ViewCommand::Kind::Write: {
                std::string path;
                if (writeFrame(&path, &error)) {
                    reply("ok wrote " + path);
                } else {
                    reply("error: " + error);
                }
                return;
            }
        }
    }

    // Called after poll() reports standard input ready, so the blocking read does not hold up the
    // window.
    void readInput() {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            stdinOpen_ = false;  // the end of the input is no reason to close the window
            return;
        }
        // A read can end in the middle of a line: "frame 1" then "2\nquit\n" gives "frame 12" and
        // "quit". The unfinished rest waits in pending_, and a last line without a newline is not
        // run.
        pending_.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while (!done_ && (end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            // done_ is tested before each line, so lines after a quit are not carried out.
            pending_.erase(0, end + 1);
            command(line);
        }
    }

    void events() {
        ViewWindow::Event e;
        while (!done_ && window_->next(&e)) {
            switch (e.kind) {
                case ViewWindow::Event::Kind::Redraw:
                    draw();
                    break;
                case ViewWindow::Event::Kind::Key:
                    key(e.key);
                    break;
                case ViewWindow::Event::Kind::Press:
                case ViewWindow::Event::Kind::Drag:
                    mouse(e.x, e.y);
                    break;
                case ViewWindow::Event::Kind::Close:
                    done_ = true;
                    break;
            }
        }
        if (mouseMoved_) {
            mouseMoved_ = false;
            render();
        }
    }

    // Each pass handles window events, then a due reload or playback step, and waits only when
    // none is due. The continue statements go back through events(), so keys are seen between
    // renders.
    int loop() {
        Clock::time_point settleAt{};
        int changed = 0;
        while (!done_) {
            // Comes before the wait because Xlib may already hold events it has read, and those do
            // not make the descriptor readable.
            events();
            if (done_) break;
            const auto now = Clock::now();
            // Each new event moves settleAt on: events at 0, 50 and 90 ms lead to one reload at
            // about 210 ms.
            if (changed && now >= settleAt) {
                const int what = changed;
                changed = 0;
                lastError_.clear();  // each save says its own error
                reload(what);
                continue;
            }
            if (playing_ && now >= nextTick_) {
                step(1);
                render();
                // Ticks follow the schedule, not the end of the render, so a slow frame is made up
                // for by the next ones; no frame is skipped. The backlog is limited to one second:
                // after a 5 s render at 24 frames a second, about 24 frames run without a pause,
                // not 120.
                nextTick_ = std::max(nextTick_ + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(1.0 / framerate())),
                                     Clock::now() - std::chrono::seconds(1));
                continue;
            }
            // -1 makes poll() wait without limit; each deadline below can only shorten the wait.
            int timeout = -1;
            const auto until = [&](Clock::time_point t) {
                // The cast drops fractions, so 1 ms is added: with 0.4 ms left the wait is 1 ms,
                // where 0 would spin until the deadline. Times already past become 0, and the cap
                // keeps the value within an int.
                const long long ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1;
                const int m = static_cast<int>(std::max(0LL, std::min(ms, 60000LL)));
                timeout = timeout < 0 ? m : std::min(timeout, m);
            };
            if (changed) until(settleAt);
            if (playing_) until(nextTick_);
            pollfd fds[3] = {{window_->fd(), POLLIN, 0}, {watch_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            // At its end standard input stays ready for good, so leaving it in would make poll()
            // return at once each time.
            const nfds_t count = stdinOpen_ ? 3 : 2;
            // A signal can interrupt the wait; the next pass works out the deadlines afresh.
            if (poll(fds, count, timeout) < 0) continue;
            if (fds[1].revents & POLLIN) {
                const int c = watch_.drain();
                // Other files in a watched folder give 0 here and do not put off a pending reload.
                if (c) {
                    changed |= c;
                    settleAt = Clock::now() + kSettle;
                }
            }
            // A hang-up or error is read too, since that read is what finds the end and clears
            // stdinOpen_.
            if (stdinOpen_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) readInput();
        }
        return 0;
    }

    // A copy of its own, because a set command can change the shader file.
    RenderOptions o_;
    Session session_;
    FolderWatch watch_;
    std::unique_ptr<ViewWindow> window_;
    bool opened_ = false;
    int maxWidth_, maxHeight_, replyFd_;
    int frame_ = 1;
    // haveImage_ stays true after the first good render, even while broken_ is set.
    bool haveImage_ = false, broken_ = false, playing_ = false, done_ = false, mouseMoved_ = false;
    bool stdinOpen_ = true;
    int imageWidth_ = 0, imageHeight_ = 0;
    double seconds_ = 0;
    // The last good image, converted for display, rows top first; kept so that a Redraw needs no
    // render.
    std::vector<float> pixels_;
    std::string lastError_, pending_;
    Clock::time_point nextTick_{};
};

}  // namespace

int runView(int argc, const char* const argv[]) {
    // The view takes render's options, with --window of its own and --output optional.
    std::vector<const char*> args;
    int maxWidth = 1280, maxHeight = 800;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (i == 1) {
            // The parser is given "render" in place of "view", so both commands read their options
            // by the same rules.
            args.push_back("render");
            continue;
        }
        if (a == "--window" || a.rfind("--window=", 0) == 0) {
            std::string value;
            if (a == "--window") {
                if (i + 1 >= argc) {
                    std::cerr << msg::cli::kErrorPrefix << "--window needs a value" << std::endl;
                    return 2;
                }
                value = argv[++i];
            } else {
                // 9 is the length of "--window=". If the option is repeated, the last value
                // counts.
                value = a.substr(9);
            }
            std::string error;
            if (!parseWindowSize(value, &maxWidth, &maxHeight, &error)) {
                std::cerr << msg::cli::kErrorPrefix << printable(error) << std::endl;
                return 2;
            }
            continue;
        }
        args.push_back(argv[i]);
    }
    const ParseResult parsed = parseCommandLine(static_cast<int>(args.size()), args.data(), true);
    if (parsed.action == ParseResult::Action::Print) {
        std::cout << parsed.text << std::flush;
        return parsed.exitCode;
    }
    if (parsed.action == ParseResult::Action::Fail) {
        std::cerr << parsed.text << std::endl;
        return parsed.exitCode;
    }
    RenderOptions options = parsed.options;
    // writeFrame() handles one path and does not resize, so these are refused here, before the
    // node is created.
    if (options.outputs.size() > 1 || (options.outputs.size() == 1 && options.outputs[0].resize.any())) {
        std::cerr << msg::cli::kErrorPrefix
                  << "view writes one --output at the node's size: several outputs and --resize belong to render"
                  << std::endl;
        return 2;
    }
    if (options.listControls || options.colour.list || options.listMissing || options.skipExisting || options.chunk) {
        std::cerr
            << msg::cli::kErrorPrefix
            << "view shows frames: --list-controls, --list-colorspaces, --list-missing, --skip-existing and --chunk "
               "belong to render"
            << std::endl;
        return 2;
    }
    // Standard output carries the answers to the lines on standard input; the node's own lines go nowhere.
    std::cout.flush();
    // The order matters: text still buffered is flushed to the real output, a duplicate of that is
    // kept for replies, and only then is descriptor 1 pointed at /dev/null, which also catches
    // output written past std::cout.
    const int replyFd = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (replyFd < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::cerr << msg::cli::kErrorPrefix << "cannot set standard output aside: " << std::strerror(errno)
                  << std::endl;
        return 1;
    }
    close(null);
    // dup() does not carry the close-on-exec flag over, so it is set here; a child process holding
    // the reply channel open would keep its reader from seeing the end.
    fcntl(replyFd, F_SETFD, FD_CLOEXEC);
    Viewer viewer(options, maxWidth, maxHeight, replyFd);
    std::unique_ptr<ViewWindow> window = ViewWindow::connect();
    // A null window means no display could be opened; noDisplay() then finds the message and the
    // status.
    const int status = window ? viewer.run(std::move(window)) : viewer.noDisplay();
    close(replyFd);
    return status;
}

}  // namespace app
