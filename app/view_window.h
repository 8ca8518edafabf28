// The view's window on the X display: what it shows and what the user does in it. Kept apart from the node's
// headers (Xlib's macros would clash with their names).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace app {

class ViewWindow {
public:
    // What happened in the window.
    struct Event {
        enum class Kind { Redraw, Key, Press, Drag, Close };
        enum class Key { Other, Space, Left, Right, Home, Rebuild, Write, Quit };
        Kind kind = Kind::Redraw;
        Key key = Key::Other;
        int x = 0, y = 0;  // Press and Drag: the pointer in the window, y down
    };

    // Null when no display can be opened.
    static std::unique_ptr<ViewWindow> connect();
    ~ViewWindow();
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    void open(int width, int height);
    void title(const std::string& text);
    // rgba: the image's rows top first, four floats a pixel; drawn scaled to fit, its aspect kept.
    void show(const std::vector<float>& rgba, int imageWidth, int imageHeight);
    int width() const;
    int height() const;
    // The connection's file descriptor, to wait on.
    int fd() const;
    // The next event waiting, false when none is.
    bool next(Event* event);

private:
    struct State;
    explicit ViewWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace app
