/* SPDX-License-Identifier: MIT
 *
 * Kept for programs that include it by name: throws_ok and lives_ok are part of
 * <tap/tap.h>, which this includes. */
#ifndef TAP_SHIM_TAP_THROWS_H
#define TAP_SHIM_TAP_THROWS_H
#include "tap.h"
#endif
