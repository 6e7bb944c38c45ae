// SPDX-License-Identifier: MIT
// TAP_TIMEOUT: a top-level subtest still running after it has its time is
// stopped, with the stack of every thread of the process where it hung.
// In an isolated subtest's child the parent asks for the stacks and writes
// the failing point; in a run without isolation the process writes the
// point itself and bails out, since it cannot go on safely from a hang.
#include "structure/timeout.h"
#include "structure/isolate.h"

#include "stream/env.h"
#include "stream/results.h"
#include "crash/signals.h"
#include "crash/stack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace tap_impl {
namespace {

// Each thread's stack is named in up to this long.
constexpr int stack_milliseconds = 1000;

std::atomic<bool> g_stack_written;
bool g_stacks_on = true; // TAP_CRASH_REPORT=0 turns them off with the report
double g_seconds;
timer_t g_timer;
bool g_timer_set;

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void write_thread_stack(const void *context) {
    const pid_t tid = thread_id();
    {
        report_line line;
        if (tid == getpid())
            line.put("Main thread (id ").dec(tid).put("):");
        else
            line.put("Thread ").dec(tid).put(":");
    }
    write_stack(context, 0, stack_milliseconds);
}

void on_stack_request(int, siginfo_t *, void *context) {
    const int saved_errno = errno;
    write_thread_stack(context);
    g_stack_written.store(true);
    errno = saved_errno;
}

// The other threads, one at a time: the stack writer's state is one.
void write_other_stacks() {
    const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    char buf[4096];
    long n;
    while ((n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buf + at);
            at += entry->d_reclen;
            const pid_t tid = static_cast<pid_t>(atol(entry->d_name));
            if (tid <= 0 || tid == thread_id())
                continue;
            g_stack_written.store(false);
            if (syscall(SYS_tgkill, getpid(), tid, stack_signal()) != 0)
                continue;
            const timespec pause = {0, 1000000};
            for (int ms = 0; ms < 2 * stack_milliseconds && !g_stack_written.load(); ++ms)
                nanosleep(&pause, nullptr);
        }
    }
    close(dir);
}

void write_timed_out(const char *what) {
    if (!g_stacks_on)
        return;
    report_line().put(what).put(" after ").put(seconds_text()).put(" s; where each thread was:");
}

[[noreturn]] void bail_out_with(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_bail_out(fmt, &ap);
    va_end(ap);
    end_bail_out();
}

// Without isolation: the point, the stacks, the bail-out.
void bail_out_late(int, siginfo_t *, void *context) {
    if (interrupted_stdio()) { // its buffer may be half updated: a little later
        start_subtest_timer(0.01);
        return;
    }
    begin_bail_out();
    line l;
    if (drain_stream(-1))
        put(l, "\n", 1);
    put(l, g_indent, g_indent_len);
    put(l, "not ok ", 7);
    put_int(l, g_test.emitted + 1);
    put(l, " - timed out after ", 19);
    put(l, seconds_text());
    put(l, " s", 2);
    finish_direct(l, -1);
    write_timed_out("Timed out");
    if (g_stacks_on)
        write_thread_stack(context), write_other_stacks();
    bail_out_with("Timed out after %s s", seconds_text());
}

// In an isolated subtest's child, asked by the parent.
[[noreturn]] void stacks_then_end(const void *context) {
    drain_stream(-1);
    write_timed_out("Timed out");
    if (g_stacks_on)
        write_thread_stack(context), write_other_stacks();
    _exit(124);
}

void on_timeout(int signal_number, siginfo_t *info, void *context) {
    if (isolated_child())
        stacks_then_end(context);
    bail_out_late(signal_number, info, context);
}

} // namespace

// Once, in the process that runs the subtests: an isolated child inherits
// the handlers, and sets up nothing of its own before its body runs.
void prepare_timeouts() {
    static bool handled;
    if (handled)
        return;
    handled = true;
    g_stacks_on = settings().crash_report;
    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    action.sa_sigaction = on_timeout;
    sigaction(timeout_signal(), &action, nullptr);
    action.sa_sigaction = on_stack_request;
    sigaction(stack_signal(), &action, nullptr);
}

int timeout_signal() { return SIGRTMAX - 1; }
int stack_signal() { return SIGRTMAX - 2; }

const char *seconds_text() {
    static char text[32];
    if (!text[0])
        snprintf(text, sizeof text, "%g", g_seconds);
    return text;
}

void set_timeout(double seconds) { g_seconds = seconds; }

void start_subtest_timer(double seconds) {
    if (!g_timer_set) {
        prepare_timeouts();
        sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = timeout_signal();
        event.sigev_notify_thread_id = thread_id();
        if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0)
            return;
        g_timer_set = true;
    }
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(seconds);
    when.it_value.tv_nsec = static_cast<long>((seconds - static_cast<double>(when.it_value.tv_sec)) * 1e9);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    timer_settime(g_timer, 0, &when, nullptr);
}

void stop_subtest_timer() {
    if (!g_timer_set)
        return;
    const itimerspec off = {};
    timer_settime(g_timer, 0, &off, nullptr);
}

} // namespace tap_impl
