// SPDX-License-Identifier: MIT
// A parallel or isolated run's parent and the stop signals: they wait while
// its books are open and come in where it waits, and once the run is
// stopped its writes wait for a reader within a bound.
#include "structure/job.h"

#include "stream/output.h"
#include "crash/signals.h"

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tap_impl {
namespace {

// Stop signals wait while the jobs' books are open, and come in where the
// parent waits; then a stop finds everything as it is between two steps.
int g_guards;
sigset_t g_open; // the mask they wait in
bool g_stopping;

} // namespace

stop_guard::stop_guard() {
    if (g_guards++ > 0)
        return;
    sigset_t stops;
    sigemptyset(&stops);
    add_stop_signals(&stops);
    pthread_sigmask(SIG_BLOCK, &stops, &g_open);
}

stop_guard::~stop_guard() {
    if (g_guards > 0 && --g_guards == 0)
        pthread_sigmask(SIG_SETMASK, &g_open, nullptr);
}

bool stopping() { return g_stopping; }

void flush_stream() {
    if (g_stopping) {
        drain_stream(stop_stall_ms);
        return;
    }
    write_stream([](pollfd *room) { return wait_ready(room, 1, -1); }); // a stop comes in the wait
}

void open_stops() {
    if (g_guards > 0)
        pthread_sigmask(SIG_SETMASK, &g_open, nullptr);
    g_guards = 0;
}

// In pieces a pipe with room takes without blocking, each ending at a line
// end where one is: a stop that finds the reader gone leaves whole lines.
void write_fd(int fd, const char *s, size_t n, size_t &sent) {
    while (sent < n) {
        pollfd p = {fd, POLLOUT, 0};
        const int ready = wait_ready(&p, 1, !g_stopping ? -1 : reader_gone() ? 0 : stop_stall_ms);
        if (ready == 0 && g_stopping)
            note_reader_gone(); // one wait for it in a stop, not one a write
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return; // a stopped run's reader that takes nothing
        const ssize_t w = ready < 0 ? -1 : write(fd, s + sent, whole_lines(s + sent, n - sent));
        if (w < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (w < 0)
            g_write_errno = errno; // for the run's end to name
        if (w <= 0)
            return;
        sent += static_cast<size_t>(w);
        feed_watchdog();
    }
}

void start_stopping() { g_stopping = true; }

int wait_ready(pollfd *fds, nfds_t n, long long ms) {
    const timespec limit = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    return ppoll(fds, n, ms < 0 ? nullptr : &limit, g_guards > 0 && !g_stopping ? &g_open : nullptr);
}

} // namespace tap_impl
