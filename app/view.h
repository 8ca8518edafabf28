// `shaderwick view`: the node's output of one frame in a window, rebuilt when the shader, an input or the camera
// file is saved, driven by keys, the mouse and lines on standard input.
#pragma once

namespace app {

// argv as main has it, argv[1] being "view". Returns the process's exit status: 0 when the window is closed or
// a quit line comes, 2 for a mistake on the command line, 1 when the view cannot start (no display, no plug-in).
// Threads: the calling thread does everything.
int runView(int argc, const char* const argv[]);

}  // namespace app
