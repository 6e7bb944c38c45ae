// SPDX-License-Identifier: MIT
// A statement that must end its process: run in a forked child, whose end
// and last words on stderr the parent collects within a bound.
#include "tap/tap.h"

#include "checks/diagnostic.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace tap_impl;

namespace {

// The child's stderr is kept up to this much: only its last lines are shown.
constexpr size_t kept_bytes = 8192;
constexpr int shown_lines = 5;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double timeout_seconds() {
    const char *set = getenv("TAP_DEATH_TIMEOUT");
    char *end = nullptr;
    const double seconds = set ? strtod(set, &end) : 0;
    return set && end != set && seconds > 0 ? seconds : 10;
}

// Reads what the child writes until it closes its end or the time is up;
// keeps the tail. Returns false when the time ran out.
bool collect(int fd, double deadline, text &tail) {
    char buf[4096];
    for (;;) {
        const double left = deadline - now();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline is checked above
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        tail.put(buf, static_cast<size_t>(n));
        if (tail.size() > 2 * kept_bytes)
            tail.keep_last(kept_bytes);
    }
}

// Waits for the child until the deadline, then kills it.
bool reap(pid_t pid, double deadline, int &status) {
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return done == pid;
        if (now() >= deadline)
            return false;
        const timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

void put_signal(text &to, int signal_number) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    const char *name = sigabbrev_np(signal_number);
    if (name)
        return to.format("signal %d (SIG%s)", signal_number, name);
#endif
    to.format("signal %d", signal_number);
}

// The last lines of the child's stderr, each a comment line of its own.
void put_tail(text &to, const text &tail) {
    const char *begin = tail.data(), *end = begin + tail.size();
    while (end > begin && (end[-1] == '\n' || end[-1] == '\r'))
        --end;
    // A line ends at \n, at \r\n or at a lone \r.
    auto ends_line = [end](const char *p) { return *p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n')); };
    const char *from = end;
    for (int lines = 0; from > begin; --from)
        if (ends_line(from - 1) && ++lines == shown_lines)
            break;
    if (from == end)
        return;
    to.put("#     its last lines on stderr:\n#       ");
    for (const char *p = from; p < end; ++p) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n')
            continue;
        if (*p == '\n' || *p == '\r')
            to.put("\n#       ");
        else
            to.put(*p);
    }
    to.put('\n');
}

} // namespace

extern "C" {

int tap_death_start(tap_death *death) {
    int ends[2];
    death->pid = -1;
    death->fd = -1;
    death->error = 0;
    if (pipe(ends) != 0) {
        death->error = errno;
        return 0;
    }
    const pid_t pid = fork(); // the library flushes the stream first
    if (pid < 0) {
        death->error = errno;
        close(ends[0]);
        close(ends[1]);
        return 0;
    }
    if (pid == 0) {
        // The parent's stream gets nothing from the child, and its crash is
        // the default action (trapping is the planning process's only):
        // without a core file, which would only slow every death test.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        const rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        return 1;
    }
    close(ends[1]);
    death->pid = pid;
    death->fd = ends[0];
    return 0;
}

void tap_death_survived(void) { _exit(0); }

void tap_death_check(const char *file, int line, tap_death *death, const char *fmt, ...) {
    const double seconds = timeout_seconds(), deadline = now() + seconds;
    text tail;
    int status = 0;
    bool ended = false;
    if (death->pid > 0) {
        ended = collect(death->fd, deadline, tail) && reap(death->pid, deadline, status);
        close(death->fd);
        if (!ended) {
            kill(death->pid, SIGKILL);
            while (waitpid(death->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    const bool died = ended && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));

    va_list ap;
    va_start(ap, fmt);
    check c(file, line);
    if (died) {
        c.pass(fmt, &ap);
    } else {
        text &to = c.explain;
        if (death->pid <= 0)
            to.format("#     could not start a child process: %s\n", strerror(death->error));
        else if (!ended) {
            to.format("#     did not end within %g s: killed by ", seconds);
            put_signal(to, SIGKILL);
            to.put('\n');
        } else
            to.format("#     did not die: exited with status %d\n", WEXITSTATUS(status));
        put_tail(to, tail);
        c.fail(fmt, &ap);
    }
    va_end(ap);
}

} // extern "C"
