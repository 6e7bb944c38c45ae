/* SPDX-License-Identifier: MIT
 * Test programs for what isolated subtests report: the verdict, the lines
 * and the processes must be the same whether a subtest runs in the
 * program's own process, in a child, or among several jobs. One program
 * per argument; built as C and as C++. */
#include "tap/tap.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* A fork and its wait in the program before any subtest. */
static void fork_then_subtest(void) {
    plan(3);
    ok(1, "before fork");
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    waitpid(p, NULL, 0);
    ok(1, "forked and waited");
    if (subtest_start("after fork")) {
        ok(1, "inside");
        subtest_end();
    }
}

/* A child of the program still running while an isolated subtest runs. */
static void child_alive_then_subtest(void) {
    plan(2);
    pid_t p = fork();
    if (p == 0) {
        usleep(200000);
        ok(1, "from the child");
        _exit(0);
    }
    if (subtest_start("while it runs")) {
        ok(1, "inside");
        subtest_end();
    }
    waitpid(p, NULL, 0);
}

/* The code under test says "ok" in its own words, then dies. */
static void chatter_then_abort(void) {
    plan(1);
    if (subtest_start("parser")) {
        printf("ok then, parsing\n");
        fflush(stdout);
        abort();
    }
}

/* The same at a level inside, and a point's words in the program's own
 * line after a closed level: none of it is the child's verdict. */
static void nested_chatter_then_exit(void) {
    plan(1);
    if (subtest_start("outer")) {
        if (subtest_start("inner")) {
            ok(1, "fine");
            subtest_end();
        }
        printf("    ok 2 - said by the program\nok 1 - outer\n");
        fflush(stdout);
        _exit(0);
    }
}

/* Words of a bail-out from the program: the run goes on. */
static void bail_out_chatter(void) {
    plan(2);
    if (subtest_start("says bail out")) {
        printf("Bail out! only words\n");
        ok(1, "goes on");
        subtest_end();
    }
    ok(1, "after it");
}

/* The report of a crash in a child names the subtest its last point is of. */
static void crash_after_points(void) {
    plan(2);
    ok(1, "of the run");
    if (subtest_start("crashes")) {
        ok(1, "inside");
        raise(SIGSEGV);
    }
}

static void crash_before_points(void) {
    plan(2);
    ok(1, "of the run");
    if (subtest_start("crashes")) {
        raise(SIGSEGV);
    }
}

static void two_subtests(void) {
    plan(2);
    if (subtest_start("a")) {
        ok(1, "one");
        subtest_end();
    }
    if (subtest_start("b")) {
        ok(1, "two");
        subtest_end();
    }
}

/* The first subtest writes for a second, the others wait long without a
 * word, where no write of theirs can fail: their children must not outlive
 * a parent that a reader or a harness ends. */
static void slow_subtests(void) {
    plan(3);
    for (int i = 0; i < 3; ++i) {
        if (subtest_start("slow %d", i)) {
            for (int k = 0; k < (i == 0 ? 20 : 1); ++k) {
                ok(1, "point %d", k);
                usleep(50000);
            }
            if (i > 0)
                sleep(30);
            subtest_end();
        }
    }
}

/* A name longer than any line buffer, in a child that dies. */
static void long_name_aborts(size_t length) {
    char *name = (char *)malloc(length + 1);
    memset(name, 'n', length);
    name[length] = '\0';
    plan(2);
    if (subtest_start("%s", name)) {
        ok(1, "first");
        abort();
    }
    free(name);
    ok(1, "after");
}

static void long_name_500(void) { long_name_aborts(500); }
static void long_name_5000(void) { long_name_aborts(5000); }

struct truth_program {
    const char *name;
    void (*run)(void);
};

static const struct truth_program truth_programs[] = {
    {"fork_then_subtest", fork_then_subtest},
    {"child_alive_then_subtest", child_alive_then_subtest},
    {"chatter_then_abort", chatter_then_abort},
    {"nested_chatter_then_exit", nested_chatter_then_exit},
    {"bail_out_chatter", bail_out_chatter},
    {"crash_after_points", crash_after_points},
    {"crash_before_points", crash_before_points},
    {"long_name_500", long_name_500},
    {"long_name_5000", long_name_5000},
    {"two_subtests", two_subtests},
    {"slow_subtests", slow_subtests},
    {NULL, NULL},
};

#ifdef __cplusplus
void truth_cxx(const char *name);
#endif

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    for (const struct truth_program *p = truth_programs; p->name; ++p) {
        if (strcmp(p->name, argv[1]) == 0) {
            p->run();
            return exit_status();
        }
    }
#ifdef __cplusplus
    truth_cxx(argv[1]);
    return exit_status();
#else
    fprintf(stderr, "no program %s\n", argv[1]);
    return 2;
#endif
}
