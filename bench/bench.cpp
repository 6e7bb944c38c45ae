// SPDX-License-Identifier: MIT
// Compares the library with the hand-written code a user would otherwise
// write, one whole process per run, output read through a pipe.
//
//   bench [POINTS [RUNS]]   runs every pair and prints the ratios
//   bench VARIANT POINTS    writes one variant's output (used by the above)
#include <tap/tap.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Hand-rolled: digits written backwards into a buffer, then one fwrite.
void hand_plain(int points) {
    for (int i = 1; i <= points; ++i) {
        char line[32];
        char *end = line + sizeof line;
        char *p = end;
        memcpy(p -= 9, " - check\n", 9);
        unsigned v = static_cast<unsigned>(i);
        do
            *--p = static_cast<char>('0' + v % 10);
        while (v /= 10);
        memcpy(p -= 3, "ok ", 3);
        fwrite(p, 1, static_cast<size_t>(end - p), stdout);
    }
}

// The same points from four threads. By hand: a lock around the number and
// the line, which the output needs to come in order.
template <class Body> void four_threads(int points, Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([=] { body(points / 4 + (t < points % 4)); });
    for (std::thread &t : threads)
        t.join();
}

std::mutex g_hand_lock;
int g_hand_count;

void hand_line_locked() {
    std::lock_guard<std::mutex> hold(g_hand_lock);
    char line[32];
    char *end = line + sizeof line;
    char *p = end;
    memcpy(p -= 9, " - check\n", 9);
    unsigned v = static_cast<unsigned>(++g_hand_count);
    do
        *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
    memcpy(p -= 3, "ok ", 3);
    fwrite(p, 1, static_cast<size_t>(end - p), stdout);
}

// Points inside a subtest: the same lines, indented.
void hand_subtest(int points) {
    fputs("# Subtest: group\n", stdout);
    for (int i = 1; i <= points; ++i) {
        char line[40];
        char *end = line + sizeof line;
        char *p = end;
        memcpy(p -= 9, " - check\n", 9);
        unsigned v = static_cast<unsigned>(i);
        do
            *--p = static_cast<char>('0' + v % 10);
        while (v /= 10);
        memcpy(p -= 7, "    ok ", 7);
        fwrite(p, 1, static_cast<size_t>(end - p), stdout);
    }
    printf("    1..%d\nok 1 - group\n", points);
}

const char *volatile g_word = "check";
volatile int g_same = 0;
volatile double g_tiny = 1e-12;

// Failing comparisons: the library's diagnostic against the printf and
// fprintf(stderr) a user would write for the same bytes.
void lib_failing(int points) {
    for (int i = 1; i <= points; ++i)
        is(i, g_same + i + 1, "check"); // the line hand_failing names
}
const int g_failing_line = __LINE__ - 2;

void hand_failing(int points) {
    for (int i = 1; i <= points; ++i) {
        printf("not ok %d - check\n", i);
        fprintf(stderr, "#   Failed test 'check'\n#   at %s line %d.\n#          got: '%d'\n#     expected: '%d'\n",
                __FILE__, g_failing_line, i, i + 1);
    }
}

std::vector<int> g_vector(1000), g_other(1000);

// A statement that must end its process: dies_ok against the fork and
// wait a user would write instead, the verdict written by ok (so both
// processes flush the stream at each fork), which the check must not idle
// beside.
void hand_fork_wait(int points) {
    for (int i = 1; i <= points; ++i) {
        const pid_t child = fork();
        if (child == 0)
            _exit(1);
        int status;
        waitpid(child, &status, 0);
        ok(WIFEXITED(status) && WEXITSTATUS(status) != 0, "check");
    }
}

struct variant {
    const char *name;
    void (*write)(int points);
    int points = 0; // fixed for this pair; 0: as many as the run asks for
    bool wall = false; // timed by the clock: the time a process idles counts too
};

const variant variants[] = {
    {"lib-formatted", [](int n) { for (int i = 1; i <= n; ++i) ok(1, "check %d", i); }},
    {"printf-formatted", [](int n) { for (int i = 1; i <= n; ++i) printf("ok %d - check %d\n", i, i); }},
    {"lib-plain", [](int n) { for (int i = 1; i <= n; ++i) ok(1, "check"); }},
    {"hand-plain", hand_plain},
    {"lib-subtest", [](int n) {
         subtest_start("group");
         for (int i = 1; i <= n; ++i)
             ok(1, "check");
         subtest_end();
     }},
    {"hand-subtest", hand_subtest},
    {"lib-skip", [](int n) { skip(n, "no %s", "network"); }},
    {"printf-skip", [](int n) { for (int i = 1; i <= n; ++i) printf("ok %d # skip %s\n", i, "no network"); }},
    {"lib-4-threads", [](int n) { four_threads(n, [](int k) { for (int i = 0; i < k; ++i) ok(1, "check"); }); }},
    {"hand-4-threads", [](int n) { four_threads(n, [](int k) { for (int i = 0; i < k; ++i) hand_line_locked(); }); }},
    {"is-int", [](int n) { for (int i = 1; i <= n; ++i) is(i, g_same + i, "check"); }},
    {"ok-int", [](int n) { for (int i = 1; i <= n; ++i) ok(i == g_same + i, "check"); }},
    {"is-string", [](int n) { for (int i = 1; i <= n; ++i) is(g_word, "check", "check"); }},
    {"ok-string", [](int n) { for (int i = 1; i <= n; ++i) ok(strcmp(g_word, "check") == 0, "check"); }},
    {"is_near", [](int n) { for (int i = 1; i <= n; ++i) is_near(i + g_tiny, i, 1e-9, "check"); }},
    {"ok-near", [](int n) { for (int i = 1; i <= n; ++i) ok(std::fabs(i + g_tiny - i) <= 1e-9, "check"); }},
    {"is-vector-1000", [](int n) { for (int i = 1; i <= n; ++i) is(g_vector, g_other, "check"); }, 500000},
    {"ok-vector-1000", [](int n) { for (int i = 1; i <= n; ++i) ok(g_vector == g_other, "check"); }, 500000},
    {"is-failing", lib_failing, 10000},
    {"hand-failing", hand_failing, 10000},
    {"dies_ok", [](int n) { for (int i = 1; i <= n; ++i) dies_ok(_exit(1), "check"); }, 2000, true},
    {"fork-and-wait", hand_fork_wait, 2000, true},
};

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct sample {
    double cpu_seconds;
    double wall_seconds;
    long max_rss_kib;
    uint64_t digest; // FNV-1a of every byte written
    uint64_t bytes;
};

sample measure(const char *self, const char *variant_name, int points) {
    int ends[2];
    if (pipe(ends) != 0)
        exit(2);
    const std::string count = std::to_string(points);
    // Standard error goes to a file, read once the run is over.
    FILE *error_file = tmpfile();
    if (!error_file)
        exit(2);
    const int errors = dup(fileno(error_file));
    fclose(error_file);
    const double start = seconds_now();
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        close(errors);
        close(ends[0]);
        close(ends[1]);
        execl(self, self, variant_name, count.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    sample s = {0, 0, 0, 1469598103934665603ull, 0};
    unsigned char buf[1 << 16];
    auto digest = [&](int fd) {
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            s.bytes += static_cast<uint64_t>(n);
            for (ssize_t i = 0; i < n; ++i)
                s.digest = (s.digest ^ buf[i]) * 1099511628211ull;
        }
    };
    digest(ends[0]);
    close(ends[0]);
    int status;
    rusage usage;
    wait4(child, &status, 0, &usage);
    s.wall_seconds = seconds_now() - start;
    lseek(errors, 0, SEEK_SET);
    digest(errors);
    close(errors);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", variant_name);
        exit(2);
    }
    s.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    s.max_rss_kib = usage.ru_maxrss;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int compare(const char *self, int all_points, int runs) {
    printf("%d points (or as the row says), median of %d runs, output through a pipe\n", all_points, runs);
    printf("%-18s %-18s %8s %10s %10s %7s %9s %9s\n", "library", "by hand", "points", "lib us/pt", "hand us/pt",
           "ratio", "lib KiB", "hand KiB");
    bool same = true;
    for (size_t pair = 0; pair < sizeof variants / sizeof variants[0]; pair += 2) {
        const char *lib = variants[pair].name, *hand = variants[pair + 1].name;
        const int points = variants[pair].points ? variants[pair].points : all_points;
        std::vector<double> lib_cpu, hand_cpu, ratios;
        sample l = {}, h = {};
        for (int run = 0; run < runs; ++run) {
            l = measure(self, lib, points);
            h = measure(self, hand, points);
            const bool wall = variants[pair].wall;
            lib_cpu.push_back(wall ? l.wall_seconds : l.cpu_seconds);
            hand_cpu.push_back(wall ? h.wall_seconds : h.cpu_seconds);
            ratios.push_back(lib_cpu.back() / hand_cpu.back());
            same = same && l.digest == h.digest && l.bytes == h.bytes;
        }
        printf("%-18s %-18s %8d %10.4f %10.4f %7.2f %9ld %9ld%s%s\n", lib, hand, points, median(lib_cpu) * 1e6 / points,
               median(hand_cpu) * 1e6 / points, median(ratios), l.max_rss_kib, h.max_rss_kib,
               l.digest == h.digest && l.bytes == h.bytes ? "" : "  OUTPUT DIFFERS", variants[pair].wall ? "  (clock time)" : "");
    }
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    for (const variant &v : variants)
        if (argc == 3 && strcmp(argv[1], v.name) == 0) {
            v.write(atoi(argv[2]));
            return 0;
        }
    if (argc > 3 || (argc > 1 && atoi(argv[1]) <= 0)) {
        fprintf(stderr, "usage: bench [POINTS [RUNS]] | bench VARIANT POINTS\n");
        return 2;
    }
    return compare(argv[0], argc > 1 ? atoi(argv[1]) : 5000000, argc > 2 ? atoi(argv[2]) : 5);
}
