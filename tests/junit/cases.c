/* SPDX-License-Identifier: MIT
 * Runs for the JUnit file: junit_cases NAME. */
#include <tap/tap.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Writes one small run of points chosen by name, the ways to end ranging from a clean pass to a
   crash or a hang. Seven of the eight runs begin with the two passing subtests here, so finished
   cases stand before the odd one. The chosen run's result becomes the exit status. */
static void checks(void) {
    if (subtest_start("sums")) {
        is(1 + 1, 2, "one and one");
        subtest_end();
    }
    if (subtest_start("strings")) {
        is("abc", "abc", "same");
        subtest_end();
    }
}

static int passing(void) {
    plan(3);
    checks();
    ok(1, "plain point");
    return exit_status();
}

static int failing(void) {
    checks();
    if (subtest_start("compares")) {
        is(2 + 2, 5, "four");
        subtest_end();
    }
    ok(0, "top <level> & \"quoted\"");
    return exit_status();
}

static int skipping(void) {
    checks();
    skip(1, "no network");
    /* subtest_skip closes the subtest itself, so no subtest_end follows. */
    if (subtest_start("later"))
        subtest_skip("not today");
    return exit_status();
}

static int bailing(void) {
    checks();
    if (subtest_start("gives up")) {
        ok(1, "before");
        BAIL_OUT("database gone");
    }
    return exit_status();
}

static int crashing(void) {
    checks();
    if (subtest_start("crashes")) {
        ok(1, "before");
        /* The default action ends the process here, so "after" is reached only where the subtest
           has a process of its own. */
        raise(SIGSEGV);
        subtest_end();
    }
    if (subtest_start("after")) {
        ok(1, "still runs");
        subtest_end();
    }
    return exit_status();
}

static int hanging(void) {
    checks();
    if (subtest_start("hangs")) {
        ok(1, "before");
        /* Returns only once a signal handler has run, so something outside must end the wait. */
        pause();
        subtest_end();
    }
    if (subtest_start("after")) {
        ok(1, "still runs");
        subtest_end();
    }
    return exit_status();
}

static int stopped(void) {
    checks();
    if (subtest_start("stopped")) {
        ok(1, "before");
        raise(SIGTERM);
        subtest_end();
    }
    return exit_status();
}

static int odd_text(void) {
    if (subtest_start("bell\a and ]]> and \xff bytes")) {
        diag("control \x01 byte, <tag> & ]]>");
        /* The bytes c3 a9 are valid UTF-8, but ed a0 80 encode a surrogate, which UTF-8 forbids. */
        ok(0, "caf\xc3\xa9 \xed\xa0\x80 surrogate");
        subtest_end();
    }
    return exit_status();
}

int main(int argc, char **argv) {
    static const struct {
        const char *name;
        int (*run)(void);
    } runs[] = {{"passing", passing}, {"failing", failing}, {"skipping", skipping}, {"bailing", bailing},
                {"crashing", crashing}, {"hanging", hanging}, {"stopped", stopped}, {"odd_text", odd_text}};
    /* With any other argument count the loop body never runs, and usage follows. */
    for (size_t i = 0; argc == 2 && i < sizeof runs / sizeof runs[0]; ++i)
        if (strcmp(argv[1], runs[i].name) == 0)
            return runs[i].run();
    fprintf(stderr, "usage: junit_cases NAME\n");
    return 2;
}
