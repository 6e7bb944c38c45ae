// SPDX-License-Identifier: MIT
// The cost of isolated subtests: one against a hand-written fork, pipe and
// wait; TAP_JOBS=2 against 1 on subtests that burn CPU; the parent's peak
// memory against the number of subtests. Prints figures; asserts nothing.
//
//   isolate_bench [SUBTESTS [RUNS]]   runs every row
//   isolate_bench VARIANT COUNT       one variant's run (used by the above)
#include <tap/tap.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void isolated(int count) {
    tap_isolate(1);
    for (int i = 0; i < count; ++i) {
        if (subtest_start("small")) {
            ok(1, "one");
            subtest_end();
        }
    }
    exit(exit_status());
}

// What a user would write without the library's isolation: the same lines,
// the child's block through a pipe, copied on by the parent, then a wait.
void by_hand(int count) {
    for (int i = 1; i <= count; ++i) {
        int ends[2];
        if (pipe(ends) != 0)
            exit(3);
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            char block[128];
            const int n = snprintf(block, sizeof block, "# Subtest: small\n    ok 1 - one\n    1..1\nok %d - small\n", i);
            if (write(ends[1], block, static_cast<size_t>(n)) != n)
                _exit(3);
            _exit(0);
        }
        close(ends[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(ends[0], buf, sizeof buf)) > 0)
            fwrite(buf, 1, static_cast<size_t>(n), stdout);
        close(ends[0]);
        int status;
        waitpid(pid, &status, 0);
    }
    printf("1..%d\n", count);
    exit(0);
}

void burn(int count) {
    for (int i = 0; i < count; ++i) {
        if (subtest_start("burns")) {
            const clock_t until = clock() + CLOCKS_PER_SEC / 4;
            volatile unsigned long spins = 0;
            while (clock() < until)
                ++spins;
            ok(spins > 0, "burned");
            subtest_end();
        }
    }
    exit(exit_status());
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct measured {
    double seconds;
    double cpu;    // user and system, the children of the run included
    long peak_kib; // the run's own process
};

// One run of a variant, its output read through a pipe and dropped.
measured run(const char *self, const char *variant, int count, const char *env) {
    int ends[2];
    if (pipe(ends) != 0)
        exit(3);
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        if (env)
            putenv(const_cast<char *>(env));
        const std::string n = std::to_string(count);
        execl(self, self, variant, n.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    char buf[65536];
    while (read(ends[0], buf, sizeof buf) > 0) {
    }
    close(ends[0]);
    int status;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {now() - start, cpu, usage.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && (argv[1][0] < '0' || argv[1][0] > '9')) {
        const int count = atoi(argv[2]);
        if (strcmp(argv[1], "isolated") == 0)
            isolated(count);
        if (strcmp(argv[1], "by_hand") == 0)
            by_hand(count);
        if (strcmp(argv[1], "burn") == 0)
            burn(count);
        return 2;
    }
    const int subtests = argc > 1 ? atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    std::vector<double> lib, hand, lib_cpu, hand_cpu, one, two;
    for (int r = 0; r < runs; ++r) {
        const measured a = run(argv[0], "isolated", subtests, nullptr);
        const measured b = run(argv[0], "by_hand", subtests, nullptr);
        lib.push_back(a.seconds), lib_cpu.push_back(a.cpu);
        hand.push_back(b.seconds), hand_cpu.push_back(b.cpu);
    }
    const double l = median(lib) / subtests * 1e3, h = median(hand) / subtests * 1e3;
    const double lc = median(lib_cpu) / subtests * 1e3, hc = median(hand_cpu) / subtests * 1e3;
    printf("isolated subtest, one point: %.3f ms; fork, pipe and wait by hand: %.3f ms; ratio %.2f\n", l, h, l / h);
    printf("  in CPU time, the children's included: %.3f ms against %.3f ms; ratio %.2f\n", lc, hc, lc / hc);
    for (int r = 0; r < (runs + 1) / 2; ++r) {
        one.push_back(run(argv[0], "burn", 8, "TAP_JOBS=1").seconds);
        two.push_back(run(argv[0], "burn", 8, "TAP_JOBS=2").seconds);
    }
    printf("8 subtests burning 0.25 s of CPU: TAP_JOBS=1 %.2f s, TAP_JOBS=2 %.2f s; ratio %.2f\n", median(one),
           median(two), median(two) / median(one));
    for (int n : {100, 1000, 10000})
        printf("peak memory of the parent with %d isolated subtests: %ld KiB\n", n,
               run(argv[0], "isolated", n, nullptr).peak_kib);
    return 0;
}
