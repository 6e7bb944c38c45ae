// SPDX-License-Identifier: MIT
// Subtests: a group of points written as a run of its own, indented under
// "# Subtest: NAME", and counted in the enclosing level as one point.
#include "tap/tap.h"

#include "stream/results.h"
#include "structure/isolate.h"
#include "structure/select.h"

#include <pthread.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdlib>

namespace tap_impl {
namespace {

// An open subtest: what the level around it had counted when it opened.
struct level {
    test_state outer;
    char *name;    // never NULL; empty for a subtest without one
    jmp_buf *body; // the callable form's way back for skip_all
    void (*unwind)(void); // or, from a C++ body built with exceptions, its throw
    pthread_t thread;
    pid_t opener; // numbers and judges its points, and alone closes it
};

level *g_levels;
size_t g_open, g_room;

char *g_spaces;

// Where skip_all jumps back to in the callable form, or what throws there.
jmp_buf *g_jump;
void (*g_unwind)(void);
// How the body in this thread that unwound ended: 1 skipped, 2 failed.
__thread int t_left;
// What an exception that left a callable body said, for its point.
__thread char *t_threw;

// The indentation of 32 levels is the tail of a constant: an isolated
// subtest's child, at level 1, writes no memory of the parent's for it.
constexpr char g_few_spaces[] = "                                                                "
                                "                                                                ";

void set_depth(size_t count) {
    const size_t len = 4 * count;
    if (len < sizeof g_few_spaces) {
        g_indent = g_few_spaces + sizeof g_few_spaces - 1 - len;
        g_indent_len = len;
        return;
    }
    char *spaces = static_cast<char *>(realloc(g_spaces, len + 1));
    if (!spaces)
        BAIL_OUT("no memory for a subtest");
    else
        memset(spaces, ' ', len), spaces[len] = '\0';
    g_spaces = spaces;
    g_indent = spaces;
    g_indent_len = len;
}

void result(bool passed, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_result(passed, fmt, &ap);
    va_end(ap);
}

// A subtest that did not run: a skipped point of the level around it.
void skipped_point(const char *name, const char *reason) {
    arm_once();
    line l;
    put(l, "ok ", 3);
    put_int(l, ++g_test.emitted);
    if (*name) {
        put(l, " - ", 3);
        put_text(l, name);
    }
    put(l, " # skip ", 8);
    put_text(l, reason);
    finish(l);
}

char *copy_of(const char *text) {
    char *copy = strdup(text ? text : "");
    if (!copy)
        BAIL_OUT("no memory for a subtest");
    return copy;
}

enum opened { not_selected, opened_here, ran_isolated };

// Takes over `name`. Nothing opens here when the subtest is not selected, or
// when it ran in a child process of its own.
opened open_level(char *name, jmp_buf *body, void (*unwind)(void)) {
    arm_once();
    const char *skipped = g_open == 0 ? top_level_skip(selected(name)) : nullptr; // [select]
    if (skipped) {
        skipped_point(name, skipped);
        free(name);
        return not_selected;
    }
    // Made before an isolated subtest's fork, so that its child does not
    // have to: each page a child writes is a copy of the parent's.
    if (g_open == g_room) {
        const size_t room = g_room ? 2 * g_room : 8;
        auto *levels = static_cast<level *>(realloc(g_levels, room * sizeof(level)));
        if (!levels)
            BAIL_OUT("no memory for a subtest");
        g_levels = levels;
        g_room = room;
    }
    if (g_open == 0 && isolate_subtest(name)) { // [isolate]
        free(name);
        return ran_isolated;
    }
    line l;
    put(l, "# Subtest", 9);
    if (*name) {
        put(l, ": ", 2);
        put_text(l, name);
    }
    finish(l);
    g_levels[g_open++] = level{g_test, name, body, unwind, pthread_self(), getpid()};
    g_test = test_state{};
    g_test.id = new_level_id();
    open_slot(g_test); // a new level: no points yet for any process
    set_depth(g_open);
    return opened_here;
}

// The innermost level goes; the one around it is current again.
level pop_level() {
    const level closed = g_levels[--g_open];
    close_slot(g_test); // a point for it from now on comes late
    g_test = closed.outer;
    set_depth(g_open);
    sync_level(); // other processes may have written at this level meanwhile
    return closed;
}

// Closes the innermost subtest as exit_status closes a run, then writes its
// point in the level around it. True when it passed.
bool close_level() {
    if (g_test.planned == 0 && g_test.emitted > 0) {
        g_test.planned = g_test.emitted;
        line l;
        put(l, "1..", 3);
        put_int(l, g_test.planned);
        finish(l);
    }
    bool passed = false;
    char closing[closing_size];
    if (closing_text(closing, g_test.planned, g_test.emitted, g_test.failures))
        diag("%s", closing);
    else if (g_test.emitted == 0)
        diag("No tests run!");
    else
        passed = true;
    const level closed = pop_level();
    result(passed, *closed.name ? "%s" : nullptr, closed.name);
    if (g_open == 0)
        end_isolated_child(passed); // [isolate] the child's block is whole; it ends here
    free(closed.name);
    return passed;
}

// What skip_all and subtest_skip do with the innermost subtest.
enum class skipped { none, closed, jump, left };

// Closes the innermost subtest as skipped: one with a failure written
// before stays failed. Under a guard.
skipped skip_level(const char *fmt, va_list *ap, bool from_skip_all, int &passed) {
    passed = 0;
    if (from_skip_all && g_open == 0 && owns_level())
        return skipped::none; // the run itself: skip_all writes its plan
    char *reason = nullptr;
    if (!fmt || vasprintf(&reason, fmt, *ap) < 0)
        reason = nullptr;
    const char *why = reason ? reason : "";
    skipped what = skipped::none;
    if (!owns_level() && (from_skip_all || g_open > 0)) {
        // A child skips its own part: the level stays its opener's.
        if (from_skip_all) {
            line l;
            put(l, "# skip_all in process ", 22);
            put_int(l, getpid());
            put(l, ": ", 2);
            put_text(l, why);
            finish(l);
            what = skipped::left;
        } else {
            misuse("subtest_skip() in process %d: subtest '%s' was opened by process %d, which closes it",
                   static_cast<int>(getpid()), level_name(), static_cast<int>(g_levels[g_open - 1].opener));
        }
    } else if (g_open > 0) {
        line l;
        put(l, "1..0 # skip ", 12);
        put_text(l, why);
        finish(l);
        const bool failed = g_test.failures > 0;
        const level closed = pop_level();
        if (failed)
            result(false, *closed.name ? "%s" : nullptr, closed.name);
        else
            skipped_point(closed.name, why);
        passed = !failed;
        if (g_open == 0)
            end_isolated_child(passed); // [isolate] the child's block is whole; it ends here
        free(closed.name);
        what = closed.body && pthread_equal(closed.thread, pthread_self()) ? skipped::jump : skipped::closed;
        if (what == skipped::jump)
            g_jump = closed.body, g_unwind = closed.unwind;
    } else if (!from_skip_all) {
        misuse("subtest_skip() with no subtest open");
    }
    free(reason);
    return what;
}

// Ends the callable body: a throw the header's frames catch, so that the
// body's destructors run, where the body was built with exceptions; else a
// jump past it. Not under the guard.
[[noreturn]] void leave_body(int passed) {
    if (g_unwind) {
        t_left = passed ? 1 : 2;
        g_unwind(); // throws through this library's frames, which have nothing to clean
    }
    longjmp(*g_jump, passed ? 1 : 2);
}

} // namespace

void skip_subtest(const char *fmt, va_list *ap) {
    int passed;
    skipped what;
    {
        guard g;
        what = skip_level(fmt, ap, true, passed);
    }
    if (what == skipped::none)
        return; // the run itself: skip_all writes its plan
    if (what == skipped::jump)
        leave_body(passed);
    // The start/end form has no way back into the program: the run ends
    // here, as a return from main with exit_status would end it. So does a
    // child's part.
    exit(exit_status());
}

test_state &level_state(size_t d) { return d < g_open ? g_levels[d].outer : g_test; }

void close_subtests() {
    while (g_open > 0 && g_levels[g_open - 1].opener == getpid())
        close_level();
}

size_t open_levels() { return g_open; }

const char *level_name() { return g_open > 0 ? g_levels[g_open - 1].name : ""; }

bool owns_level() { return g_open == 0 ? owns_run() : g_levels[g_open - 1].opener == getpid(); }

const char *subtest_name(size_t d) { return d >= 1 && d <= g_open ? g_levels[d - 1].name : ""; }

} // namespace tap_impl

using namespace tap_impl;

extern "C" {

int tap_subtest_start(const char *fmt, ...) {
    char *name = nullptr;
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        if (vasprintf(&name, fmt, ap) < 0)
            name = nullptr;
        va_end(ap);
    }
    if (!name)
        name = copy_of("");
    guard g;
    return open_level(name, nullptr, nullptr) == opened_here;
}

int tap_subtest_end(void) {
    guard g;
    if (g_open == 0) {
        misuse("subtest_end() with no subtest open");
        return 0;
    }
    if (!owns_level()) {
        misuse("subtest_end() in process %d: subtest '%s' was opened by process %d, which closes it",
               static_cast<int>(getpid()), level_name(), static_cast<int>(g_levels[g_open - 1].opener));
        return 0;
    }
    return close_level();
}

int tap_subtest_skip(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int passed;
    skipped what;
    {
        guard g;
        what = skip_level(fmt, &ap, false, passed);
    }
    va_end(ap);
    if (what == skipped::jump)
        leave_body(passed);
    return passed;
}

void tap_subtest_threw(const char *type, const char *what) {
    free(t_threw);
    if (asprintf(&t_threw, what ? "threw %s: %s" : "threw %s", type ? type : "an exception", what) < 0)
        t_threw = nullptr;
}

int tap_subtest_run(const char *name, void (*body)(void *), void *context) {
    return tap_subtest_run_unwinding(name, body, context, nullptr);
}

int tap_subtest_run_unwinding(const char *name, void (*body)(void *), void *context, void (*unwind)(void)) {
    jmp_buf back;
    const int jumped = setjmp(back);
    if (jumped != 0)
        return jumped == 1; // skip_all in the body: the subtest is closed as skipped
    size_t mine;
    {
        guard g;
        const opened how = open_level(copy_of(name), &back, unwind);
        if (how != opened_here)
            return how == ran_isolated ? isolated_verdict() : 1;
        mine = g_open;
    }
    const int outer_left = t_left;
    t_left = 0;
    body(context);
    const int left = t_left;
    t_left = outer_left;
    if (left)
        return left == 1; // the body was thrown out of, its subtest closed as skipped
    guard g;
    // Subtests the body left open close with it.
    while (g_open > mine)
        close_level();
    if (t_threw && g_open == mine) { // an exception left the body: a failing point of its own
        result(false, "%s", t_threw);
        free(t_threw);
        t_threw = nullptr;
    }
    return g_open == mine && close_level();
}

} // extern "C"

TAP_OLD_NAME(subtest_start);
TAP_OLD_NAME(subtest_end);
