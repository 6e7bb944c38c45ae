// SPDX-License-Identifier: MIT
// A project that copies the sources may build them with its compiler's
// defaults, exceptions on: each object then refers to the C++ runtime's
// exception personality (and clang's objects to std::terminate and
// __cxa_begin_catch). Weak references let a C program link them with cc;
// where a C++ program links the runtime they resolve to its own. Every
// object must say so, hence this header in the private headers that between
// them every source includes (output.h, signals.h, stack.h, diagnostic.h, frames.h, env.h, select.h).
#pragma once

asm(".weak __gxx_personality_v0, __cxa_begin_catch, _ZSt9terminatev");
