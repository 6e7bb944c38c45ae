// SPDX-License-Identifier: MIT
// A statement that must end its process: run in a forked child, whose end
// and last words on stderr the parent collects within a bound.
#include "tap/tap.h"

#include "checks/diagnostic.h"
#include "stream/env.h"
#include "stream/results.h"
#include "structure/sigchld.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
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

double timeout_seconds() { return settings().death_timeout; }

// The child is waited for itself, not for the end of its stderr, which a
// grandchild may hold open: a descriptor that becomes readable when it ends.
int open_process(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Takes what the child wrote, once the pipe is readable; false at its end.
bool take(int fd, text &tail) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    tail.put(buf, static_cast<size_t>(n));
    if (tail.size() > 2 * kept_bytes)
        tail.keep_last(kept_bytes);
    return true;
}

// What is left in the pipe once the child has ended, without waiting for a
// grandchild that holds it open.
void take_rest(int fd, text &tail) {
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && take(fd, tail)) {
    }
}

// Collects the child's stderr until the child ends or the time is up, then
// what is left of it. True when the child ended; its status is reaped.
bool wait_for_end(pid_t pid, int fd, double deadline, text &tail, int &status) {
    const int process = open_process(pid);
    bool reading = true, ended = false;
    while (!ended) {
        const double left = deadline - now();
        if (left <= 0)
            break;
        pollfd p[2] = {{reading ? fd : -1, POLLIN, 0}, {process, POLLIN, 0}};
        // Without a process descriptor (an older kernel), the child is
        // looked at every few milliseconds.
        const int left_ms = static_cast<int>(left * 1000) + 1;
        const int ready = poll(p, 2, process < 0 && left_ms > 5 ? 5 : left_ms);
        if (ready < 0 && errno != EINTR)
            break;
        if (reading && (p[0].revents & (POLLIN | POLLHUP)))
            reading = take(fd, tail);
        if (process < 0 || (p[1].revents & POLLIN)) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            ended = done == pid;
            if (done < 0 && errno != EINTR)
                break;
        }
    }
    if (ended && reading)
        take_rest(fd, tail); // what it wrote before it ended; a grandchild's later words are not waited for
    if (process >= 0)
        close(process);
    return ended;
}

// The parent's copy of the write end of the child's stderr (one check at a
// time in a thread).
__thread int t_write_end = -1;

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
        else if (*p == '\0')
            to.put("\\0"); // a NUL would end the text a reader sees
        else if (*p == '\\')
            to.put("\\\\"); // so that a written \0 never reads as one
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
    hold_sigchld();
    // The child is outside the run: the fork does not share it.
    g_forking_outside = true;
    const pid_t pid = fork(); // the library flushes the stream first
    g_forking_outside = false;
    if (pid < 0) {
        death->error = errno;
        release_sigchld();
        close(ends[0]);
        close(ends[1]);
        return 0;
    }
    if (pid == 0) {
        // Nothing it writes is the run's, and it ends no more than itself:
        // its points are not counted, its bail-out is its death. In a
        // process group of its own, with any children it starts.
        leave_run();
        setpgid(0, 0);
        sigchld_as_the_program_had_it();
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
    // The parent keeps the write end until the check is over: the child's
    // end of its stderr is no event to wake for, only its own end is.
    t_write_end = ends[1];
    death->pid = pid;
    death->fd = ends[0];
    return 0;
}

void tap_death_survived(void) { _exit(0); }

int tap_death_check(const char *file, int line, tap_death *death, const char *fmt, ...) {
    const double seconds = timeout_seconds(), deadline = now() + seconds;
    text tail;
    int status = 0;
    bool ended = false;
    if (death->pid > 0) {
        ended = wait_for_end(death->pid, death->fd, deadline, tail, status);
        close(death->fd);
        close(t_write_end);
        if (!ended)
            kill(death->pid, SIGKILL);
        kill(-death->pid, SIGKILL); // what it started ends with it
        if (!ended) {
            while (waitpid(death->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        release_sigchld();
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
    return died;
}

} // extern "C"
