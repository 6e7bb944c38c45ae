/* SPDX-License-Identifier: MIT
 * Test programs for isolated subtests: each top-level subtest in a child
 * process, whatever ends it. */
#include "programs.h"

#include "tap/tap.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

/* A store through a null pointer: a SIGSEGV, also under UBSan. */
NO_SANITIZE static void null_store(void) { *g_null = 1; }

static void hang(void) {
    for (;;)
        pause();
}

/* The README's example: four subtests, the 2nd crashes, the 3rd hangs. */
static void isolated_example(void) {
    plan(4);
    if (subtest_start("first")) {
        ok(1, "one");
        subtest_end();
    }
    if (subtest_start("crashes")) {
        ok(1, "before");
        null_store();
        subtest_end();
    }
    if (subtest_start("hangs")) {
        hang();
        subtest_end();
    }
    if (subtest_start("last")) {
        ok(1, "still runs");
        subtest_end();
    }
    exit(exit_status());
}

/* The ending under test, named by the first argument after the program's. */
static const char *g_ending;

static void end_body(void) {
    const char *e = g_ending;
    if (strcmp(e, "segv") == 0)
        null_store();
    else if (strcmp(e, "abort") == 0)
        abort();
    else if (strcmp(e, "exit3") == 0)
        exit(3);
    else if (strcmp(e, "exit0") == 0)
        exit(0);
    else if (strcmp(e, "_exit5") == 0)
        _exit(5);
    else if (strcmp(e, "bail") == 0)
        BAIL_OUT("no database");
    else if (strcmp(e, "skip_all") == 0)
        skip_all("no network");
    else if (strcmp(e, "hang") == 0)
        hang();
    else if (strcmp(e, "fail") == 0)
        ok(0, "fails");
    else if (strcmp(e, "partial") == 0) {
        fputs("half a line", stdout);
        fflush(stdout);
        null_store();
    } else if (strcmp(e, "planned") == 0) {
        plan(3);
        ok(1, "planned one");
        exit(0);
    }
}

/* plan(4): a passing subtest, the one that ends as asked, a point, a passing one. */
static void ends(const char *ending) {
    g_ending = ending;
    plan(4);
    if (subtest_start("before")) {
        ok(1, "fine");
        subtest_end();
    }
    if (subtest_start("ends by %s", ending)) {
        ok(1, "first");
        fputs("# to stderr\n", stderr);
        end_body();
        ok(1, "last");
        subtest_end();
    }
    ok(1, "between");
    if (subtest_start("after")) {
        ok(1, "runs");
        subtest_end();
    }
    exit(exit_status());
}

static void ends_segv(void) { ends("segv"); }
static void ends_abort(void) { ends("abort"); }
static void ends_exit3(void) { ends("exit3"); }
static void ends_exit0(void) { ends("exit0"); }
static void ends_underscore_exit(void) { ends("_exit5"); }
static void ends_bail(void) { ends("bail"); }
static void ends_skip_all(void) { ends("skip_all"); }
static void ends_hang(void) { ends("hang"); }
static void ends_fail(void) { ends("fail"); }
static void ends_partial(void) { ends("partial"); }
static void ends_planned(void) { ends("planned"); }

/* The ending under test comes `deep` levels down: the isolated subtest's
 * body is level 1, with a skipped subtest in it; level 2 plans first and
 * has a failure. */
static void nest_body(int level, int deep) {
    if (level == 2) {
        plan(4);
        ok(0, "fails");
    }
    ok(1, "at %d", level);
    if (level == deep) {
        end_body();
        return;
    }
    if (level == 1 && subtest_start("skipped"))
        subtest_skip("no disk");
    if (subtest_start("level %d", level + 1)) {
        nest_body(level + 1, deep);
        subtest_end();
    }
}

static void nested(const char *ending, int deep) {
    g_ending = ending;
    if (subtest_start("ends %d deep by %s", deep, ending)) {
        nest_body(1, deep);
        subtest_end();
    }
    ok(1, "goes on");
    exit(exit_status());
}

static void nested2_abort(void) { nested("abort", 2); }
static void nested3_segv(void) { nested("segv", 3); }
static void nested2_exit3(void) { nested("exit3", 2); }
static void nested2_hang(void) { nested("hang", 2); }

/* What the body changes in memory stays in the child. */
static int g_counter;
static void memory_stays(void) {
    if (subtest_start("changes")) {
        g_counter = 5;
        ok(g_counter == 5, "changed here");
        subtest_end();
    }
    ok(g_counter == 0, "not in the parent");
    exit(exit_status());
}

/* Isolation asked for by the program, and a nested subtest in the child. */
static void asked(void) {
    tap_isolate(1);
    if (subtest_start("outer")) {
        if (subtest_start("inner")) {
            ok(1, "deep");
            null_store();
            subtest_end();
        }
        subtest_end();
    }
    ok(1, "goes on");
    exit(exit_status());
}

static void *sleeper(void *arg) {
    hang();
    return arg;
}

/* Two threads hang: the report has the stack of each. */
static void hang_two_threads(void) {
    if (subtest_start("hangs twice")) {
        pthread_t thread;
        ok(pthread_create(&thread, NULL, sleeper, NULL) == 0, "thread started");
        hang();
        subtest_end();
    }
    exit(exit_status());
}

/* Fails in its 7th and 9th runs, crashes in its 12th: the runs count in
 * memory every child shares. */
static void flaky(void) {
    volatile int *runs = (volatile int *)mmap(NULL, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if ((void *)runs == MAP_FAILED)
        exit(3);
    plan(1);
    if (subtest_start("flaky")) {
        const int run = ++*runs;
        diag("run %d", run);
        ok(run != 7 && run != 9, "works");
        if (run == 12)
            raise(SIGSEGV);
        subtest_end();
    }
    diag("%d runs", *runs);
    exit(exit_status());
}

/* Under TAP_REPEAT: every run takes a while, and run END_ON aborts or
 * hangs (END_HOW): each run is judged by its own child. */
static void repeated_end(void) {
    volatile int *runs = (volatile int *)mmap(NULL, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const int end_on = getenv("END_ON") ? atoi(getenv("END_ON")) : 0;
    const char *how = getenv("END_HOW") ? getenv("END_HOW") : "";
    if ((void *)runs == MAP_FAILED)
        exit(3);
    plan(1);
    if (subtest_start("slow")) {
        const int run = ++*runs;
        diag("run %d", run);
        ok(1, "a");
        usleep(100000);
        if (run == end_on && strcmp(how, "abort") == 0)
            abort();
        if (run == end_on && strcmp(how, "hang") == 0)
            hang();
        ok(1, "b");
        subtest_end();
    }
    diag("%d runs", *runs);
    exit(exit_status());
}

/* Subtests that take a random while each, with points, stderr lines and a
 * failure, a crash and points of the parent's between them. */
static void random_delays(void) {
    int k;
    plan(8);
    for (k = 1; k <= 6; ++k) {
        if (subtest_start("part %d", k)) {
            srand((unsigned)getpid());
            usleep((useconds_t)(rand() % 20000));
            ok(1, "first of %d", k);
            fprintf(stderr, "# stderr of %d\n", k);
            usleep((useconds_t)(rand() % 20000));
            ok(k != 3, "second of %d", k);
            if (k == 5)
                raise(SIGSEGV);
            subtest_end();
        }
        if (k == 2 || k == 4)
            ok(1, "between, after %d", k);
    }
    exit(exit_status());
}

/* Eight subtests that burn a quarter of a second of CPU each. */
static void burn8(void) {
    int k;
    for (k = 1; k <= 8; ++k) {
        if (subtest_start("burns %d", k)) {
            const clock_t until = clock() + CLOCKS_PER_SEC / 4;
            volatile unsigned long spins = 0;
            while (clock() < until)
                ++spins;
            ok(spins > 0, "burned");
            subtest_end();
        }
    }
    exit(exit_status());
}

/* One subtest of one point, many times: the cost of isolation. */
static void many_small(void) {
    const char *count = getenv("SUBTESTS");
    const char *pause_ms = getenv("PAUSE_MS"); /* so that many run at once */
    int k, n = count ? atoi(count) : 1000;
    for (k = 0; k < n; ++k) {
        if (subtest_start("small")) {
            if (pause_ms)
                usleep((useconds_t)atoi(pause_ms) * 1000);
            ok(1, "one");
            subtest_end();
        }
    }
    exit(exit_status());
}

/* In a build with a sanitizer: its end costs the subtest only. */
static void isolated_overflow(void) {
    tap_isolate(1);
    if (subtest_start("overflows")) {
        char *volatile block = (char *)malloc(8);
        volatile int past = 8;
        ok(1, "before");
        block[past] = 1;
        free(block);
        subtest_end();
    }
    if (subtest_start("after")) {
        ok(1, "runs");
        subtest_end();
    }
    exit(exit_status());
}

/* The program's own lines, left in stdout's buffer when each child is
 * forked: the parent writes each once, in its place, whatever a child does. */
static void own_lines(void) {
    printf("# own line 1\n");
    if (subtest_start("crashes")) {
        ok(1, "before");
        printf("    # own line in the child\n");
        null_store();
        subtest_end();
    }
    printf("# own line 2\n");
    if (subtest_start("fine")) {
        ok(1, "one");
        subtest_end();
    }
    printf("# own line 3\n");
    exit(exit_status());
}

/* A subtest that takes a while after its first point: the point reaches
 * the reader long before the child ends. */
static void slow_child(void) {
    plan(1);
    if (subtest_start("slow")) {
        ok(1, "first");
        sleep(3);
        ok(2, "second");
        subtest_end();
    }
    exit(exit_status());
}

/* Isolated subtests without end (or COUNT of them), for a reader that
 * takes nothing: the pipe fills while the parent passes the blocks on, or
 * while the end of the run writes what the buffer holds. */
static void isolated_forever(void) {
    const int points = getenv("POINTS") ? atoi(getenv("POINTS")) : 20;
    const int count = getenv("COUNT") ? atoi(getenv("COUNT")) : -1; /* then the run ends */
    static char buffer[1 << 20];
    int i, k;
    if (getenv("BUFSZ")) /* a buffer of the program's own, larger than a pipe takes at once */
        setvbuf(stdout, buffer, _IOFBF, (size_t)atoi(getenv("BUFSZ")));
    tap_isolate(1);
    printf("# forever\n"); /* stdout's buffer is made */
    for (k = 0; k != count; ++k) {
        if (subtest_start("forever")) {
            for (i = 0; i < points; ++i)
                ok(1, "a point with a line long enough to fill a pipe soon");
            subtest_end();
        }
    }
    exit(exit_status());
}

/* SIGCHLD ignored, or taken by a handler of the program's that reaps any
 * child (SIGCHLD_BY): the subtests' children are still judged by how they
 * ended, and afterwards the program's own child is reaped as it asked
 * (while parallel subtests may still run, SIGCHLD is at its default). */
static volatile sig_atomic_t g_reaped;

static void reap_any(int signal_number) {
    (void)signal_number;
    while (waitpid(-1, NULL, WNOHANG) > 0)
        g_reaped = 1;
}

static void sigchld_taken(void) {
    const int ignored = strcmp(getenv("SIGCHLD_BY"), "ignore") == 0;
    const int own_child = getenv("NO_OWN_CHILD") == NULL; /* parallel: its children may still run */
    const char *names[] = {"passes", "crashes", "passes too"};
    pid_t own;
    int k;
    signal(SIGCHLD, ignored ? SIG_IGN : reap_any);
    plan(3 + own_child);
    for (k = 0; k < 3; ++k) {
        if (subtest_start("%s", names[k])) {
            ok(1, "one");
            if (k == 1)
                null_store();
            subtest_end();
        }
    }
    if (!own_child)
        exit(exit_status());
    own = fork();
    if (own == 0)
        _exit(0);
    if (ignored) {
        ok(waitpid(own, NULL, 0) < 0 && errno == ECHILD, "own child reaped by the system");
    } else {
        const long long deadline = monotonic_ms() + 2000;
        while (!g_reaped && monotonic_ms() < deadline)
            usleep(1000);
        ok(g_reaped, "own child reaped by the program's handler");
    }
    exit(exit_status());
}

/* A run stopped while subtests run: STOP_BY names who stops it ("parent"
 * stops itself for the test to send STOP_SIGNAL, a crash when that is 11;
 * "waits" or "later", a subtest's child, sends it to the parent). The
 * children write their process ids to STOP_PIDS. */
static int g_sync[2];

static void note_pid(void) {
    FILE *f = fopen(getenv("STOP_PIDS"), "a");
    if (!f)
        abort();
    fprintf(f, "%d\n", (int)getpid());
    fclose(f);
}

static void stopped_run(void) {
    const char *by = getenv("STOP_BY");
    const int sig = atoi(getenv("STOP_SIGNAL"));
    char c;
    plan(4);
    if (pipe(g_sync) != 0)
        abort();
    if (subtest_start("done")) {
        ok(1, "fine");
        subtest_end();
    }
    if (subtest_start("waits")) {
        note_pid();
        ok(1, "started");
        fputs("    # half a line", stdout);
        fflush(stdout);
        if (write(g_sync[1], "w", 1) != 1)
            abort();
        if (strcmp(by, "waits") == 0)
            kill(getppid(), sig);
        hang();
        subtest_end();
    }
    if (subtest_start("later")) {
        note_pid();
        ok(1, "held");
        if (strcmp(by, "later") != 0) {
            if (write(g_sync[1], "l", 1) != 1)
                abort();
        } else if (read(g_sync[0], &c, 1) == 1) { /* the second has written its line */
            kill(getppid(), sig);
        }
        hang();
        subtest_end();
    }
    ok(1, "between");
    if (strcmp(by, "parent") == 0 && read(g_sync[0], &c, 1) == 1 && read(g_sync[0], &c, 1) == 1) {
        if (sig == SIGSEGV)
            null_store();
        raise(SIGSTOP);
    }
    exit(exit_status());
}

const struct program isolate_programs[] = {
    {"stopped_run", stopped_run},
    {"own_lines", own_lines},
    {"sigchld_taken", sigchld_taken},
    {"isolated_forever", isolated_forever},
    {"slow_child", slow_child},
    {"isolated_overflow", isolated_overflow},
    {"random_delays", random_delays},
    {"burn8", burn8},
    {"many_small", many_small},
    {"flaky", flaky},
    {"repeated_end", repeated_end},
    {"hang_two_threads", hang_two_threads},
    {"isolated_example", isolated_example},
    {"ends_segv", ends_segv},
    {"ends_abort", ends_abort},
    {"ends_exit3", ends_exit3},
    {"ends_exit0", ends_exit0},
    {"ends__exit", ends_underscore_exit},
    {"ends_bail", ends_bail},
    {"ends_skip_all", ends_skip_all},
    {"ends_hang", ends_hang},
    {"ends_fail", ends_fail},
    {"ends_partial", ends_partial},
    {"ends_planned", ends_planned},
    {"memory_stays", memory_stays},
    {"asked", asked},
    {"nested2_abort", nested2_abort},
    {"nested3_segv", nested3_segv},
    {"nested2_exit3", nested2_exit3},
    {"nested2_hang", nested2_hang},
    {NULL, NULL},
};
