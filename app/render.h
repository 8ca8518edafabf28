// The frame cycle of `shaderwick render`: load the plug-in, create one node, set its controls and inputs as the
// compositor would, then validate, request, open, pull and write each frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/options.h"

namespace app {

// Renders every frame of the options. Writes progress (only when standard error is a terminal) and a summary
// line to standard error; with quiet, the node's standard output goes to /dev/null while it runs.
// Returns false at the first failure with error filled (one line, without the "shaderwick: error: " prefix);
// frames written before it stay, the failing frame leaves no file.
// Threads: the calling thread drives the node; rows are pulled on options.threads threads.
// exitStatus, when given, receives the process's exit status: 0, 2 for a mistake on the command line found
// only once the node exists (an unknown control, a value a control does not take), 1 for any other failure.
bool runRender(const RenderOptions& options, std::string* error, int* exitStatus = nullptr);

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

// The folder of the running executable.
std::string executableFolder();

// The folders searched for Shaderwick.so, in order: pluginPath (--plugin-path) when given, each folder of
// the SHADERWICK_PLUGIN_PATH environment variable (colon-separated), then the installation's own plug-in
// folder (lib/shaderwick/plugins beside the executable's bin folder, or the executable's folder in a build
// tree).
std::vector<std::string> pluginFolders(const std::string& pluginPath);

}  // namespace app
