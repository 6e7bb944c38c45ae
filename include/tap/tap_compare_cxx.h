/* SPDX-License-Identifier: MIT
 *
 * Kept for programs that include it by name: C++'s comparisons are part of
 * <tap/tap.h>, which this includes. */
#ifndef TAP_SHIM_TAP_COMPARE_CXX_H
#define TAP_SHIM_TAP_COMPARE_CXX_H
#include "tap.h"
#endif
