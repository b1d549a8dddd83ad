/* Times a program from its exec to its exit, RUNS times, and prints the
 * fastest and the median in milliseconds: exec_time RUNS PROGRAM [ARG...].
 * The command line's start (a play of one sample: its one move, then its
 * exit) is judged against bare_move's. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int runs = atoi(argv[1]);
    double* ms = calloc((size_t)runs, sizeof *ms);
    for (int i = 0; i < runs; ++i) {
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        const pid_t child = fork();
        if (child == 0) {
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        clock_gettime(CLOCK_MONOTONIC, &b);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
        ms[i] = (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
    }
    qsort(ms, (size_t)runs, sizeof *ms, Compare);
    printf("%s: fastest %.2f ms, median %.2f ms over %d runs\n", argv[2], ms[0], ms[runs / 2], runs);
    return 0;
}
