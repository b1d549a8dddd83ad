/* Times a program RUNS times and prints the fastest and the median in
 * milliseconds:
 *
 *   exec_time RUNS PROGRAM [ARG...]          from its exec to its exit
 *   exec_time --move RUNS PROGRAM [ARG...]   from its exec to its first pointer move
 *
 * The command line's start (a play of one sample) is judged against
 * bare_move's. With --move the pointer is put elsewhere before each run, and
 * the move is the first raw motion the server reports: as this program read
 * it, and as the server stamped it (whole milliseconds on the monotonic
 * clock, as Xvfb's are), so that the reader's own wait for a core does not
 * count. The CPU each run used, fastest and median, follows. Each run must
 * still exit with status 0. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double Millis(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static void Report(const char* name, const char* what, double* ms, int runs) {
    qsort(ms, (size_t)runs, sizeof *ms, Compare);
    printf("%s: %s fastest %.2f ms, median %.2f ms over %d runs\n", name, what, ms[0], ms[runs / 2], runs);
}

/* The server's stamp of the first raw motion, or 0 when none came in the time. */
static unsigned long NextMotion(Display* display, double limitMillis, double* readAt) {
    struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    while (Millis() < limitMillis) {
        if (!XPending(display)) {
            poll(&connection, 1, 10);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != GenericEvent || !XGetEventData(display, &event.xcookie)) continue;
        *readAt = Millis();
        const unsigned long stamp = ((const XIRawEvent*)event.xcookie.data)->time;
        XFreeEventData(display, &event.xcookie);
        return stamp;
    }
    return 0;
}

int main(int argc, char** argv) {
    const int move = argc > 1 && strcmp(argv[1], "--move") == 0;
    if (argc < 3 + move) return 2;
    const int runs = atoi(argv[1 + move]);
    char** program = argv + 2 + move;
    Display* display = NULL;
    if (move) {
        display = XOpenDisplay(NULL);
        if (display == NULL) return 1;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    }
    double* toExit = calloc((size_t)runs, sizeof *toExit);
    double* toRead = calloc((size_t)runs, sizeof *toRead);
    double* toStamp = calloc((size_t)runs, sizeof *toStamp);
    double* cpu = calloc((size_t)runs, sizeof *cpu);
    for (int i = 0; i < runs; ++i) {
        if (move) {
            /* Away from where the program moves it, and that motion's event read off. */
            XTestFakeMotionEvent(display, DefaultScreen(display), 10, 10, CurrentTime);
            XSync(display, False);
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
            }
        }
        const double start = Millis();
        const pid_t child = fork();
        if (child == 0) {
            execv(program[0], program);
            _exit(127);
        }
        if (move) {
            double readAt = 0;
            const unsigned long stamp = NextMotion(display, start + 10000, &readAt);
            if (stamp == 0) {
                fprintf(stderr, "exec_time: %s made no move\n", program[0]);
                return 1;
            }
            toRead[i] = readAt - start;
            toStamp[i] = (double)stamp - (double)(unsigned long)start;
        }
        int status = 0;
        struct rusage used;
        wait4(child, &status, 0, &used);
        toExit[i] = Millis() - start;
        cpu[i] = (double)(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                 (double)(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    if (move) {
        Report(program[0], "to the first move as the server stamped it", toStamp, runs);
        Report(program[0], "to the first move as read", toRead, runs);
    }
    Report(program[0], "to exit", toExit, runs);
    /* What the machine's load does not stretch as much as the times above. */
    Report(program[0], "CPU (user and system)", cpu, runs);
    return 0;
}
