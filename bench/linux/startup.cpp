// Start-up time of programs: from the fork to the moment a window with the
// program's caption is mapped, as seen by another X client. Several programs
// take turns run by run, so that a change of load on a shared machine meets
// them alike, in an order that shifts by one each run. Prints each run and a
// summary line for each program.
//   varnolt_bench_startup RUNS PROGRAM...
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    if (runs < 1) {
        std::fprintf(stderr, "RUNS must be a positive number\n");
        return 2;
    }
    const std::vector<const char*> programs(argv + 2, argv + argc);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSelectInput(display, XDefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    std::vector<std::vector<double>> times(programs.size());
    for (int run = 0; run <= runs; ++run) {
        // Each run starts one program further on: a program is slower just
        // after a toolkit's window has closed, so none may always follow the
        // same one.
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::size_t p = (static_cast<std::size_t>(run) + turn) % programs.size();
            const double start = NowMs();
            const pid_t child = fork();
            if (child == 0) {
                execl(programs[p], programs[p], static_cast<char*>(nullptr));
                _exit(127);
            }
            const double ms = WaitForWindow(display, start, 10000);
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            XSync(display, True);  // drop the events of the closing window
            if (ms < 0) {
                std::fprintf(stderr, "%s, run %d: no window within 10 s\n", programs[p], run);
                return 1;
            }
            // The first run warms the file cache and is not counted.
            std::printf("%s, run %2d: %6.1f ms%s\n", programs[p], run, ms,
                        run == 0 ? " (warm-up, not counted)" : "");
            if (run > 0) times[p].push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::vector<double>& t = times[p];
        std::sort(t.begin(), t.end());
        const auto at = [&](double q) {
            return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1))];
        };
        std::printf("%s: start-up to window mapped over %zu runs: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                    programs[p], t.size(), at(0.5), at(0.9), t.back());
    }
    return 0;
}
