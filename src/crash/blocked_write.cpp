// SPDX-License-Identifier: MIT
// Whether a signal found its thread blocked in a write to stdout, read from
// the registers the kernel saved for the interrupted code.
#include "crash/signals.h"

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

namespace tap_impl {

// A write to stdout that the signal found blocked, or about to start: the
// kernel restarts such a call from its system-call instruction, with the
// call's number and arguments back in their registers. Returns where the
// data it had yet to write starts; nothing of it is out when it is one of
// the pieces a pipe takes whole, which the stream's flushes are.
const char *blocked_write(const void *context) {
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    const greg_t *r = uc->uc_mcontext.gregs;
    const auto *ip = reinterpret_cast<const unsigned char *>(r[REG_RIP]); // NOLINT(performance-no-int-to-ptr)
    if (r[REG_RAX] != SYS_write || r[REG_RDI] != STDOUT_FILENO || ip[0] != 0x0f || ip[1] != 0x05)
        return nullptr;
    return reinterpret_cast<const char *>(r[REG_RSI]); // NOLINT(performance-no-int-to-ptr)
#elif defined(__aarch64__)
    const auto &m = uc->uc_mcontext;
    const auto *ip = reinterpret_cast<const uint32_t *>(m.pc); // NOLINT(performance-no-int-to-ptr)
    if (m.regs[8] != SYS_write || m.regs[0] != STDOUT_FILENO || *ip != 0xd4000001) // svc #0
        return nullptr;
    return reinterpret_cast<const char *>(m.regs[1]); // NOLINT(performance-no-int-to-ptr)
#else
    (void)uc;
    return nullptr;
#endif
}

} // namespace tap_impl
