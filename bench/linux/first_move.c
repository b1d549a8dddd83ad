/* A command's start as a user sees it: from just before the fork to the
 * first pointer motion that a full-screen window receives at X,Y. Any way of
 * moving the pointer counts (XTest, a warp), so programs that move it
 * differently compare alike. The programs take turns run by run, in an
 * order that shifts by one each run, so that a change of load on a shared
 * machine meets them alike; each must exit with status 0. Prints each run,
 * and last one line per program with its median in milliseconds alone.
 *
 *   varnolt_first_move RUNS X Y PROGRAM...
 *
 * Each PROGRAM is one argument, its words split on spaces ("xdotool
 * mousemove 150 150"). Before each run the pointer is put elsewhere and that
 * motion read off. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPrograms = 8, kMaxRuns = 1000, kMaxWords = 32 };
static const double kMoveLimitMs = 10000;

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* The stamp of the first motion to (x, y) the window receives, read as it
 * arrives; negative on a time-out. */
static double WaitForMotion(Display* display, int x, int y, double limit) {
    const int fd = XConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const double at = NowMs();
            if (event.type == MotionNotify && event.xmotion.x_root == x && event.xmotion.y_root == y)
                return at;
        }
        const double left = limit - NowMs();
        if (left <= 0) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, (int)left + 1);
    }
}

/* Moves the pointer away from (x, y) and drops every event up to then. */
static void MoveAway(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, DefaultScreen(display), x > 20 ? 10 : x + 20, y > 20 ? 10 : y + 20,
                         CurrentTime);
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s RUNS X Y PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = atoi(argv[1]);
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    const int programs = argc - 4;
    if (runs < 1 || runs > kMaxRuns || programs > kMaxPrograms) {
        fprintf(stderr, "RUNS must be 1 to %d, and at most %d programs\n", kMaxRuns, kMaxPrograms);
        return 2;
    }
    static char* words[kMaxPrograms][kMaxWords + 1];
    for (int p = 0; p < programs; ++p) {
        int n = 0;
        for (char* word = strtok(strdup(argv[4 + p]), " "); word != NULL && n < kMaxWords;
             word = strtok(NULL, " "))
            words[p][n++] = word;
        words[p][n] = NULL;
        if (n == 0) return 2;
    }

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    /* Over the whole screen and above every other window, as a window the
     * user works in would be under the pointer. */
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.event_mask = PointerMotionMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, (unsigned)DisplayWidth(display, screen),
                      (unsigned)DisplayHeight(display, screen), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }

    static double times[kMaxPrograms][kMaxRuns];
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < programs; ++turn) {
            const int p = (run + turn) % programs;
            MoveAway(display, x, y);
            usleep(50000);
            const double start = NowMs();
            const pid_t child = fork();
            if (child == 0) {
                execvp(words[p][0], words[p]);
                _exit(127);
            }
            if (child < 0) {
                perror("fork");
                return 1;
            }
            const double moved = WaitForMotion(display, x, y, start + kMoveLimitMs);
            int status = 0;
            waitpid(child, &status, 0);
            if (moved < 0) {
                fprintf(stderr, "%s, run %d: no motion to %d,%d\n", argv[4 + p], run + 1, x, y);
                return 1;
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "%s, run %d: ended with status %d\n", argv[4 + p], run + 1, status);
                return 1;
            }
            times[p][run] = moved - start;
            printf("%s, run %2d: %6.2f ms\n", argv[4 + p], run + 1, times[p][run]);
            usleep(50000);
        }
    }
    for (int p = 0; p < programs; ++p) {
        qsort(times[p], (size_t)runs, sizeof times[p][0], CompareDoubles);
        const double median =
            runs % 2 ? times[p][runs / 2] : (times[p][runs / 2 - 1] + times[p][runs / 2]) / 2;
        printf("%.2f\n", median);
    }
    XCloseDisplay(display);
    return 0;
}
