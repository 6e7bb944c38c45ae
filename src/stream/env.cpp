// SPDX-License-Identifier: MIT
// The TAP_* variables that shape a run. A value that does not parse ends the
// run: a typo must not quietly give a run other than the one asked for.
#include "stream/env.h"

#include "tap/tap.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tap_impl {
namespace {

run_settings g_settings = {-1, 0, -1, nullptr, 0, 0, 0, false};
bool g_read;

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
};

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
    return g_settings;
}

} // namespace tap_impl
