// xdnd-drop: drops files onto an X window the way a file manager does (the
// XDND protocol), so that a test can drag files into a program under wine,
// which turns the drop into WM_DROPFILES.
//
//   xdnd-drop WINDOW X Y FILE...     WINDOW: X window id; X, Y: root point
//
// Exit code 0 when the target accepted and finished the drop, 1 when it
// refused it, 2 on a usage or protocol error (nothing answered in time).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// These globals are shared by the helpers below. main sets the display and the atoms before it
// calls any helper that uses them, while source stays 0 until a target has been found.
Display* display = nullptr;
Window source = 0;
Atom aware, enter, position, status, drop, finished, selection, uri_list, action_copy;

std::string uriOf(const char* path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned bytes keep the shift below within 0..15; a negative char from a UTF-8 name would
    // index outside hex.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != 0; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
            std::strchr("/-_.~", *p) != nullptr) {
            uri.push_back(static_cast<char>(*p));
        } else {
            uri.push_back('%');
            uri.push_back(hex[*p >> 4]);
            uri.push_back(hex[*p & 15]);
        }
    }
    return uri;
}

// The window itself or its nearest ancestor that announces XDND support.
Window awareWindow(Window w, long& version) {
    while (w != 0) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for a single item of type ATOM. Xlib returns format 32 data as an array of longs,
        // which is why the value is read through an Atom pointer.
        if (XGetWindowProperty(display, w, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data != nullptr && count == 1) {
            version = static_cast<long>(*reinterpret_cast<Atom*>(data));
            XFree(data);
            return w;
        }
        // Xlib can hand back a buffer even when no item matched, so it is freed on this path too.
        if (data != nullptr) XFree(data);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &n)) return 0;
        if (children != nullptr) XFree(children);
        // The walk stops below the root window. If it started at the root itself, parent is 0 and
        // the loop condition ends it.
        if (parent == root) break;
        w = parent;
    }
    return 0;
}

// Each message carries the source window in l[0], which tells the target where to send its
// answers. With an empty event mask the X server delivers the event to the client that created the
// target window.
void sendToTarget(Window target, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = display;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &e);
    XFlush(display);
}

// The property is written before the notification goes out, so the data is there when the
// requestor looks. A request for another type is answered with property None, which means refused.
void answerSelectionRequest(const XSelectionRequestEvent& request, const std::string& uris) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == uri_list && request.property != None) {
        XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        reply.xselection.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

// Serves selection requests until a client message of `type` arrives or
// the time runs out. Returns whether it arrived.
bool waitFor(Atom type, const std::string& uris, XClientMessageEvent& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // XPending does not block, so the deadline is still checked when no events come.
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            // The target may fetch the data before or after the drop, so requests are served
            // during both waits. Client messages of other types are discarded.
            if (e.type == SelectionRequest) answerSelectionRequest(e.xselectionrequest, uris);
            if (e.type == ClientMessage && e.xclient.message_type == type) {
                out = e.xclient;
                return true;
            }
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: xdnd-drop WINDOW X Y FILE...\n");
        return 2;
    }
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xdnd-drop: cannot open the display\n");
        return 2;
    }
    // Base 0 accepts decimal as well as 0x-prefixed ids.
    const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const long x = std::atol(argv[2]), y = std::atol(argv[3]);
    std::string uris;
    for (int i = 4; i < argc; ++i) uris += uriOf(argv[i]) + "\r\n";

    aware = XInternAtom(display, "XdndAware", False);
    enter = XInternAtom(display, "XdndEnter", False);
    position = XInternAtom(display, "XdndPosition", False);
    status = XInternAtom(display, "XdndStatus", False);
    drop = XInternAtom(display, "XdndDrop", False);
    finished = XInternAtom(display, "XdndFinished", False);
    selection = XInternAtom(display, "XdndSelection", False);
    uri_list = XInternAtom(display, "text/uri-list", False);
    action_copy = XInternAtom(display, "XdndActionCopy", False);

    long version = 0;
    const Window target = awareWindow(window, version);
    if (target == 0) {
        std::fprintf(stderr, "xdnd-drop: window 0x%lx takes no drops\n", window);
        return 2;
    }
    // The version announced is the lower of the target's and 5.
    if (version > 5) version = 5;
    source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Ownership is taken before the enter message, since the target may ask for the data from then
    // on.
    XSetSelectionOwner(display, selection, source, CurrentTime);

    XClientMessageEvent reply{};
    // The version goes in the top byte, 5 giving 0x05000000. Bit 0 stays clear because the one
    // type offered fits in the message.
    sendToTarget(target, enter, version << 24, static_cast<long>(uri_list), 0, 0);
    // The root point is packed into one value: 100, 200 gives 0x6400C8. y must lie within 0..65535
    // or it would disturb x.
    sendToTarget(target, position, 0, (x << 16) | y, CurrentTime, static_cast<long>(action_copy));
    if (!waitFor(status, uris, reply)) {
        std::fprintf(stderr, "xdnd-drop: no XdndStatus\n");
        return 2;
    }
    // Bit 0 of the status flags says whether the target would accept a drop at this point.
    if ((reply.data.l[1] & 1) == 0) {
        std::fprintf(stderr, "xdnd-drop: the target refuses the drop\n");
        return 1;
    }
    sendToTarget(target, drop, 0, CurrentTime, 0, 0);
    if (!waitFor(finished, uris, reply)) {
        std::fprintf(stderr, "xdnd-drop: no XdndFinished\n");
        return 2;
    }
    // Closing the connection destroys the source window and ends the selection, so it has to come
    // after XdndFinished.
    XCloseDisplay(display);
    return 0;
}
