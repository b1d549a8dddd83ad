/* Start-up time as a launcher sees it: from just before the fork to the
 * MapNotify of a top-level window with the given title, read from the root
 * window's SubstructureNotify by this client, both stamped on
 * CLOCK_MONOTONIC. Each program runs in the folder it lies in, with no
 * session bus, LANG=zh_CN.UTF-8 and XDG_DATA_HOME an empty folder, and is
 * closed as a window manager closes it, by WM_DELETE_WINDOW. The programs
 * take turns run by run, so that a change of load on a shared machine meets
 * them alike, in an order that shifts by one each run. Prints each run, with
 * the CPU time the program had used by then, and, last, one line per
 * program with its median in milliseconds alone.
 *
 *   varnolt_bench_launch RUNS TITLE EMPTY_DATA_FOLDER PROGRAM... */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPrograms = 8, kMaxRuns = 1000 };
static const double kMapLimitMs = 10000;
static const double kExitLimitMs = 5000;

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* The window's title: _NET_WM_NAME as the toolkits set it, else WM_NAME. */
static int HasTitle(Display* display, Window window, const char* title) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    int same = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != NULL) {
        same = count == strlen(title) && memcmp(data, title, count) == 0;
        XFree(data);
        return same;
    }
    char* name = NULL;
    if (XFetchName(display, window, &name) && name != NULL) {
        same = strcmp(name, title) == 0;
        XFree(name);
    }
    return same;
}

/* Waits for the title's window to be mapped; its id in *window, and the stamp
 * of the event, or a negative number on a time-out. The stamp is taken as the
 * event is read, before the round trip that reads the title. */
static double WaitForMap(Display* display, const char* title, double start, Window* window) {
    const int fd = XConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const double at = NowMs();
            if (event.type == MapNotify && HasTitle(display, event.xmap.window, title)) {
                *window = event.xmap.window;
                return at;
            }
        }
        const double left = start + kMapLimitMs - NowMs();
        if (left <= 0) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, (int)left + 1);
    }
}

static void SendDelete(Display* display, Window window) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

/* Waits for the child to end, killing it after a while: a close that is
 * refused shows in the output, not as a hang. */
static int WaitForExit(pid_t child) {
    const double limit = NowMs() + kExitLimitMs;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return 1;
        if (done < 0 && errno != EINTR) return 0;
        if (NowMs() >= limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 0;
        }
        usleep(2000);
    }
}

/* The CPU time all the child's threads have had so far, in milliseconds: on
 * a loaded machine it says what the wall time cannot, how much work the
 * program did before its window showed. */
static double CpuMs(pid_t child) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)child);
    DIR* tasks = opendir(path);
    if (tasks == NULL) return -1;
    double ns = 0;
    const struct dirent* task;
    while ((task = readdir(tasks)) != NULL) {
        if (task->d_name[0] == '.') continue;
        char stat[512];
        snprintf(stat, sizeof stat, "%s/%s/schedstat", path, task->d_name);
        FILE* file = fopen(stat, "r");
        if (file == NULL) continue;
        double onCpu = 0;
        if (fscanf(file, "%lf", &onCpu) == 1) ns += onCpu;
        fclose(file);
    }
    closedir(tasks);
    return ns / 1e6;
}

static pid_t Start(const char* program) {
    const pid_t child = fork();
    if (child != 0) return child;
    /* In the program's own folder, with its output kept there. */
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", program);
    char* slash = strrchr(folder, '/');
    if (slash != NULL) {
        *slash = '\0';
        if (chdir(folder) != 0) _exit(126);
    }
    const int log = open("launch.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    execl(program, program, (char*)NULL);
    _exit(127);
}

static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s RUNS TITLE EMPTY_DATA_FOLDER PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = atoi(argv[1]);
    const char* title = argv[2];
    const int programs = argc - 4;
    if (runs < 1 || runs > kMaxRuns || programs > kMaxPrograms) {
        fprintf(stderr, "RUNS must be 1 to %d, and at most %d programs\n", kMaxRuns, kMaxPrograms);
        return 2;
    }
    /* As a launcher on a plain desktop: no session bus, Chinese from LANG
     * alone, no data of the user's. */
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    setenv("LANG", "zh_CN.UTF-8", 1);
    setenv("XDG_DATA_HOME", argv[3], 1);

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSelectInput(display, XDefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    static double times[kMaxPrograms][kMaxRuns];
    for (int run = 0; run < runs; ++run) {
        /* Each run starts one program further on: a program is slower just
         * after a toolkit's window has closed, so none may always follow the
         * same one. */
        for (int turn = 0; turn < programs; ++turn) {
            const int p = (run + turn) % programs;
            const char* program = argv[4 + p];
            const double start = NowMs();
            const pid_t child = Start(program);
            if (child < 0) {
                perror("fork");
                return 1;
            }
            Window window = None;
            const double mapped = WaitForMap(display, title, start, &window);
            if (mapped < 0) {
                kill(child, SIGKILL);
                waitpid(child, NULL, 0);
                fprintf(stderr, "%s, run %d: no window \"%s\" within %.0f ms\n", program, run + 1, title,
                        kMapLimitMs);
                return 1;
            }
            const double cpu = CpuMs(child);
            SendDelete(display, window);
            if (!WaitForExit(child)) {
                fprintf(stderr, "%s, run %d: did not end on WM_DELETE_WINDOW\n", program, run + 1);
                return 1;
            }
            XSync(display, True); /* drop the events of the closed window */
            times[p][run] = mapped - start;
            printf("%s, run %2d: %6.1f ms, CPU %6.1f ms\n", program, run + 1, times[p][run], cpu);
            usleep(100000);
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
