// Times a program from its launch to the mapping of its first top-level window whose title
// starts with a given text, then ends it. Needs an X display without a window manager, so that
// the program's own window is mapped as a child of the root window.
// Usage: launch_to_window TITLE_PREFIX PROGRAM [ARGUMENTS...]; prints the seconds taken.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The title as UTF-8, from _NET_WM_NAME, or WM_NAME when a program sets only that one.
std::string WindowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (const Atom property : {netName, static_cast<Atom>(XA_WM_NAME)}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1024, False,
                               property == netName ? utf8 : AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            std::string title(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!title.empty()) {
                return title;
            }
        }
    }
    return {};
}

int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;  // a window may be gone before its title is read
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE_PREFIX PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    bool found = false;
    const auto deadline = start + std::chrono::seconds(30);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 100);
            if (waitpid(child, nullptr, WNOHANG) == child) {
                std::fprintf(stderr, "the program ended before its window appeared\n");
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) {
            found = WindowTitle(display, event.xmap.window).compare(0, prefix.size(), prefix) == 0;
        }
    }
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    if (!found) {
        std::fprintf(stderr, "no window titled %s... within 30 s\n", prefix.c_str());
        return 1;
    }
    std::printf("%.4f\n", taken.count());
    return 0;
}
