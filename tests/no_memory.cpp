// SPDX-License-Identifier: MIT
// The programs of a run without memory, compiled as C++.
#include "no_memory.c"
