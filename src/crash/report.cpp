// SPDX-License-Identifier: MIT
// The crash report: which signal, why, in which thread, where the run was
// and the stack, on stderr after the TAP stream's last line. Every line
// starts with "# ", so that a stream merged with stderr stays valid TAP.
#include "crash/report.h"

#include "stream/env.h"
#include "stream/results.h"
#include "crash/stack.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace tap_impl {

last_point g_last_point;
__thread call_site t_call __attribute__((tls_model("initial-exec")));

namespace {

// The run's settings, taken at plan time: getenv is no call for a handler.
bool g_report_on = true;
bool g_crash_fails;
std::atomic<bool> g_reported;
const void *volatile g_resumes_at;

// Symbolizing a crash may take this long, the whole report a little more;
// a harness that stops a run waits less before it kills.
constexpr int crash_milliseconds = 2000;
constexpr int stop_milliseconds = 400;

struct signal_text {
    int number;
    const char *name;
    const char *meaning;
};

const signal_text signal_texts[] = {
    {SIGQUIT, "SIGQUIT", "Quit"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGABRT, "SIGABRT", "Aborted"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGXCPU, "SIGXCPU", "CPU time limit exceeded"},
    {SIGXFSZ, "SIGXFSZ", "File size limit exceeded"},
    {SIGSYS, "SIGSYS", "Bad system call"},
    {SIGTRAP, "SIGTRAP", "Trace/breakpoint trap"},
    {SIGTERM, "SIGTERM", "Terminated"},
    {SIGINT, "SIGINT", "Interrupt"},
    {SIGHUP, "SIGHUP", "Hangup"},
    {SIGALRM, "SIGALRM", "Alarm clock"},
};

// What si_code says of a fault the hardware or the kernel raised.
struct cause {
    int signal_number;
    int code;
    const char *text;
};

constexpr int seccomp_code = 1; // SYS_SECCOMP, which not every C library names

const cause causes[] = {
    {SIGSEGV, SEGV_MAPERR, "address not mapped"},
    {SIGSEGV, SEGV_ACCERR, "no permission for that access"},
    {SIGBUS, BUS_ADRALN, "misaligned address"},
    {SIGBUS, BUS_ADRERR, "nonexistent physical address"},
    {SIGBUS, BUS_OBJERR, "hardware error on the object"},
    {SIGILL, ILL_ILLOPC, "illegal opcode"},
    {SIGILL, ILL_ILLOPN, "illegal operand"},
    {SIGILL, ILL_ILLADR, "illegal addressing mode"},
    {SIGILL, ILL_ILLTRP, "illegal trap"},
    {SIGILL, ILL_PRVOPC, "privileged opcode"},
    {SIGILL, ILL_PRVREG, "privileged register"},
    {SIGILL, ILL_COPROC, "coprocessor error"},
    {SIGILL, ILL_BADSTK, "internal stack error"},
    {SIGFPE, FPE_INTDIV, "integer divide by zero"},
    {SIGFPE, FPE_INTOVF, "integer overflow"},
    {SIGFPE, FPE_FLTDIV, "floating-point divide by zero"},
    {SIGFPE, FPE_FLTOVF, "floating-point overflow"},
    {SIGFPE, FPE_FLTUND, "floating-point underflow"},
    {SIGFPE, FPE_FLTRES, "floating-point inexact result"},
    {SIGFPE, FPE_FLTINV, "invalid floating-point operation"},
    {SIGFPE, FPE_FLTSUB, "subscript out of range"},
    {SIGTRAP, TRAP_BRKPT, "breakpoint"},
    {SIGTRAP, TRAP_TRACE, "trace trap"},
    {SIGSYS, seccomp_code, "system call refused by a seccomp filter"},
};

const char *cause_of(int signal_number, int code) {
    const cause *end = causes + sizeof causes / sizeof causes[0];
    const cause *found =
        std::find_if(causes, end, [&](const cause &c) { return c.signal_number == signal_number && c.code == code; });
    return found == end ? nullptr : found->text;
}

bool has_fault_address(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
           signal_number == SIGFPE;
}

// "# Signal 11 (SIGSEGV, Segmentation fault): address not mapped, at 0x0"
void write_signal(int signal_number, const siginfo_t *info) {
    report_line line;
    line.put("Signal ").dec(signal_number);
    for (const signal_text &s : signal_texts)
        if (s.number == signal_number)
            line.put(" (").put(s.name).put(", ").put(s.meaning).put(")");
    if (!info)
        return;
    const int code = info->si_code;
    line.put(": ");
    if (code == SI_USER || code == SI_TKILL || code == SI_QUEUE) {
        if (info->si_pid == getpid())
            line.put(code == SI_QUEUE ? "queued" : "raised").put(" by the process itself");
        else
            line.put(code == SI_QUEUE ? "queued" : "sent").put(" by process ").dec(info->si_pid);
        return;
    }
    if (code == SI_KERNEL) {
        line.put("sent by the kernel");
    } else if (code == SI_TIMER) {
        line.put("a timer expired");
    } else {
        if (const char *text = cause_of(signal_number, code))
            line.put(text);
        else
            line.put("code ").dec(code);
    }
    if (code > 0 && has_fault_address(signal_number))
        line.put(", at ").hex(reinterpret_cast<uintptr_t>(info->si_addr));
}

// Reads a small /proc file whole; returns its length.
size_t read_file(const char *path, char *buf, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t len = 0;
    while (len < size) {
        const ssize_t n = read(fd, buf + len, size - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += static_cast<size_t>(n);
    }
    close(fd);
    return len;
}

// The 20th field of /proc/self/stat, after a name that may hold anything.
long thread_count() {
    static char stat[1024];
    const size_t n = read_file("/proc/self/stat", stat, sizeof stat - 1);
    stat[n] = '\0';
    const char *p = strrchr(stat, ')');
    for (int field = 2; p && field < 20; ++field)
        p = strchr(p + 1, ' ');
    return p ? strtol(p + 1, nullptr, 10) : 1; // strtol is plain parsing, safe here
}

void write_thread() {
    const long threads = thread_count();
    if (threads <= 1)
        return;
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    char name[17] = "";
    char process_name[17] = "";
    prctl(PR_GET_NAME, name, 0, 0, 0);
    const size_t n = read_file("/proc/self/comm", process_name, sizeof process_name - 1);
    process_name[n > 0 && process_name[n - 1] == '\n' ? n - 1 : n] = '\0';
    report_line line;
    if (tid == getpid())
        line.put("Main thread (id ").dec(tid).put(")");
    else if (name[0] && strcmp(name, process_name) != 0)
        line.put("Thread ").put(name).put(" (id ").dec(tid).put(")");
    else
        line.put("Thread ").dec(tid);
    line.put(", one of ").dec(threads).put(" threads");
}

const char *comparison_name(const char *op) {
    if (strcmp(op, "==") == 0)
        return "is";
    return strcmp(op, "!=") == 0 ? "isnt" : "cmp_ok";
}

// Where the run was: the last point out, and the call the thread was in.
void write_where() {
    const last_point &last = g_last_point;
    if (last.number == 0) {
        report_line line;
        line.put("No point written yet");
        if (last.subtest)
            line.put(" in subtest '").put(last.subtest).put("'");
    } else {
        report_line line;
        line.put("Last point written");
        if (last.subtest)
            line.put(" in subtest '").put(last.subtest).put("'");
        line.put(": ");
        line.comment(last.text, last.len < sizeof last.text ? last.len : sizeof last.text);
        if (last.len > sizeof last.text)
            line.put("...");
    }
    const call_site call = t_call;
    if (!call.name)
        return;
    const bool comparison = call.file != nullptr;
    report_line line;
    line.put("Inside ").put(comparison && call.op ? comparison_name(call.op) : call.name);
    if (comparison && call.op)
        line.put(" (").put(call.op).put(")");
    if (call.written > 0) {
        line.put(" for point ").dec(call.written).put(", with its line complete");
    } else if (comparison || strcmp(call.name, "ok") == 0 || strcmp(call.name, "skip") == 0) {
        // The call took its number and crashed before its line was out, or
        // had not taken it yet.
        const long long number = g_test.emitted > last.number ? g_test.emitted : g_test.emitted + 1;
        line.put(" for point ").dec(number);
    }
    if (comparison)
        line.put(", at ").put(call.file).put(" line ").dec(call.line);
}

} // namespace

void prepare_report() {
    g_report_on = settings().crash_report;
    g_crash_fails = settings().crash_fails;
    if (g_report_on)
        prepare_stack();
}

void note_deferred(const void *resumes_at) { g_resumes_at = resumes_at; }

bool crash_as_failure() { return g_crash_fails; }

long long crash_point_number() { return g_last_point.number + 1; }

void write_report(int signal_number, const siginfo_t *info, const void *context) {
    if (!g_report_on || g_reported.exchange(true))
        return;
    const int saved_errno = errno;
    write_signal(signal_number, info);
    write_thread();
    write_where();
    const bool stop = signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP ||
                      signal_number == SIGALRM;
    write_stack(context, reinterpret_cast<uintptr_t>(g_resumes_at), stop ? stop_milliseconds : crash_milliseconds);
    errno = saved_errno;
}

} // namespace tap_impl
