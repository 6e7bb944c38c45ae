// SPDX-License-Identifier: MIT
// The signal path's watchdog: armed before anything else the path does, it
// ends the process once the path has gone a while without writing a byte,
// whatever it waits on (a lock, a child, exit-time code), but for a crash's
// reader that is still there and takes nothing for now.
#include "crash/signals.h"

#include "stream/output.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace tap_impl {
namespace {

// How long the path may go without progress.
constexpr long quiet_seconds = 3;
// A signal of the library's own, driven by a timer that exit-time code
// cannot cancel the way it can an alarm.
const int g_watchdog_signal = SIGRTMAX;
int g_timer = -1;
// The stop signal the run ends by, or 0 for the status 255.
int g_end_signal;
// The line the run must end with, while it is not out yet.
char g_last_words[64];
volatile size_t g_last_len;

void unblock(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A pipe the reader takes nothing from: the crash waits for its reader as
// a run that had not crashed would, and a stop signal ends that wait.
bool stdout_full() {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 0;
}

void on_watchdog(int) {
    const int saved_errno = errno;
    if (!g_end_signal && g_last_len && stdout_full())
        return feed_watchdog(), void(errno = saved_errno);
    if (g_last_len && !stdout_full())
        (void)!write(STDOUT_FILENO, g_last_words, g_last_len);
    if (g_end_signal) {
        signal(g_end_signal, SIG_DFL);
        raise(g_end_signal); // pending while the handler holds it off
        // cppcheck-suppress unreachableCode ; raise returns with the signal held
        unblock(g_end_signal);
    }
    _exit(255);
}

} // namespace

// Raw timer calls: the C library's wrappers are not safe in a handler.
int start_timer(int signal_number, long seconds, long nanoseconds, bool to_this_thread) {
    sigevent event = {};
    event.sigev_notify = to_this_thread ? SIGEV_THREAD_ID : SIGEV_SIGNAL;
    event.sigev_signo = signal_number;
    event.sigev_notify_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    int timer = -1;
    if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) != 0)
        return -1;
    itimerspec when = {};
    when.it_value.tv_sec = seconds;
    when.it_value.tv_nsec = nanoseconds;
    syscall(SYS_timer_settime, timer, 0, &when, nullptr);
    return timer;
}

void arm_watchdog(int end_signal) {
    if (g_timer >= 0)
        return feed_watchdog();
    g_end_signal = end_signal;
    struct sigaction action = {};
    action.sa_handler = on_watchdog;
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    sigaction(g_watchdog_signal, &action, nullptr);
    unblock(g_watchdog_signal);
    // The first time covers the wait for another thread's lock on stdout
    // too, which may take as long.
    g_timer = start_timer(g_watchdog_signal, 2 * quiet_seconds, 0, false);
}

void feed_watchdog() {
    if (g_timer < 0)
        return;
    itimerspec when = {};
    when.it_value.tv_sec = quiet_seconds;
    syscall(SYS_timer_settime, g_timer, 0, &when, nullptr);
}

void enter_signal_path(int stall_ms, int end_signal) {
    arm_watchdog(end_signal);
    g_heapless_stall_ms = stall_ms;
    g_heapless = 1;
}

void set_last_words(int signal_number) {
    static const char head[] = "Bail out! Signal ";
    char *p = g_last_words;
    memcpy(p, head, sizeof head - 1);
    p += sizeof head - 1;
    char digits[12];
    size_t n = 0;
    for (unsigned v = static_cast<unsigned>(signal_number); n == 0 || v > 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0)
        *p++ = digits[--n];
    memcpy(p, " thrown\n", 8);
    g_last_len = static_cast<size_t>(p + 8 - g_last_words);
}

void said_last_words() { g_last_len = 0; }

} // namespace tap_impl
