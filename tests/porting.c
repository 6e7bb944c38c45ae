/* SPDX-License-Identifier: MIT
 * Programs for what a suite ported from another framework leans on: checks
 * that return their verdict, pointers compared by address, the C runner of
 * subtests, a relative tolerance. Built as C and, through porting.cpp, as
 * C++; the first argument names the program. The failing checks stand in a
 * todo block, so that the whole run is on standard output. */
#include "tap/tap.h"

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
#define NONE nullptr
#else
#define NONE NULL
#endif

/* Each check's verdict, as a comment after its line. */
static void verdicts(void) {
    const char text[] = "hello";
    plan(18);
    todo_start("verdicts");
#line 100 "porting.c"
    diag("%d", is(1, 1, "is"));
    diag("%d", is(1, 2, "is"));
    diag("%d", isnt(text, "world", "isnt"));
    diag("%d", isnt(text, "hello", "isnt"));
    diag("%d", cmp_ok(1, <, 2, "cmp_ok"));
    diag("%d", cmp_ok(2, <, 1, "cmp_ok"));
    diag("%d", like(text, "^h", "like"));
    diag("%d", like(text, "^w", "like"));
    diag("%d", unlike(text, "^w", "unlike"));
    diag("%d", unlike(text, "^h", "unlike"));
    diag("%d", is_near(1.0, 1.25, 0.5, "is_near"));
    diag("%d", is_near(1.0, 2.0, 0.5, "is_near"));
    diag("%d", is_mem(text, "hello", 5, "is_mem"));
    diag("%d", is_mem(text, "help", 4, "is_mem"));
    diag("%d", dies_ok(abort(), "dies_ok"));
    diag("%d", dies_ok((void)0, "dies_ok"));
    diag("%d", tap_is(3, 3, "tap_is"));
    diag("%d", tap_cmp_ok(3, !=, 3, "tap_cmp_ok"));
    todo_end();
}

/* What the port wrote by hand: a failed check guards what follows. */
static const char *find(const char *name) { return strcmp(name, "here") == 0 ? "found" : NONE; }
#line 200 "porting.c"
static void lookup(const char *name) {
    const char *p = find(name);
    if (!isnt(p, NONE, "%s is there", name))
        return;
    is(p, "found", "%s reads", name);
}
static void guards(void) {
    plan(3);
    lookup("here");
    lookup("gone");
}

/* A void pointer is an address; a char pointer is text, unless is_ptr
 * asks for its address. The addresses that fail are made up, so that their
 * text, which nothing holds, is never read. */
static void addresses(void) {
    int x = 0x41414141, y = 0x41414141;
    void *px = &x, *py = &y;
    const void *low = (const void *)0x1000, *none = NONE;
    void *high = (void *)0xbeef0;
    char a[] = "same", b[] = "same";
    const char *text = NONE, *c1 = (const char *)0x2000, *c2 = (const char *)0x3000;
    plan(14);
    todo_start("addresses");
#line 300 "porting.c"
    is(px, px, "the same object");
    isnt(px, py, "two objects alike");
    is(px, &x, "beside an int pointer");
    is(low, high, "two void pointers");
    is(low, none, "NULL");
    isnt(none, NONE, "NULL is NULL");
    cmp_ok(low, <, high, "in order");
    is(a, b, "char pointers are text");
    is(text, NONE, "a NULL string");
    is(text, "text", "a NULL string is no text");
    is_ptr(a, a, "the same chars");
    is_ptr(c1, c2, "chars by address");
    is_ptr(text, NONE, "chars at NULL");
    tap_is_ptr(px, px, "tap_is_ptr");
    todo_end();
}

/* subtest_run: subtest_skip and skip_all end the body, at any depth. */
static void skipped_late(void *c) {
    ok(1, "before");
    subtest_skip("%s", (const char *)c);
    ok(0, "never");
}
static void all_skipped(void *c) {
    (void)c;
    skip_all("nothing here");
    ok(0, "never");
}
static void failed_then_skipped(void *c) {
    (void)c;
    todo_start("inner");
    ok(0, "failed");
    todo_end();
    ok(0, "failed for real");
    subtest_skip("too late");
    ok(0, "never");
}
static void nested(void *c) {
    diag("inner %d", subtest_run("inner", all_skipped, c));
    ok(1, "after the inner one");
}
/* Under TAP_JOBS subtest_run returns at once, a handle for the verdict to
 * come, which tap_subtest_verdict waits for; a verdict it returns as it is. */
static void runner(void) {
    char late[] = "enough";
    plan(4);
    diag("%d", tap_subtest_verdict(subtest_run("late", skipped_late, late)));
    diag("%d", tap_subtest_verdict(subtest_run("all", all_skipped, NONE)));
    diag("%d", tap_subtest_verdict(subtest_run("nested", nested, NONE)));
    diag("%d", tap_subtest_verdict(subtest_run("failed", failed_then_skipped, NONE)));
}

/* is_near_rel: the tolerance scales with the larger magnitude. */
static void relative(void) {
    const double nan = strtod("nan", NONE), inf = strtod("inf", NONE);
    plan(12);
    todo_start("relative");
#line 400 "porting.c"
    is_near_rel(100.0, 100.5, 0.01, "within 1 percent");
    is_near_rel(1e-300, 1.0000001e-300, 1e-6, "tiny numbers");
    is_near_rel(0.0, 0.0, 0.0, "zero is zero");
    is_near_rel(inf, inf, 0.0, "infinities alike");
    is_near_rel(-5, -5, 0);
    is_near_rel(100.0, 102.0, 0.01, "outside 1 percent");
    is_near_rel(100, 101, 0.001f);
    is_near_rel(1e-300, 0.0, 0.5, "nothing is near zero");
    is_near_rel(nan, nan, 1.0, "NaN");
    is_near_rel(1.0, nan, 1.0, "against NaN");
    is_near_rel(inf, 1e308, 1.0, "infinity");
    tap_is_near_rel(2.0f, 1.0f, 0.25, "tap_is_near_rel");
    todo_end();
}

struct program {
    const char *name;
    void (*run)(void);
};
static const struct program c_programs[] = {
    {"verdicts", verdicts},
    {"guards", guards},
    {"addresses", addresses},
    {"runner", runner},
    {"relative", relative},
    {NULL, NULL},
};

#ifdef __cplusplus
extern const struct program cxx_programs[];
#else
static const struct program cxx_programs[] = {{NULL, NULL}};
#endif

int main(int argc, char **argv) {
    const struct program *const tables[] = {c_programs, cxx_programs};
    size_t t;
    const struct program *p;
    for (t = 0; argc > 1 && t < 2; ++t)
        for (p = tables[t]; p->name; ++p)
            if (strcmp(p->name, argv[1]) == 0) {
                p->run();
                return exit_status();
            }
    return 2;
}
