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

struct program {
    const char *name;
    void (*run)(void);
};
static const struct program c_programs[] = {
    {"verdicts", verdicts},
    {"guards", guards},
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
