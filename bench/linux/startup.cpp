// Start-up time of the program: from the fork to the moment its main window
// is mapped, as seen by another X client. Prints each run and a summary.
//   varnolt_bench_startup PROGRAM [RUNS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kCaption = "Varnolt v2.0";

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string WindowName(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return name;
}

// Milliseconds until a window with the caption is mapped; negative on a time-out.
double WaitForWindow(Display* display, double start, double limitMs) {
    const int fd = XConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && WindowName(display, event.xmap.window) == kCaption)
                return NowMs() - start;
        }
        const double left = start + limitMs - NowMs();
        if (left <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left) + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSelectInput(display, XDefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        const double start = NowMs();
        const pid_t child = fork();
        if (child == 0) {
            execl(argv[1], argv[1], static_cast<char*>(nullptr));
            _exit(127);
        }
        const double ms = WaitForWindow(display, start, 10000);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        XSync(display, True);  // drop the events of the closing window
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no window within 10 s\n", run);
            return 1;
        }
        // The first run warms the file cache and is not counted.
        std::printf("run %2d: %6.1f ms%s\n", run, ms, run == 0 ? " (warm-up, not counted)" : "");
        if (run > 0) times.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
    };
    std::printf("start-up to window mapped over %zu runs: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                times.size(), at(0.5), at(0.9), times.back());
    return 0;
}
