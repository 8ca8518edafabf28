/*
 * Keeps one connection to the X server and one window on it, paints float images there and turns X
 * events into the small Event type of the header. connect() comes first, then open(), which makes
 * the window that title() and show() draw on. The window size in State is shared: next() updates
 * it on a resize, and show() sizes its buffer from it. Nothing repaints by itself, so the caller
 * answers a Redraw event by calling show() again.
 */
#include "app/view_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/view_control.h"

namespace app {

// window stays 0 until open(), which is how the destructor knows whether there is a window to
// destroy.
struct ViewWindow::State {
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = 0;
    int width = 0, height = 0;
};

std::unique_ptr<ViewWindow> ViewWindow::connect() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<ViewWindow>(new ViewWindow(std::move(state)));
}

ViewWindow::ViewWindow(std::unique_ptr<State> state) : s_(std::move(state)) {}

ViewWindow::~ViewWindow() {
    if (s_->window) XDestroyWindow(s_->display, s_->window);
    XCloseDisplay(s_->display);
}

void ViewWindow::open(int width, int height) {
    Display* d = s_->display;
    const int screen = DefaultScreen(d);
    s_->width = width;
    s_->height = height;
    s_->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, BlackPixel(d, screen),
                                     BlackPixel(d, screen));
    // ButtonMotionMask reports motion only while a button is held; StructureNotifyMask brings the
    // ConfigureNotify events that next() learns of resizes from.
    XSelectInput(d, s_->window, ExposureMask | KeyPressMask | ButtonPressMask | ButtonMotionMask | StructureNotifyMask);
    s_->deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // Asks the window manager to send a ClientMessage when the user closes the window, which
    // next() turns into Close.
    XSetWMProtocols(d, s_->window, &s_->deleteWindow, 1);
    XClassHint hint;
    hint.res_name = const_cast<char*>("shaderwick");
    hint.res_class = const_cast<char*>("Shaderwick");
    XSetClassHint(d, s_->window, &hint);
    // Window managers and tools (xdotool --pid) find a process's windows by this.
    const long pid = static_cast<long>(getpid());
    // For format 32 Xlib reads an array of C longs, even where a long has 64 bits, so pid must be
    // a long.
    XChangeProperty(d, s_->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, s_->window);
    XFlush(d);
}

void ViewWindow::title(const std::string& text) {
    Display* d = s_->display;
    XStoreName(d, s_->window, text.c_str());
    // XStoreName sets the older WM_NAME, which does not mark its bytes as UTF-8; this property
    // does. Its length is in bytes, not characters.
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, s_->window, name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XFlush(d);
}

void ViewWindow::show(const std::vector<float>& rgba, int imageWidth, int imageHeight) {
    Display* d = s_->display;
    const int width = s_->width, height = s_->height;
    if (width <= 0 || height <= 0 || imageWidth <= 0 || imageHeight <= 0) return;
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    const int depth = DefaultDepth(d, DefaultScreen(d));
    // Counts the zero bits below a channel's mask: 0xff0000 gives 16, 0xff00 gives 8 and 0xff
    // gives 0. An empty mask ends the loop at once.
    const auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shift(visual->red_mask), gs = shift(visual->green_mask), bs = shift(visual->blue_mask);
    // The buffer covers the whole window and starts zeroed, so the bars around the image come out
    // black and cover what was drawn before.
    auto* data = static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (!data) return;
    const Placement p = placeImage(imageWidth, imageHeight, width, height);
    for (int y = 0; y < p.height; ++y) {
        const int wy = p.y + y;
        if (wy < 0 || wy >= height) continue;
        // Takes the nearest pixel without blending: at scale 0.5, row 3 of the placed image reads
        // source row 6. The min keeps rounding from stepping past the last row.
        const int iy = std::min(imageHeight - 1, static_cast<int>(y / p.scale));
        const float* row = rgba.data() + static_cast<std::size_t>(iy) * imageWidth * 4;
        std::uint32_t* out = data + static_cast<std::size_t>(wy) * width;
        for (int x = 0; x < p.width; ++x) {
            const int wx = p.x + x;
            if (wx < 0 || wx >= width) continue;
            const int ix = std::min(imageWidth - 1, static_cast<int>(x / p.scale));
            const float* px = row + static_cast<std::size_t>(ix) * 4;
            out[wx] = (std::uint32_t(displayByte(px[0])) << rs) | (std::uint32_t(displayByte(px[1])) << gs) |
                      (std::uint32_t(displayByte(px[2])) << bs);
        }
    }
    XImage* image = XCreateImage(d, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(data), width, height, 32, 0);
    if (!image) {
        // Without an XImage to own it, the buffer is still ours to free.
        std::free(data);
        return;
    }
    XPutImage(d, s_->window, DefaultGC(d, DefaultScreen(d)), image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);  // frees data
    XFlush(d);
}

int ViewWindow::width() const { return s_->width; }
int ViewWindow::height() const { return s_->height; }
int ViewWindow::fd() const { return ConnectionNumber(s_->display); }

// Never blocks: XNextEvent runs only when XPending counts an event. Xlib may already have read
// events into its own queue, where fd() no longer signals them, so call this until it returns
// false before waiting on fd().
bool ViewWindow::next(Event* event) {
    Display* d = s_->display;
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        *event = Event();
        switch (e.type) {
            case Expose:
                // count tells how many Expose events still follow, so a burst counting 2, 1, 0
                // gives one Redraw.
                if (e.xexpose.count == 0) return true;
                break;
            case ConfigureNotify:
                // Moving the window also sends this event; only a new size is stored and reported,
                // as the default Redraw.
                if (e.xconfigure.width != s_->width || e.xconfigure.height != s_->height) {
                    s_->width = e.xconfigure.width;
                    s_->height = e.xconfigure.height;
                    return true;
                }
                break;
            case KeyPress: {
                event->kind = Event::Kind::Key;
                // Index 0 is the key's unshifted symbol, so R with Shift held still matches XK_r.
                switch (XLookupKeysym(&e.xkey, 0)) {
                    case XK_space:
                        event->key = Event::Key::Space;
                        break;
                    case XK_Left:
                        event->key = Event::Key::Left;
                        break;
                    case XK_Right:
                        event->key = Event::Key::Right;
                        break;
                    case XK_Home:
                        event->key = Event::Key::Home;
                        break;
                    case XK_r:
                        event->key = Event::Key::Rebuild;
                        break;
                    case XK_s:
                        event->key = Event::Key::Write;
                        break;
                    case XK_q:
                    case XK_Escape:
                        event->key = Event::Key::Quit;
                        break;
                    default:
                        break;
                }
                return true;
            }
            case ButtonPress:
                // Leaves the switch, not the loop: other buttons are dropped and the next event is
                // read.
                if (e.xbutton.button != Button1) break;
                event->kind = Event::Kind::Press;
                event->x = e.xbutton.x;
                event->y = e.xbutton.y;
                return true;
            case MotionNotify:
                if (!(e.xmotion.state & Button1Mask)) break;
                event->kind = Event::Kind::Drag;
                event->x = e.xmotion.x;
                event->y = e.xmotion.y;
                return true;
            case ClientMessage:
                if (static_cast<Atom>(e.xclient.data.l[0]) == s_->deleteWindow) {
                    event->kind = Event::Kind::Close;
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace app
