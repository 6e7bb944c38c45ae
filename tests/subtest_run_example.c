/* SPDX-License-Identifier: MIT
 * The C runner of subtests, as the README shows it. */
#include <tap/tap.h>

struct ctx { int seen; };
static void skips(void *c) { (void)c; subtest_skip("not today"); }
static void passes(void *c) { ok(((struct ctx *)c)->seen == 7, "context"); }
int main(void) {
    struct ctx c = {7};
    plan(2);
    subtest_run("skips", skips, NULL);
    subtest_run("passes", passes, &c);
    return exit_status();
}
