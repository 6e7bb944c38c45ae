/* SPDX-License-Identifier: MIT
 * GCC's own floating types that a double holds exactly compare exactly and
 * print as the double they are. Built with GCC only. */
#include "tap/tap.h"

int main(void) {
    plan(7);
    is((_Float16)0.5, 0.5, "_Float16");
    cmp_ok((_Float16)0.5, <, (_Float16)0.75, "_Float16 ordered");
    is((_Float32)0.1f, 0.1f, "_Float32");
    isnt((_Float32)0.1, 0.1, "_Float32 is not double");
    is((_Float64)0.1, 0.1, "_Float64");
    is((_Float32x)1 / 3, 1.0 / 3, "_Float32x");
    todo_start("shown exactly");
#line 100 "float_types.c"
    is((_Float16)0.1, 0.1, "_Float16 tenth");
    todo_end();
    return exit_status();
}
