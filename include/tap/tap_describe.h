/* SPDX-License-Identifier: MIT
 *
 * Kept for programs that include it by name: C++'s descriptions are part of
 * <tap/tap.h>, which this includes. */
#ifndef TAP_SHIM_TAP_DESCRIBE_H
#define TAP_SHIM_TAP_DESCRIBE_H
#include "tap.h"
#endif
