// SPDX-License-Identifier: MIT
#include "tap/signals.h"

#include "tap/output.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

// Present when a sanitizer runtime is linked in: it ends the process on its
// own, without flushing the stream, after calling this hook.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) // NOLINT(bugprone-reserved-identifier)
    __attribute__((weak));

namespace tap_impl {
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

// What handled a crash signal before the first plan (a sanitizer's runtime,
// a crash reporter): it still gets the signal, after the bail-out is out.
struct sigaction g_previous[core_signals];

// The process that armed trapping: in a forked child the signals take their
// default action, so that a death test sees its child die.
std::atomic<pid_t> g_armed_pid;

// The first thread to bail out ends the run; any other thread that gets
// there later must not write after it.
std::atomic<bool> g_bailing;
std::atomic<pthread_t> g_bailer;

// Set once a bail-out has written everything: exit-time code that crashes
// after that must neither lose nor repeat output.
volatile sig_atomic_t g_bailed_out;

// Exit-time code runs on state that a crash may have broken; it gets this
// long before the process ends anyway.
constexpr unsigned exit_seconds = 3;

// A handler on the crashed code's stack cannot run once that stack is
// exhausted. The first thread to arm trapping gets this static one, roomy
// because exit-time code after a bail-out runs on it too; other threads get
// one of their own when they first write, released when they end.
alignas(16) char g_alt_stack[256 * 1024];
std::atomic<bool> g_alt_stack_taken;
constexpr size_t thread_stack_size = size_t{128} * 1024;
__thread bool t_has_stack __attribute__((tls_model("initial-exec")));
pthread_key_t g_stack_key;

void set_stack(void *stack, size_t size) {
    stack_t alt = {};
    alt.ss_sp = stack;
    alt.ss_size = size;
    sigaltstack(&alt, nullptr);
}

void release_stack(void *stack) {
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(stack, thread_stack_size);
    t_has_stack = false;
}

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

[[noreturn]] void end_now(int) { _exit(255); }

void start_watchdog() {
    struct sigaction action = {};
    action.sa_handler = end_now;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGALRM, &action, nullptr);
    set_signal_mask(SIG_UNBLOCK, SIGALRM);
    alarm(exit_seconds);
}

void write_bail_out_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_bail_out(fmt, &ap);
    va_end(ap);
}

// True for the first call in the process: its thread ends the run.
bool claim_bail_out() {
    bool expected = false;
    if (!g_bailing.compare_exchange_strong(expected, true))
        return false;
    g_bailer.store(pthread_self());
    return true;
}

// Held until the process ends: nobody writes after the bail-out.
void keep_stream() {
    // cppcheck-suppress knownConditionTrueFalse
    if (!single_threaded())
        lock_stream();
}

bool is_program_handler(const struct sigaction &action) {
    if (action.sa_flags & SA_SIGINFO)
        return action.sa_sigaction != nullptr && action.sa_sigaction != handle_core_signal;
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

void handle_core_signal(int signal_number, siginfo_t *info, void *context) {
    if (g_armed_pid.load() != getpid())
        return take_default_action(signal_number);
    begin_bail_out();
    write_bail_out_line("Signal %d thrown", signal_number);
    for (size_t i = 0; i < core_signals; ++i)
        if (install_signal[i].signal_number == signal_number && is_program_handler(g_previous[i]))
            hand_on(g_previous[i], signal_number, info, context);
    end_bail_out();
}

void handle_stop_signal(int signal_number, siginfo_t *, void *) {
    if (g_armed_pid.load() == getpid())
        fflush(stdout);
    take_default_action(signal_number);
}

void on_sanitizer_death() {
    if (g_armed_pid.load() != getpid() || !claim_bail_out())
        return; // a bail-out is already on its way
    keep_stream();
    write_bail_out_line("Sanitizer error");
}

// The child must not write the parent's buffered lines a second time, nor
// inherit the lock in the middle of another thread's line.
void before_fork() {
    flockfile(stdout);
    fflush_unlocked(stdout);
}
void after_fork() { funlockfile(stdout); }

__attribute__((constructor)) void at_load() {
    pthread_atfork(before_fork, after_fork, after_fork);
    pthread_key_create(&g_stack_key, release_stack);
}

} // namespace

void give_thread_stack() {
    if (t_has_stack)
        return;
    t_has_stack = true;
    void *stack = mmap(nullptr, thread_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return;
    set_stack(stack, thread_stack_size);
    pthread_setspecific(g_stack_key, stack);
}

void arm_trapping() {
    g_armed_pid.store(getpid());
    if (!t_has_stack && !g_alt_stack_taken.exchange(true)) {
        t_has_stack = true;
        set_stack(g_alt_stack, sizeof g_alt_stack);
    }
    give_thread_stack();

    struct sigaction action = {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    for (size_t i = 0; i < core_signals; ++i) {
        struct sigaction previous;
        action.sa_sigaction = install_signal[i].handler;
        sigaction(install_signal[i].signal_number, &action, &previous);
        if (is_program_handler(previous))
            g_previous[i] = previous;
    }
    for (const signal_entry &entry : stop_signal) {
        struct sigaction current;
        sigaction(entry.signal_number, nullptr, &current);
        const bool ours = (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == entry.handler;
        if (current.sa_handler == SIG_DFL || ours) {
            action.sa_sigaction = entry.handler;
            sigaction(entry.signal_number, &action, nullptr);
        }
    }
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(on_sanitizer_death);
}

// Returns when this thread is the one to write the bail-out.
void begin_bail_out() {
    if (claim_bail_out()) {
        start_watchdog(); // nothing the bail-out waits for may hang the run
    } else if (pthread_equal(g_bailer.load(), pthread_self())) {
        // A crash in exit-time code after the bail-out: all output is out.
        // A crash while writing it: the line is written again from here.
        if (g_bailed_out)
            _exit(255);
    } else {
        // Another thread is ending the run, and its line must be the last.
        while (t_holds > 0)
            unlock_stream();
        for (;;)
            pause();
    }
    keep_stream();
}

void write_bail_out(const char *fmt, va_list *ap) {
    line l;
    if (g_line_open)
        put(l, "\n", 1);
    put(l, "Bail out! ", 10);
    if (fmt)
        put_format(l, fmt, ap);
    finish(l);
    fflush(stdout);
    g_bailed_out = 1;
}

void end_bail_out() {
    // Inside the handler its own signal is held off; a second fault in
    // exit-time code must still end with the bail-out's status.
    sigset_t trapped;
    sigemptyset(&trapped);
    for (const signal_entry &entry : install_signal)
        sigaddset(&trapped, entry.signal_number);
    pthread_sigmask(SIG_UNBLOCK, &trapped, nullptr);
    start_watchdog();
    exit(255);
}

} // namespace tap_impl
