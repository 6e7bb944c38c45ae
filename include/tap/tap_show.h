/* SPDX-License-Identifier: MIT
 *
 * Kept for programs that include it by name: C++'s printing of values are part of
 * <tap/tap.h>, which this includes. */
#ifndef TAP_SHIM_TAP_SHOW_H
#define TAP_SHIM_TAP_SHOW_H
#include "tap.h"
#endif
