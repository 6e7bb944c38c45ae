// SPDX-License-Identifier: MIT
// The same test programs, compiled as C++.
#include "ownership.c"
