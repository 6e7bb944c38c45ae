// SPDX-License-Identifier: MIT
// The stacks the crash handler runs on.
#include "crash/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>

namespace tap_impl {
namespace {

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

// Before any thread can ask for a stack, even from a program's constructor.
__attribute__((constructor(101))) void create_stack_key() { pthread_key_create(&g_stack_key, release_stack); }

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

void give_arming_stack() {
    if (!t_has_stack && !g_alt_stack_taken.exchange(true)) {
        t_has_stack = true;
        set_stack(g_alt_stack, sizeof g_alt_stack);
    }
    give_thread_stack();
}

} // namespace tap_impl
