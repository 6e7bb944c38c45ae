// SPDX-License-Identifier: MIT
// Internal: the frames of the stack a crash report gives, gathered by the
// unwinder inside the signal handler (unwind.cpp) and named in stack.cpp.
#pragma once

#include "weak_runtime.h"

#include <cstddef>
#include <cstdint>

namespace tap_impl {

// The innermost frames, then a ring of the outermost: a deep stack keeps
// both ends, and says how many frames between them it leaves out.
constexpr int inner_frames = 48;
constexpr int outer_frames = 16;
constexpr int max_frames = inner_frames + outer_frames;
constexpr int max_inlined = 4;

struct frame {
    uintptr_t pc; // for a return address, the call's last byte: what names the call
    unsigned long repeats;
    uintptr_t offset; // in the module, as addr2line takes it
    int module;
    int symbols;
    const char *name[max_inlined];
    const char *place[max_inlined];
};

extern frame g_frames[max_frames];
extern int g_frame_count;
// Frames between the innermost and the outermost ones that are left out.
extern unsigned long g_frames_left_out;
// Why the stack ends before its outermost frame, if it does.
extern const char *g_stack_cut;

long long now_ms();

// The frames of the stack the signal interrupted, from the interrupted
// code outwards (or from `resumes_at`, a return address, with no context),
// unwound until `deadline`, innermost first and the outermost last.
void collect_frames(const void *context, uintptr_t resumes_at, long long deadline);

// The unwinder's one-time set-up, while that is still safe.
void prepare_unwinder();

} // namespace tap_impl
