/* SPDX-License-Identifier: MIT
 *
 * Kept for programs that include it by name: the checks are part of
 * <tap/tap.h>, which this includes. */
#ifndef TAP_SHIM_TAP_CHECKS_H
#define TAP_SHIM_TAP_CHECKS_H
#include "tap.h"
#endif
