// SPDX-License-Identifier: MIT
// The same programs, compiled as C++.
#include "signal_path.c"
