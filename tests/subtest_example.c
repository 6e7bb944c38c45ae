/* SPDX-License-Identifier: MIT
 * The README's first subtest example, as it stands there. */
#include <tap/tap.h>

int main(void) {
#include "subtest_example.inc"
}
