// SPDX-License-Identifier: MIT
// Forked children share the run: one numbering and one verdict for every
// process, kept in memory the processes share from the first fork on.
#include "stream/results.h"

#include <pthread.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace tap_impl {

namespace {

// Subtest levels deeper than this number their points in each process.
constexpr size_t shared_levels = 32;

} // namespace

struct shared_run {
    // Process-shared and robust: a child that dies holding it, by a crash
    // in the middle of a line, does not stop the others.
    pthread_mutex_t lock;
    pid_t run_pid; // the process that forked first: it plans and closes the run
    int bailed_out;
    struct {
        long long emitted;
        long long failures;
    } levels[shared_levels];
};

shared_run *g_shared;

namespace {

// Set by this process's own bail-out, which ends the process itself.
bool g_bailing_out;

// Guards this thread is inside: only the outermost takes the lock.
__thread int t_shared_holds __attribute__((tls_model("initial-exec")));

void take_lock() {
    if (pthread_mutex_lock(&g_shared->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&g_shared->lock);
}

// Another process ended the run with a bail-out: this one writes nothing
// more and ends as the run did.
void end_if_bailed_out() {
    if (__builtin_expect(g_shared->bailed_out != 0, 0)) {
        __fpurge(stdout);
        _exit(255);
    }
}

void sync_in() {
    const size_t d = depth();
    if (d < shared_levels) {
        g_test.emitted = g_shared->levels[d].emitted;
        g_test.failures = g_shared->levels[d].failures;
    }
}

void at_exit() {
    if (g_shared && g_shared->bailed_out && !g_bailing_out) {
        __fpurge(stdout);
        _exit(255);
    }
}

} // namespace

void sync_out() {
    const size_t d = depth();
    if (g_shared && d < shared_levels) {
        g_shared->levels[d].emitted = g_test.emitted;
        g_shared->levels[d].failures = g_test.failures;
    }
}

void sync_level() {
    if (g_shared)
        sync_in();
}

void share_run() {
    if (g_shared)
        return;
    void *memory = mmap(nullptr, sizeof(shared_run), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return; // the child numbers its points on its own, as without sharing
    auto *run = static_cast<shared_run *>(memory);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&run->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    run->run_pid = getpid();
    for (size_t d = 0; d < shared_levels && d <= depth(); ++d) {
        const test_state &level = level_state(d);
        run->levels[d].emitted = level.emitted;
        run->levels[d].failures = level.failures;
    }
    __atomic_store_n(&g_shared, run, __ATOMIC_RELEASE); // read before a guard's lock
    atexit(at_exit);
}

bool in_child() { return g_shared && getpid() != g_shared->run_pid; }

void enter_shared() {
    if (t_shared_holds++ > 0)
        return;
    take_lock();
    end_if_bailed_out();
    sync_in();
}

// Each line leaves the stream at once: lines of several processes come out
// whole and in the order of their numbers.
void leave_shared() {
    if (--t_shared_holds > 0)
        return;
    sync_out();
    t_in_stdio = 1;
    fflush(stdout);
    t_in_stdio = 0;
    pthread_mutex_unlock(&g_shared->lock);
}

void share_bail_out() {
    if (!g_shared)
        return;
    if (t_shared_holds == 0) {
        // A process that holds the lock for seconds is stuck: the bail-out
        // goes out anyway.
        const timespec pause = {0, 1000000};
        int status = EBUSY;
        for (int ms = 0; ms < 3000 && (status = pthread_mutex_trylock(&g_shared->lock)) == EBUSY; ++ms)
            nanosleep(&pause, nullptr);
        if (status == EOWNERDEAD)
            pthread_mutex_consistent(&g_shared->lock);
        t_shared_holds = 1; // kept to the end: the bail-out is the last line
    }
    end_if_bailed_out();
    g_bailing_out = true;
    g_shared->bailed_out = 1;
}

} // namespace tap_impl
