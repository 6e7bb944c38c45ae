// SPDX-License-Identifier: MIT
// The frames of a crashed thread's stack, from the unwinder, inside the
// signal handler. The stack may be what the crash broke: a wild call, a
// smashed return address or a recursion two million deep each end with the
// frames that could be read and a line that says what is left out.
#include "crash/frames.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tap_impl {

frame g_frames[max_frames];
int g_frame_count;
unsigned long g_frames_left_out;
const char *g_stack_cut;

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

namespace {

int g_outer_next; // the ring's oldest frame, once it is full

frame &last_frame() {
    const int at = g_frame_count < max_frames ? g_frame_count - 1
                                              : inner_frames + (g_outer_next + outer_frames - 1) % outer_frames;
    return g_frames[at];
}

void add_frame(uintptr_t pc) {
    if (g_frame_count > 0 && last_frame().pc == pc) {
        ++last_frame().repeats;
        return;
    }
    frame *f = &g_frames[g_frame_count];
    if (g_frame_count < max_frames) {
        ++g_frame_count;
    } else {
        f = &g_frames[inner_frames + g_outer_next];
        g_frames_left_out += 1 + f->repeats;
        g_outer_next = (g_outer_next + 1) % outer_frames;
    }
    *f = frame{};
    f->pc = pc;
    f->module = -1;
}

// The ring in order, outermost last.
void order_outer_frames() {
    std::rotate(g_frames + inner_frames, g_frames + inner_frames + g_outer_next, g_frames + max_frames);
    g_outer_next = 0;
}

struct walk {
    uintptr_t start;
    bool interrupted; // start is where the code was stopped, not a return address
    bool started;
    unsigned long steps;
    long long deadline;
};

// The unwinder starts here: the frames before `start` are the handler's own
// and the kernel's signal frame, or the library's.
_Unwind_Reason_Code on_frame(_Unwind_Context *context, void *arg) {
    walk &w = *static_cast<walk *>(arg);
    int exact = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &exact);
    if (!w.started) {
        if (ip != w.start)
            return ++w.steps < 64 ? _URC_NO_REASON : _URC_END_OF_STACK;
        w.started = true;
        exact = w.interrupted;
    }
    if (ip == 0)
        return _URC_END_OF_STACK;
    add_frame(exact ? ip : ip - 1);
    // A deep recursion takes a while: the clock is read now and then.
    if (++w.steps % 4096 == 0 && now_ms() > w.deadline) {
        g_stack_cut = "not read further: out of time";
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

_Unwind_Reason_Code count_frame(_Unwind_Context *, void *) { return _URC_NO_REASON; }

// True when the byte at `address` can be read: a page that is not mapped,
// or mapped with no access (a sanitizer's shadow gap), is not.
bool readable(uintptr_t address) {
    char byte;
    iovec to = {&byte, 1};
    iovec from = {reinterpret_cast<void *>(address), 1}; // NOLINT(performance-no-int-to-ptr)
    return process_vm_readv(getpid(), &to, 1, &from, 1, 0) == 1;
}

// The registers the unwinder starts from, in the context the kernel saved.
struct start_registers {
    uintptr_t *pc;
    uintptr_t *sp;
    uintptr_t *link; // where a call left its return address, when in a register
};

start_registers registers_of(const void *context) {
    auto *uc = static_cast<ucontext_t *>(const_cast<void *>(context));
#if defined(__x86_64__)
    return {reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.gregs[REG_RIP]),
            reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.gregs[REG_RSP]), nullptr};
#elif defined(__i386__)
    return {reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.gregs[REG_EIP]),
            reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.gregs[REG_ESP]), nullptr};
#elif defined(__aarch64__)
    return {reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.pc), reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.sp),
            reinterpret_cast<uintptr_t *>(&uc->uc_mcontext.regs[30])};
#else
    (void)uc;
    return {nullptr, nullptr, nullptr};
#endif
}

// A call through a bad pointer (NULL, 0x8, 0xdeadbeef) stops at an address
// with no code: the frame is that address, and the stack goes on from the
// return address the call left, as if the call had returned. The context is
// changed for the unwinder only, and restored after it.
bool step_over_wild_call(const start_registers &r, walk &w) {
    if (!r.pc || readable(*r.pc))
        return false;
    const uintptr_t pc = *r.pc;
    add_frame(pc);
    uintptr_t back = 0;
    if (r.link)
        back = *r.link;
    else if (readable(*r.sp))
        memcpy(&back, reinterpret_cast<const void *>(*r.sp), sizeof back); // NOLINT(performance-no-int-to-ptr)
    if (back == 0 || !readable(back)) {
        g_stack_cut = "not read further: where a return address should be, none that leads to code";
        w.start = 0;
        return true;
    }
    *r.pc = back;
    if (!r.link)
        *r.sp += sizeof back;
    w.start = back;
    w.interrupted = false; // a return address: its call names the frame
    return true;
}

// A stack that a crash smashed can lead the unwinder to an address it
// cannot read: the fault it takes ends the walk, not the report.
__thread sigjmp_buf *t_unwinding __attribute__((tls_model("initial-exec")));
struct sigaction g_fault_before[2];
const int fault_signals[2] = {SIGSEGV, SIGBUS};

void on_unwinder_fault(int signal_number, siginfo_t *info, void *context) {
    if (t_unwinding)
        siglongjmp(*t_unwinding, 1);
    // Another thread's fault while this one reports: the handler it had.
    const struct sigaction &before = g_fault_before[signal_number == SIGBUS];
    if (before.sa_flags & SA_SIGINFO)
        before.sa_sigaction(signal_number, info, context);
    else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
        before.sa_handler(signal_number);
    else
        for (;;)
            pause(); // the run is ending: this thread waits for the end
}

void unwind_guarded(walk &w) {
    static sigjmp_buf recover;
    struct sigaction catcher = {};
    catcher.sa_sigaction = on_unwinder_fault;
    catcher.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigset_t faults, mask;
    sigemptyset(&faults);
    for (int i = 0; i < 2; ++i) {
        sigaction(fault_signals[i], &catcher, &g_fault_before[i]);
        sigaddset(&faults, fault_signals[i]);
    }
    pthread_sigmask(SIG_UNBLOCK, &faults, &mask);
    if (sigsetjmp(recover, 0) == 0) {
        t_unwinding = &recover;
        _Unwind_Backtrace(on_frame, &w);
    } else {
        g_stack_cut = "not read further: the unwinder met an address it cannot read";
    }
    t_unwinding = nullptr;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    for (int i = 0; i < 2; ++i)
        sigaction(fault_signals[i], &g_fault_before[i], nullptr);
}

} // namespace

void collect_frames(const void *context, uintptr_t resumes_at, long long deadline) {
    g_frame_count = 0;
    g_outer_next = 0;
    g_frames_left_out = 0;
    g_stack_cut = nullptr;
    walk w = {context ? 0 : resumes_at, context != nullptr, false, 0, 0};
    uintptr_t saved_pc = 0, saved_sp = 0;
    start_registers r = {nullptr, nullptr, nullptr};
    if (context) {
        r = registers_of(context);
        if (r.pc) {
            saved_pc = *r.pc;
            saved_sp = *r.sp;
            w.start = saved_pc;
        }
    }
    const bool wild = context && step_over_wild_call(r, w);
    if (wild && w.start == 0)
        return order_outer_frames();
    w.started = w.start == 0;
    w.deadline = deadline;
    unwind_guarded(w);
    if (r.pc) {
        *r.pc = saved_pc;
        *r.sp = saved_sp;
    }
    if (!w.started && context && !wild) // an unwinder that could not get past the signal frame
        add_frame(w.start);
    order_outer_frames();
}

void prepare_unwinder() {
    int ignored = 0;
    _Unwind_Backtrace(count_frame, &ignored);
}


} // namespace tap_impl
