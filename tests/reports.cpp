// SPDX-License-Identifier: MIT
// The crash report's programs, compiled as C++.
#include "reports.c"
