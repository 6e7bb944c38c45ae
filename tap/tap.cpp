#include "tap/tap.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace {

struct test_state {
    int planned;
    int emitted;
    int failures;
    char todo_reason[128];
};

test_state g_test;

// Set while the stream may hold the start of a line that is not finished, so
// that a bail-out never lands inside a line a harness would read as a result.
volatile sig_atomic_t g_line_open;

// Set once a bail-out has written everything: exit-time code that crashes
// after that must neither lose nor repeat output.
volatile sig_atomic_t g_bailed_out;

void handle_core_signal(int signal_number);

struct signal_entry {
    int signal_number;
    void (*handler)(int);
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

// A handler on the crashed code's stack cannot run once that stack is
// exhausted; this one is static so that trapping never allocates, and roomy
// because exit-time code after a bail-out runs on it too.
alignas(16) char g_alt_stack[256 * 1024];

// A line is assembled here and handed to the stream in one call; only a
// line longer than the buffer, or a format the fast path does not know,
// reaches the stream in pieces.
struct line {
    size_t len = 0;
    char buf[512];
};

// The stream's lock costs as much as the rest of a line, and guards nothing
// while the process has a single thread.
void write_out(const char *s, size_t n) {
#if __has_include(<sys/single_threaded.h>)
    if (__libc_single_threaded) {
        fwrite_unlocked(s, 1, n, stdout);
        return;
    }
#endif
    fwrite(s, 1, n, stdout);
}

void emit(line &l) {
    g_line_open = 1;
    write_out(l.buf, l.len);
    l.len = 0;
}

// The rest of a line that does not fit: what is staged goes first.
void spill(line &l, const char *s, size_t n) {
    emit(l);
    if (n > sizeof l.buf)
        write_out(s, n);
    else
        memcpy(l.buf, s, l.len = n);
}

inline void put(line &l, const char *s, size_t n) {
    if (n > sizeof l.buf - l.len)
        return spill(l, s, n);
    memcpy(l.buf + l.len, s, n);
    l.len += n;
}

void put(line &l, const char *s) { put(l, s, strlen(s)); }

// Digits go straight into the line: a number is written on every line.
void put_unsigned(line &l, unsigned v) {
    if (sizeof l.buf - l.len < 10)
        emit(l);
    size_t n = 1;
    for (unsigned limit = 10; n < 10 && v >= limit; limit *= 10)
        ++n;
    char *p = l.buf + (l.len += n);
    do
        *--p = static_cast<char>('0' + v % 10);
    while (v /= 10);
}

void put_int(line &l, int v) {
    if (v < 0) {
        put(l, "-", 1);
        put_unsigned(l, 0u - static_cast<unsigned>(v));
    } else {
        put_unsigned(l, static_cast<unsigned>(v));
    }
}

// Does the conversions that descriptions mostly use without parsing the
// format twice; at the first one it does not know, vfprintf takes the rest
// of the format with the values not yet used.
void put_format(line &l, const char *f, va_list *ap) {
    for (;;) {
        // Descriptions are short: a byte loop beats a scan and a copy.
        size_t n = l.len;
        for (; *f != '%' && *f; ++f) {
            if (n == sizeof l.buf) {
                l.len = n;
                emit(l);
                n = 0;
            }
            l.buf[n++] = *f;
        }
        l.len = n;
        if (!*f)
            return;
        switch (f[1]) {
        case '%':
            put(l, "%", 1);
            break;
        case 'd':
        case 'i':
            put_int(l, va_arg(*ap, int));
            break;
        case 'u':
            put_unsigned(l, va_arg(*ap, unsigned));
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(*ap, int));
            put(l, &c, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(*ap, const char *);
            put(l, s ? s : "(null)");
            break;
        }
        default:
            emit(l);
            vfprintf(stdout, f, *ap);
            return;
        }
        f += 2;
    }
}

void finish(line &l) {
    put(l, "\n", 1);
    emit(l);
    g_line_open = 0;
}

void arm_trapping() {
    stack_t alt = {};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    sigaltstack(&alt, nullptr);

    struct sigaction action = {};
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    for (const signal_entry &entry : install_signal) {
        action.sa_handler = entry.handler;
        sigaction(entry.signal_number, &action, nullptr);
    }
}

void handle_core_signal(int signal_number) {
    BAIL_OUT("Signal %d thrown", signal_number);
}

} // namespace

extern "C" {

void plan(int count) {
    arm_trapping();
    g_test.planned = count;
    if (count > 0) {
        line l;
        put(l, "1..", 3);
        put_int(l, count);
        finish(l);
    }
}

void ok(int passed, const char *fmt, ...) {
    const bool in_todo = g_test.todo_reason[0] != '\0';
    if (!passed && !in_todo)
        ++g_test.failures;
    line l;
    if (!passed)
        put(l, "not ", 4);
    put(l, "ok ", 3);
    put_int(l, ++g_test.emitted);
    if (fmt && *fmt) {
        put(l, " - ", 3);
        va_list ap;
        va_start(ap, fmt);
        put_format(l, fmt, &ap);
        va_end(ap);
    }
    if (in_todo) {
        put(l, " # todo ", 8);
        put(l, g_test.todo_reason);
    }
    finish(l);
}

void skip(int count, const char *fmt, ...) {
    char reason[80];
    reason[0] = '\0';
    if (fmt && *fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(reason, sizeof reason, fmt, ap);
        va_end(ap);
    }
    const size_t reason_len = strlen(reason);
    for (int i = 0; i < count; ++i) {
        line l;
        put(l, "ok ", 3);
        put_int(l, ++g_test.emitted);
        put(l, " # skip ", 8);
        put(l, reason, reason_len);
        finish(l);
    }
}

void skip_all(const char *fmt, ...) {
    line l;
    put(l, "1..0 # skip ", 12);
    va_list ap;
    va_start(ap, fmt);
    put_format(l, fmt, &ap);
    va_end(ap);
    emit(l); // the line stays open: the caller chose whether to end it
    exit(0);
}

void todo_start(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_test.todo_reason, sizeof g_test.todo_reason, fmt, ap);
    va_end(ap);
}

void todo_end(void) { g_test.todo_reason[0] = '\0'; }

void diag(const char *fmt, ...) {
    line l;
    put(l, "# ", 2);
    va_list ap;
    va_start(ap, fmt);
    put_format(l, fmt, &ap);
    va_end(ap);
    finish(l);
}

int exit_status(void) {
    if (g_test.planned == 0)
        plan(g_test.emitted);
    if (g_test.planned != g_test.emitted) {
        diag("%d tests planned but%s %d executed", g_test.planned,
             g_test.planned > g_test.emitted ? " only" : "", g_test.emitted);
        return 1;
    }
    if (g_test.failures > 0) {
        diag("Failed %d tests!", g_test.failures);
        return 1;
    }
    return 0;
}

void BAIL_OUT(const char *fmt, ...) {
    // A crash in exit-time code after the bail-out: all output is already out.
    if (g_bailed_out)
        _exit(255);
    line l;
    if (g_line_open)
        put(l, "\n", 1);
    put(l, "Bail out! ", 10);
    va_list ap;
    va_start(ap, fmt);
    put_format(l, fmt, &ap);
    va_end(ap);
    finish(l);
    // Exit-time handlers and destructors run on state that a crash may have
    // broken; nothing written so far may depend on them finishing.
    fflush(stdout);
    g_bailed_out = 1;
    // Inside the handler its own signal is held off; a second fault in
    // exit-time code must still end with the bail-out's status.
    sigset_t trapped;
    sigemptyset(&trapped);
    for (const signal_entry &entry : install_signal)
        sigaddset(&trapped, entry.signal_number);
    sigprocmask(SIG_UNBLOCK, &trapped, nullptr);
    exit(255);
}

} // extern "C"
