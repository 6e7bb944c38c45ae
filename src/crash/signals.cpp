// SPDX-License-Identifier: MIT
#include "crash/signals.h"

#include "stream/output.h"
#include "crash/report.h"
#include "stream/results.h"
#include "stream/env.h"
#include "structure/isolate.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdlib>

// Present when a sanitizer runtime is linked in: it ends the process on its
// own, without flushing the stream, after calling this hook.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) // NOLINT(bugprone-reserved-identifier)
    __attribute__((weak));

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace tap_impl {

bool g_armed;

namespace {

void handle_core_signal(int signal_number, siginfo_t *info, void *context);
void handle_stop_signal(int signal_number, siginfo_t *info, void *context);

struct signal_entry {
    int signal_number;
    void (*handler)(int, siginfo_t *, void *);
};

// The signals whose default action dumps core: each would end the run
// without a word to the harness.
const signal_entry install_signal[] = {
    {SIGQUIT, handle_core_signal}, {SIGILL, handle_core_signal},
    {SIGABRT, handle_core_signal}, {SIGFPE, handle_core_signal},
    {SIGSEGV, handle_core_signal}, {SIGBUS, handle_core_signal},
    {SIGXCPU, handle_core_signal}, {SIGXFSZ, handle_core_signal},
    {SIGSYS, handle_core_signal},  {SIGTRAP, handle_core_signal},
};
constexpr size_t core_signals = sizeof install_signal / sizeof install_signal[0];

// The signals a harness, a terminal or a watchdog stops a run with. The run
// still ends by them, so the harness sees the kill it sent, but only once the
// lines already written are out. Taken over only while they are the default.
const signal_entry stop_signal[] = {
    {SIGTERM, handle_stop_signal},
    {SIGINT, handle_stop_signal},
    {SIGHUP, handle_stop_signal},
    {SIGALRM, handle_stop_signal},
};

// What handled a crash signal when the program was loaded (a sanitizer's
// runtime, a crash reporter): it still gets the signal, after the bail-out
// is out. A handler the program installs itself, or an ignored signal, is
// the program's business and is left as it is.
struct sigaction g_at_load[core_signals];

// The process that armed trapping: in a forked child the signals take their
// default action, so that a death test sees its child die.
std::atomic<pid_t> g_armed_pid;

// The first thread to end the run (a bail-out or a stop signal) ends it; any
// other thread that gets there later must not write after it.
std::atomic<bool> g_ending;
std::atomic<pthread_t> g_ender;

// How long the bail-out waits for a reader that takes nothing: a crash's
// waits as long as the reader is there; one that was sent from outside is a
// request to end, and waits as a stop does.
int g_end_stall_ms = -1;

// Set once a bail-out has written everything: exit-time code that crashes
// after that must neither lose nor repeat output.
volatile sig_atomic_t g_bailed_out;

// How long a crashed run waits for another thread to let go of the stream.
constexpr int lock_wait_ms = 3000;
// A signal that arrived inside the program's own stdio call comes back this
// often until the call is over.
constexpr long retry_ns = 10L * 1000 * 1000;

void set_signal_mask(int how, int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(how, &set, nullptr);
}

void take_default_action(int signal_number) {
    signal(signal_number, SIG_DFL);
    raise(signal_number); // held off while the handler runs
    // cppcheck-suppress unreachableCode
    set_signal_mask(SIG_UNBLOCK, signal_number);
}

void write_bail_out_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_bail_out(fmt, &ap);
    va_end(ap);
}

// Set in the thread that ends the run before its claim, so that a signal
// right after the claim already finds it.
__thread bool t_ends_run __attribute__((tls_model("initial-exec")));

// True for the first call in the process: its thread ends the run.
bool claim_end() {
    t_ends_run = true;
    bool expected = false;
    if (!g_ending.compare_exchange_strong(expected, true)) {
        t_ends_run = false;
        return false;
    }
    g_ender.store(pthread_self());
    return true;
}

// Sent by another process, or the retry of a deferred signal: a request to
// end, where a fault or the program's own raise is code that went wrong.
bool sent_from_outside(const siginfo_t *info) {
    return info->si_code == SI_TIMER || ((info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid != getpid());
}

// raise(), abort() or kill() of the process's own: the thread that sent it
// waits in that call, and returning from the handler would return into it.
bool sent_by_itself(const siginfo_t *info) {
    return (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == getpid();
}

[[noreturn]] void wait_for_end() {
    while (t_holds > 0)
        unlock_stream();
    for (;;)
        pause();
}

bool same_handler(const struct sigaction &a, const struct sigaction &b) {
    return reinterpret_cast<void *>(a.sa_handler) == reinterpret_cast<void *>(b.sa_handler);
}

bool is_handler(const struct sigaction &action) {
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Its own disposition goes back first, for a handler that raises the
// signal again.
void hand_on(const struct sigaction &previous, int signal_number, siginfo_t *info, void *context) {
    sigaction(signal_number, &previous, nullptr);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal_number, info, context);
    else
        previous.sa_handler(signal_number);
}

// A signal acted on later, once a stdio call was over, has neither: the
// report then gives the stack as it is when the library acts.
[[noreturn]] void bail_out_on_signal(int signal_number, siginfo_t *info, void *context) {
    if (info && sent_from_outside(info))
        g_end_stall_ms = stop_stall_ms;
    if (isolated_child()) { // [isolate] costs its subtest only: the parent writes the point
        enter_signal_path(-1, signal_number);
        crash_isolated_child(signal_number, info, context);
    }
    claim_bail_out();
    // The watchdog first: from here on whatever hangs ends the run, with
    // its last line if that is not out yet.
    enter_signal_path(g_end_stall_ms, 0);
    set_last_words(signal_number);
    lock_for_bail_out();
    stop_isolated(); // [isolate] bounded: the children's whole lines come before the last one
    if (crash_as_failure())
        write_crash_failure(signal_number);
    else
        write_bail_out_line("Signal %d thrown", signal_number);
    write_report(signal_number, info, context); // the report, and the handler handed on to, may hang too
    for (size_t i = 0; i < core_signals; ++i)
        if (info && install_signal[i].signal_number == signal_number && is_handler(g_at_load[i]))
            hand_on(g_at_load[i], signal_number, info, context);
    end_bail_out();
}

// Where the write of the stream that a signal found blocked had yet to
// start: what is before it is out already.
const char *volatile g_unwritten;

[[noreturn]] void stop_on_signal(int signal_number, siginfo_t *info, void *context) {
    if (!claim_end())
        wait_for_end();
    enter_signal_path(stop_stall_ms, signal_number); // the watchdog first
    lock_stream_for_end(stop_lock_ms);
    stop_isolated(); // [isolate]
    drain_stream(stop_stall_ms, g_unwritten);
    write_report(signal_number, info, context);
    junit_finish(signal_number);
    take_default_action(signal_number);
    _exit(128 + signal_number); // not reached: the signal ends the process
}

bool is_core(int signal_number) {
    return std::any_of(std::begin(install_signal), std::end(install_signal),
                       [=](const signal_entry &entry) { return entry.signal_number == signal_number; });
}

// The stream's buffer may be half updated in the interrupted stdio call:
// the signal acts once the call is over. The library's own writes look for
// it when they end; the program's own call is interrupted again until then.
void defer(int signal_number) {
    g_pending = signal_number;
    if (t_in_stdio)
        return;
    static int timer = -1;
    if (timer >= 0)
        syscall(SYS_timer_delete, timer);
    timer = start_timer(signal_number, 0, retry_ns, true);
}

// A stop, or a request from outside, that finds the thread ending the run
// blocked writing its lines to a reader that takes nothing: the lines out
// so far are whole, and the run ends now.
void end_blocked(int signal_number) {
    if (is_core(signal_number))
        _exit(255);
    take_default_action(signal_number);
}

void handle_core_signal(int signal_number, siginfo_t *info, void *context) {
    const int saved_errno = errno;
    if (g_armed_pid.load() != getpid())
        return take_default_action(signal_number);
    // Asked to end a run this thread is ending already: it goes on ending
    // it, unless it is stuck on a reader.
    if (t_ends_run && sent_from_outside(info)) {
        if (blocked_write(context) || t_waits_for_reader)
            end_blocked(signal_number);
        return void(errno = saved_errno);
    }
    // A fault the code caused itself cannot wait; one sent from outside
    // can, unless the stdio call is a write that cannot go on.
    if (info->si_code <= 0 && interrupted_stdio(sent_by_itself(info)) && !(g_unwritten = blocked_write(context)))
        return defer(signal_number), void(errno = saved_errno);
    bail_out_on_signal(signal_number, info, context);
}

void handle_stop_signal(int signal_number, siginfo_t *info, void *context) {
    const int saved_errno = errno;
    if (g_armed_pid.load() != getpid())
        return take_default_action(signal_number);
    if (t_ends_run) {
        if (blocked_write(context) || t_waits_for_reader)
            end_blocked(signal_number);
        return void(errno = saved_errno);
    }
    if (interrupted_stdio() && !(g_unwritten = blocked_write(context)))
        return defer(signal_number), void(errno = saved_errno);
    stop_on_signal(signal_number, info, context);
}

void on_sanitizer_death() {
    if (isolated_child()) // [isolate]
        return sanitizer_ends_isolated_child();
    if (g_armed_pid.load() != getpid() || !claim_end())
        return; // a bail-out is already on its way
    lock_stream_for_end(lock_wait_ms);
    write_bail_out_line("Sanitizer error");
}

// The child must not write the parent's buffered lines a second time, nor
// inherit the lock in the middle of another thread's line.
void before_fork() {
    flockfile(stdout);
    if (g_isolating_fork) // [isolate] its child owns its subtest, and drops what the stream holds
        return;
    share_run();
    t_in_stdio = 1;
    fflush_unlocked(stdout);
    t_in_stdio = 0;
}
void after_fork() { funlockfile(stdout); }

// Before the program's own constructors, whatever the link order: a handler
// one of them installs is the program's, not a runtime's found at load.
__attribute__((constructor(101))) void at_load() {
    pthread_atfork(before_fork, after_fork, after_fork);
    for (size_t i = 0; i < core_signals; ++i)
        sigaction(install_signal[i].signal_number, nullptr, &g_at_load[i]);
}

} // namespace

void act_on_pending() {
    const int signal_number = __atomic_exchange_n(&g_pending, 0, __ATOMIC_SEQ_CST);
    if (signal_number == 0)
        return;
    note_deferred(__builtin_return_address(0)); // the report's stack starts at the caller
    if (is_core(signal_number))
        bail_out_on_signal(signal_number, nullptr, nullptr);
    stop_on_signal(signal_number, nullptr, nullptr);
}

void armed_in_child() { g_armed_pid.store(getpid()); }

void add_stop_signals(sigset_t *set) {
    for (const signal_entry &entry : stop_signal)
        sigaddset(set, entry.signal_number);
}

void arm_trapping() {
    g_armed = true;
    g_armed_pid.store(getpid());
    prepare_report();
    track_column();
    give_arming_stack();

    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    for (size_t i = 0; i < core_signals; ++i) {
        struct sigaction current;
        sigaction(install_signal[i].signal_number, nullptr, &current);
        const bool as_loaded = current.sa_handler == SIG_DFL || same_handler(current, g_at_load[i]);
        if (as_loaded && current.sa_handler != SIG_IGN) {
            action.sa_sigaction = install_signal[i].handler;
            sigaction(install_signal[i].signal_number, &action, nullptr);
        }
    }
    for (const signal_entry &entry : stop_signal) {
        struct sigaction current;
        sigaction(entry.signal_number, nullptr, &current);
        if (current.sa_handler == SIG_DFL) {
            action.sa_sigaction = entry.handler;
            sigaction(entry.signal_number, &action, nullptr);
        }
    }
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(on_sanitizer_death);
    settings(); // [run settings] a bad TAP_* value ends the run before its first line
    junit_open();
}

void wait_if_ending() {
    if (__builtin_expect(g_ending.load(std::memory_order_relaxed), 0) && !pthread_equal(g_ender.load(), pthread_self()))
        wait_for_end();
}

// Returns when this thread is the one to write the bail-out.
void begin_bail_out() {
    claim_bail_out();
    lock_for_bail_out();
}

void claim_bail_out() {
    if (claim_end()) {
        // Ends the run.
    } else if (pthread_equal(g_ender.load(), pthread_self())) {
        // A crash in exit-time code after the bail-out: all output is out.
        // A crash while writing it: the line is written again from here.
        if (g_bailed_out)
            _exit(255);
    } else {
        wait_for_end(); // another thread's line must be the last
    }
}

void lock_for_bail_out() {
    lock_stream_for_end(g_end_stall_ms < 0 ? lock_wait_ms : stop_lock_ms, g_end_stall_ms < 0);
}

namespace {

// The run's last line: whatever the stream holds goes first, and the line
// starts a line of its own, unindented, even when the program left one
// unfinished.
void start_last_line(line &l) {
    share_bail_out();
    const bool mid_line = drain_stream(g_end_stall_ms, g_unwritten);
    if (g_indent_len) // written only by runs with subtests: others only read it
        g_indent_len = 0; // harnesses ignore an indented bail-out
    if (mid_line)
        put(l, "\n", 1);
}

} // namespace

void write_bail_out(const char *fmt, va_list *ap) {
    line l;
    start_last_line(l);
    put(l, "Bail out! ", 10);
    if (fmt)
        put_format(l, fmt, ap);
    finish_direct(l, g_end_stall_ms);
    g_bailed_out = 1;
    said_last_words();
}

void write_crash_failure(int signal_number) {
    line l;
    start_last_line(l);
    write_crash_points(l, signal_number, g_end_stall_ms); // in the innermost subtest, numbered from the run's count
    g_bailed_out = 1;
    said_last_words();
}

void end_bail_out() {
    // Inside the handler its own signal is held off; a second fault in
    // exit-time code must still end with the bail-out's status.
    sigset_t trapped;
    sigemptyset(&trapped);
    for (const signal_entry &entry : install_signal)
        sigaddset(&trapped, entry.signal_number);
    pthread_sigmask(SIG_UNBLOCK, &trapped, nullptr);
    arm_watchdog(0); // exit-time code gets its time from here
    junit_finish();
    exit(255);
}

} // namespace tap_impl
