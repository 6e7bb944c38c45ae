// SPDX-License-Identifier: MIT
// Forked children share the run: one numbering and one verdict for every
// process, kept in memory the processes share from the first fork on.
//
// Each level (the run, each subtest) keeps its counts in a slot of that
// memory, found by the level's id: a subtest opened in a child has a slot of
// its own, and once the process that opened a subtest closes it, its slot
// no longer answers to its id, so a point a child writes for it later is
// written as a comment and fails the run instead of counting in another.
#include "stream/results.h"
#include "structure/isolate.h"

#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tap_impl {

namespace {

// Subtests open at once beyond this number count their points in each
// process, as without sharing.
constexpr int slot_count = 256;

struct level_slot {
    long long id;
    long long emitted;
    long long failures;
    int open;
};

// A line on its way to the stream: what its level counts once it is whole,
// and how much of it went out, for the process that finds its writer dead.
struct pending_line {
    int active;
    int slot;
    long long id;
    long long emitted, failures;
    long long failures_if_cut;
    size_t len, done;
    size_t in_flight; // handed to the descriptor, not yet known to be out
    size_t depth;
    pid_t pid;
};

} // namespace

struct shared_run {
    // Process-shared and robust: a child that dies holding it, killed in
    // the middle of a line, does not stop the others.
    pthread_mutex_t lock;
    pid_t owner; // 0 until a process writes the run's first line or plan
    int bailed_out;
    long long faults;
    long long next_id;
    size_t depth; // of the last line in the stream
    pending_line pending;
    level_slot slots[slot_count];
};

shared_run *g_shared;
__thread bool g_forking_outside;

namespace {

// Set by this process's own bail-out, which ends the process itself.
bool g_bailing_out;
// The innermost level was closed by the process that opened it.
bool g_late;
long long g_local_faults;
long long g_local_id;

// Guards this thread is inside: only the outermost takes the lock.
__thread int t_shared_holds __attribute__((tls_model("initial-exec")));

bool slot_is(int slot, long long id) {
    return slot >= 0 && g_shared->slots[slot].open && g_shared->slots[slot].id == id;
}

// With `p`, what is out is kept up to date for the process that finds the
// writer dead. A pipe takes PIPE_BUF bytes in one piece, and once it says
// it has room, without waiting: a writer killed while it waits for the
// reader has written none of the piece, and one killed after that, even
// before its write returned, all of it.
void write_all(const char *s, size_t n, pending_line *p) {
    while (n > 0) {
        const size_t piece = n < PIPE_BUF ? n : PIPE_BUF;
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        if (poll(&out, 1, 3000) == 0) {
            g_write_errno = EAGAIN; // the reader has stopped reading
            return;
        }
        if (p)
            p->in_flight = piece;
        const ssize_t w = write(STDOUT_FILENO, s, piece);
        if (w < 0) {
            if (p)
                p->in_flight = 0;
            if (errno == EINTR || errno == EAGAIN)
                continue;
            g_write_errno = errno;
            return;
        }
        if (p)
            p->done += static_cast<size_t>(w), p->in_flight = 0;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void write_comment(size_t depth, const char *text, size_t n) {
    line l;
    for (size_t i = 0; i < depth; ++i)
        put(l, "    ", 4);
    put(l, "# ", 2);
    put(l, text, n);
    put(l, "\n", 1);
    write_all(l.p, l.len, nullptr);
}

// The writer died holding the lock: what it had written of its line is in
// the stream, and a line cut short is ended so that it takes no other.
void recover() {
    pending_line &p = g_shared->pending;
    if (!p.active)
        return;
    p.active = 0;
    p.done += p.in_flight;
    if (p.done == 0)
        return; // none of it went out: its number is free again
    const bool cut = p.done < p.len;
    if (cut) {
        char text[160];
        const int n = snprintf(text, sizeof text, "the line above was cut: process %d ended after %zu of its %zu bytes",
                               static_cast<int>(p.pid), p.done, p.len);
        write_all("\n", 1, nullptr);
        write_comment(p.depth, text, static_cast<size_t>(n));
    }
    if (slot_is(p.slot, p.id)) {
        g_shared->slots[p.slot].emitted = p.emitted;
        g_shared->slots[p.slot].failures = cut ? p.failures_if_cut : p.failures;
    }
}

void take_lock() {
    if (pthread_mutex_lock(&g_shared->lock) == EOWNERDEAD) {
        recover();
        pthread_mutex_consistent(&g_shared->lock);
    }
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
    if (g_test.slot < 0)
        return;
    g_late = !slot_is(g_test.slot, g_test.id);
    if (!g_late) {
        g_test.emitted = g_shared->slots[g_test.slot].emitted;
        g_test.failures = g_shared->slots[g_test.slot].failures;
    }
}

void at_exit() {
    if (g_shared && g_shared->bailed_out && !g_bailing_out) {
        __fpurge(stdout);
        _exit(255);
    }
}

bool is_point(const char *s, size_t n) {
    while (n > 0 && *s == ' ')
        ++s, --n;
    return (n > 3 && memcmp(s, "ok ", 3) == 0) || (n > 7 && memcmp(s, "not ok ", 7) == 0);
}

// A line for a subtest that has closed: said in a comment where the stream
// is now; a point fails the run.
void write_late(const char *s, size_t n) {
    while (n > 0 && *s == ' ')
        ++s, --n;
    size_t len = 0;
    while (len < n && s[len] != '\n')
        ++len;
    const bool point = is_point(s, n);
    char head[160];
    const int k = snprintf(head, sizeof head, "late, from process %d for the closed subtest '%s': ",
                           static_cast<int>(getpid()), level_name());
    line l;
    for (size_t i = 0; i < g_shared->depth; ++i)
        put(l, "    ", 4);
    put(l, "# ", 2);
    put(l, head, k < 0 ? 0 : static_cast<size_t>(k) < sizeof head ? static_cast<size_t>(k) : sizeof head - 1);
    put(l, s, len);
    put(l, "\n", 1);
    write_all(l.p, l.len, nullptr);
    if (point)
        ++g_shared->faults;
}

} // namespace

void sync_out() {
    if (g_shared && !g_late && slot_is(g_test.slot, g_test.id)) {
        g_shared->slots[g_test.slot].emitted = g_test.emitted;
        g_shared->slots[g_test.slot].failures = g_test.failures;
    }
}

void sync_level() {
    if (g_shared)
        sync_in();
    else
        g_late = false;
}

long long new_level_id() { return g_shared ? ++g_shared->next_id : ++g_local_id; }

void open_slot(test_state &level) {
    level.slot = -1;
    if (!g_shared)
        return;
    for (int i = 1; i < slot_count; ++i) {
        if (!g_shared->slots[i].open) {
            g_shared->slots[i] = level_slot{level.id, level.emitted, level.failures, 1};
            level.slot = i;
            return;
        }
    }
}

void close_slot(const test_state &level) {
    if (g_shared && slot_is(level.slot, level.id))
        g_shared->slots[level.slot].open = 0;
}

long long shared_emitted(size_t d) {
    const test_state &level = level_state(d);
    return g_shared && slot_is(level.slot, level.id) ? g_shared->slots[level.slot].emitted : level.emitted;
}

void share_run() {
    if (g_shared || g_forking_outside)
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
    // A launcher that forks before writing anything leaves the run to the
    // process that writes first.
    run->owner = g_armed ? getpid() : 0;
    run->next_id = g_local_id;
    run->depth = open_levels();
    __atomic_store_n(&g_shared, run, __ATOMIC_RELEASE); // read before a guard's lock
    run->slots[0] = level_slot{0, level_state(0).emitted, level_state(0).failures, 1};
    level_state(0).slot = 0;
    for (size_t d = 1; d <= open_levels(); ++d)
        open_slot(level_state(d));
    atexit(at_exit);
}

bool owns_run() {
    if (!g_shared)
        return true;
    if (g_shared->owner == 0)
        g_shared->owner = getpid();
    return g_shared->owner == getpid();
}

bool in_child() { return g_shared && g_shared->owner != 0 && g_shared->owner != getpid(); }

// The child may be forked under a guard that holds the shared lock: the
// lock stays its parent's, and the guard's end leaves nothing here.
void leave_run() {
    g_shared = nullptr;
    t_shared_holds = 0;
    g_late = false;
    g_local_faults = 0;
}

void misuse(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    line l;
    put(l, "# ", 2);
    put_format(l, fmt, &ap);
    va_end(ap);
    finish(l);
    if (g_shared)
        ++g_shared->faults;
    else
        ++g_local_faults;
}

long long faults() { return g_local_faults + (g_shared ? g_shared->faults : 0); }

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
    if (t_shared_holds == 0 || --t_shared_holds > 0)
        return; // left the run inside the guard (leave_run), or not the outermost
    sync_out();
    t_in_stdio = 1;
    fflush(stdout);
    t_in_stdio = 0;
    pthread_mutex_unlock(&g_shared->lock);
}

// Once the run is shared a line goes straight to the descriptor, and its
// number becomes the run's only once the line is whole in the stream.
void write_shared(const char *s, size_t n) {
    if (t_shared_holds == 0) // not a line of the library's under a guard
        return write_all(s, n, nullptr);
    owns_run(); // the first line makes its writer the run's owner
    if (g_late)
        return write_late(s, n);
    if (__fpending(stdout) > 0) { // the program's own output comes first
        t_in_stdio = 1;
        fflush(stdout);
        t_in_stdio = 0;
    }
    pending_line &p = g_shared->pending;
    const long long failures_before = slot_is(g_test.slot, g_test.id) ? g_shared->slots[g_test.slot].failures : 0;
    const char *text = s;
    while (text < s + n && *text == ' ')
        ++text;
    const bool fails_if_cut = s + n - text > 7 && memcmp(text, "not ok ", 7) == 0;
    p = pending_line{1, g_test.slot, g_test.id, g_test.emitted, g_test.failures,
                     failures_before + fails_if_cut, n, 0, 0, depth(), getpid()};
    write_all(s, n, &p);
    sync_out();
    g_shared->depth = depth();
    p.active = 0;
}

void share_bail_out() {
    isolated_child_bails_out();
    if (!g_shared)
        return;
    if (t_shared_holds == 0) {
        // A process that holds the lock for seconds is stuck: the bail-out
        // goes out anyway.
        const timespec pause = {0, 1000000};
        int status = EBUSY;
        for (int ms = 0; ms < 3000 && (status = pthread_mutex_trylock(&g_shared->lock)) == EBUSY; ++ms)
            nanosleep(&pause, nullptr);
        if (status == EOWNERDEAD) {
            recover();
            pthread_mutex_consistent(&g_shared->lock);
        }
        t_shared_holds = 1; // kept to the end: the bail-out is the last line
    }
    end_if_bailed_out();
    g_bailing_out = true;
    g_shared->bailed_out = 1;
}

} // namespace tap_impl
