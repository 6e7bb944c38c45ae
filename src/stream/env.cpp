// SPDX-License-Identifier: MIT
// Every environment variable that shapes a run, parsed here and nowhere
// else. A value that does not parse ends the run: a typo must not quietly
// give a run other than the one asked for.
#include "stream/env.h"

#include "tap/tap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tap_impl {
namespace {

run_settings g_settings = {-1, 0, -1, nullptr, 0, 0, 0, false, 10, false, true, nullptr, nullptr, nullptr};
bool g_read;

// Bazel's test protocol: its shard, 0-based, and the files it asks for.
long g_total_shards = -1, g_shard_index = -1;
regex_t g_patterns[2]; // TAP_SUBTEST's, TESTBRIDGE_TEST_ONLY's

// TEST_PREMATURE_EXIT_FILE as created, to be removed at a clean end.
struct made_file {
    const char *path;
    pid_t by;
    dev_t dev;
    ino_t ino;
} g_premature;

// Digits only, no sign, at most `most`.
bool parse_count(const char *text, long most, long *value) {
    if (!*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 9)
        return false;
    *value = strtol(text, nullptr, 10);
    return *value <= most;
}

// Digits with an optional fraction: no sign, no exponent, no "inf".
bool parse_seconds(const char *text, double *value) {
    const size_t whole = strspn(text, "0123456789");
    const char *rest = text + whole;
    if (*rest == '.')
        rest += 1 + strspn(rest + 1, "0123456789");
    if (whole == 0 || *rest || whole > 7)
        return false;
    *value = strtod(text, nullptr);
    return true;
}

bool parse_switch(const char *text, int *value) {
    if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0)
        return false;
    *value = text[0] - '0';
    return true;
}

// "i/n", 1 <= i <= n.
bool parse_shard(const char *text, long *index, long *count) {
    const char *slash = strchr(text, '/');
    if (!slash || slash - text > 9)
        return false;
    char first[10];
    memcpy(first, text, static_cast<size_t>(slash - text));
    first[slash - text] = '\0';
    return parse_count(first, 1000000, index) && parse_count(slash + 1, 1000000, count) && *index >= 1 &&
           *index <= *count;
}

// A pattern that does not compile says why, in its own words.
void compile(const char *name, const char *text, regex_t *pattern) {
    const int status = regcomp(pattern, text, REG_EXTENDED | REG_NOSUB);
    if (status != 0) {
        char error[256];
        regerror(status, pattern, error, sizeof error);
        BAIL_OUT("%s '%s' does not compile: %s", name, text, error);
    }
}

// The variable's value parsed into the settings; false when it does not parse.
typedef bool (*parser)(const char *text);

bool isolate(const char *text) { return parse_switch(text, &g_settings.isolate); }
bool jobs(const char *text) {
    if (!parse_count(text, 256, &g_settings.jobs)) // as job.h's max_jobs
        return false;
    if (g_settings.jobs == 0) {
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        g_settings.jobs = cpus < 1 ? 1 : cpus > 256 ? 256 : cpus;
    }
    return true;
}
bool timeout(const char *text) {
    g_settings.timeout_text = text;
    return parse_seconds(text, &g_settings.timeout);
}
bool shard(const char *text) { return parse_shard(text, &g_settings.shard_index, &g_settings.shard_count); }
bool repeat(const char *text) { return parse_count(text, 1000000, &g_settings.repeat) && g_settings.repeat > 0; }
bool list(const char *text) {
    int on = 0;
    const bool parsed = parse_switch(text, &on);
    g_settings.list = on == 1;
    return parsed;
}
bool subtest(const char *text) {
    compile("TAP_SUBTEST", text, &g_patterns[0]);
    g_settings.select_name = "TAP_SUBTEST", g_settings.select_text = text, g_settings.select = &g_patterns[0];
    return true;
}
bool death_timeout(const char *text) {
    return parse_seconds(text, &g_settings.death_timeout) && g_settings.death_timeout > 0;
}
bool crash(const char *text) {
    g_settings.crash_fails = strcmp(text, "fail") == 0;
    return g_settings.crash_fails || strcmp(text, "bail") == 0;
}
bool crash_report(const char *text) {
    int on = 1;
    const bool parsed = parse_switch(text, &on);
    g_settings.crash_report = on == 1;
    return parsed;
}
bool total_shards(const char *text) { return parse_count(text, 1000000, &g_total_shards) && g_total_shards > 0; }
bool shard_index(const char *text) { return parse_count(text, 999999, &g_shard_index); }
bool test_only(const char *text) {
    compile("TESTBRIDGE_TEST_ONLY", text, &g_patterns[1]);
    if (g_settings.select) // TAP_SUBTEST's, read before, wins
        return true;
    g_settings.select_name = "TESTBRIDGE_TEST_ONLY", g_settings.select_text = text;
    g_settings.select = &g_patterns[1];
    return true;
}

struct variable {
    const char *name;
    parser parse;
    const char *is_not; // what the value should have been
};

const variable variables[] = {
    {"TAP_ISOLATE", isolate, "0 or 1"},
    {"TAP_JOBS", jobs, "a number of jobs"},
    {"TAP_TIMEOUT", timeout, "a number of seconds"},
    {"TAP_SHARD", shard, "a shard i/n with 1 <= i <= n"},
    {"TAP_REPEAT", repeat, "a number of runs"},
    {"TAP_LIST", list, "0 or 1"},
    {"TAP_SUBTEST", subtest, ""},
    {"TAP_DEATH_TIMEOUT", death_timeout, "a number of seconds above 0"},
    {"TAP_CRASH", crash, "fail or bail"},
    {"TAP_CRASH_REPORT", crash_report, "0 or 1"},
    {"TEST_TOTAL_SHARDS", total_shards, "a number of shards"},
    {"TEST_SHARD_INDEX", shard_index, "a shard index from 0"},
    {"TESTBRIDGE_TEST_ONLY", test_only, ""},
};

// Created as a plain file, through no special file: the path is the
// harness's to give, and a FIFO or a device is no place for a mark.
void create(const char *name, const char *path, struct stat *made) {
    const int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        BAIL_OUT("%s '%s' cannot be created: %s", name, path, strerror(errno));
    const bool plain = fstat(fd, made) == 0 && S_ISREG(made->st_mode);
    close(fd);
    if (!plain)
        BAIL_OUT("%s '%s' is not a regular file", name, path);
}

// Bazel's shard, when TAP_SHARD does not give one: told back through the
// status file that the program honours it.
void take_bazel_shard() {
    if ((g_total_shards < 0) != (g_shard_index < 0))
        BAIL_OUT("%s is set without %s", g_total_shards < 0 ? "TEST_SHARD_INDEX" : "TEST_TOTAL_SHARDS",
                 g_total_shards < 0 ? "TEST_TOTAL_SHARDS" : "TEST_SHARD_INDEX");
    if (g_total_shards < 0)
        return;
    if (g_shard_index >= g_total_shards)
        BAIL_OUT("TEST_SHARD_INDEX '%ld' is not below TEST_TOTAL_SHARDS '%ld'", g_shard_index, g_total_shards);
    if (g_settings.shard_count > 0)
        return;
    g_settings.shard_index = g_shard_index + 1;
    g_settings.shard_count = g_total_shards;
    const char *status = getenv("TEST_SHARD_STATUS_FILE");
    struct stat made;
    if (status)
        create("TEST_SHARD_STATUS_FILE", status, &made);
}

void check_together() {
    if (g_settings.repeat > 1 && g_settings.isolate == 0)
        BAIL_OUT("TAP_REPEAT '%s' repeats isolated subtests, and TAP_ISOLATE is 0", getenv("TAP_REPEAT"));
    take_bazel_shard();
    const char *premature = getenv("TEST_PREMATURE_EXIT_FILE");
    struct stat made;
    if (!premature)
        return;
    create("TEST_PREMATURE_EXIT_FILE", premature, &made);
    g_premature = {premature, getpid(), made.st_dev, made.st_ino};
}

} // namespace

const run_settings &settings() {
    if (g_read)
        return g_settings;
    g_read = true;
    for (const variable &v : variables) {
        const char *text = getenv(v.name);
        if (text && !v.parse(text))
            BAIL_OUT("%s '%s' is not %s", v.name, text, v.is_not);
    }
    check_together();
    return g_settings;
}

// Only the file this process made: a child ending, or a file put there
// since by someone else, leaves it.
void settings_end_cleanly() {
    struct stat now;
    if (!g_premature.path || g_premature.by != getpid() || stat(g_premature.path, &now) != 0)
        return;
    if (now.st_dev == g_premature.dev && now.st_ino == g_premature.ino)
        unlink(g_premature.path);
    g_premature.path = nullptr;
}

} // namespace tap_impl
