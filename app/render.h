// The frame cycle of `shaderwick render`: load the plug-in, create one node, set its controls and inputs as the
// compositor would, then validate, request, open, pull and write each frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DDImage/Op.h"
#include "app/options.h"
#include "app/output_spec.h"

namespace app {

// Renders every frame of the options. Writes progress (only when standard error is a terminal) and a summary
// line to standard error; with quiet, the node's standard output goes to /dev/null while it runs.
// Returns false at the first failure with error filled (one line, without the "shaderwick: error: " prefix);
// frames written before it stay, the failing frame leaves no file.
// Threads: the calling thread drives the node; rows are pulled on options.threads threads.
// exitStatus, when given, receives the process's exit status: 0, 2 for a mistake on the command line found
// only once the node exists (an unknown control, a value a control does not take), 1 for any other failure.
// summary, when given, receives what the run did, whether it succeeded or not.
struct RunSummary {
    long long written = 0;
    long long skipped = 0;
    double seconds = 0;
};
bool runRender(const RenderOptions& options, std::string* error, int* exitStatus = nullptr,
               RunSummary* summary = nullptr);

class Renderer;

// `shaderwick render`'s frame cycle driven a frame at a time by its caller (the whole-frame benchmark): begin()
// does what a run does before its first frame; frame() renders a frame and hands it to the writer's thread,
// once the frame before it is written; end() waits for the last write. No lines of progress; the node's lines
// as in a run. Threads: one calling thread, as runRender.
class FrameByFrame {
public:
    explicit FrameByFrame(const RenderOptions& options);
    ~FrameByFrame();
    FrameByFrame(const FrameByFrame&) = delete;
    FrameByFrame& operator=(const FrameByFrame&) = delete;
    bool begin(std::string* error);
    // False with error filled when this frame, or the one written meanwhile, failed.
    bool frame(int frame, std::string* error);
    bool end(std::string* error);

private:
    std::unique_ptr<Renderer> renderer_;
    long long count_ = 0;
};

// The node of `shaderwick render` kept from call to call by a host that renders a frame at a time (the Python
// module): open() loads the plug-in, creates the node and sets the options' controls as a run does; set() is a
// --set; inputs and the camera are connected per call; render() validates, requests, opens and pulls one frame as
// a run does, with the metadata its file would hold. Writes nothing to the disk. The node's lines as in a run.
// Threads: one thread at a time; the host's process-wide state (its project format, standard output and error
// while the node is called) is shared by every Session, so calls of several Sessions must take turns.
class Session {
public:
    explicit Session(const RenderOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool open(std::string* error);
    // what names the setting in the error ("NAME=VALUE" when empty).
    bool set(const std::string& name, const std::string& value, std::string* error, const std::string& what = "");
    // True after a failure that is the caller's mistake: an unknown control or a value it does not take.
    bool controlError() const;
    // Null before open() succeeded.
    const DD::Image::Op* node() const;

    // An image file on an input slot (0 to 3, kMaskSlot): one without a frame token is read now, one with it by
    // each render; its path goes into the frame's metadata as a run's would.
    bool setInputFile(int slot, const std::string& path, int frame, std::string* error);
    // An image operator of the caller's on an input slot; it must outlive its connection.
    bool setInputOp(int slot, DD::Image::Op* op, std::string* error);
    void clearInput(int slot);
    // A .chan file's camera on input 4, keyed per frame; an empty path disconnects it.
    bool setCamera(const std::string& path, std::string* error);
    // The output path a frame will be written to (its metadata and the check that it is no input); may be empty.
    void setOutput(const std::string& path);

    // Renders the frame into out: rows top first (out->topRowFirst), with the metadata of the frame's file.
    bool render(int frame, OutputFrame* out, std::string* error);
    // Converts a rendered frame to the values its file stores, as a run does before writing (the output colour
    // space's, when the options ask for one; untouched otherwise).
    void convertForFile(OutputFrame* out) const;

private:
    std::unique_ptr<RenderOptions> options_;
    std::unique_ptr<Renderer> renderer_;
};

// The folder of the running executable.
std::string executableFolder();

// The folders searched for Shaderwick.so, in order: pluginPath (--plugin-path) when given, each folder of
// the SHADERWICK_PLUGIN_PATH environment variable (colon-separated), then the installation's own plug-in
// folder (lib/shaderwick/plugins beside the executable's bin folder, or the executable's folder in a build
// tree).
std::vector<std::string> pluginFolders(const std::string& pluginPath);
// The same with another installation folder last (the executable's rule when empty).
std::vector<std::string> pluginFolders(const std::string& pluginPath, const std::string& installedFolder);

}  // namespace app
