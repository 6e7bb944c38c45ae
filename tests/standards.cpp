// SPDX-License-Identifier: MIT
// The same consumer, compiled as C++.
#include "standards.c"
