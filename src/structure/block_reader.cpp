// SPDX-License-Identifier: MIT
// An isolated subtest's block read line by line as a harness reads it: how
// deep it is, what each open level planned, wrote and failed, and whether
// its point came, for the parent to finish a block its child could not.
#include "structure/job.h"

#include "stream/results.h"
#include "tap/tap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tap_impl {
namespace {

bool starts(const char *s, size_t n, const char *prefix) {
    const size_t k = strlen(prefix);
    return n >= k && memcmp(s, prefix, k) == 0;
}

// " # todo" anywhere after the number, in any case, as harnesses read it.
bool has_todo(const char *s, size_t n) {
    for (size_t i = 0; i + 6 <= n; ++i)
        if (s[i] == '#' && strncasecmp(s + i + 1, " todo", 5) == 0 && (i + 6 == n || s[i + 6] == ' '))
            return true;
    return false;
}

} // namespace

block_level &level_at(block_reader &b, size_t d) {
    if (d >= b.room && heapless()) { // read, but not kept: the signal path has no heap
        static block_level scratch;
        return scratch = block_level{};
    }
    if (d >= b.room) {
        const size_t room = std::max(2 * b.room, d + 4);
        auto *grown = static_cast<block_level *>(realloc(b.levels, room * sizeof(block_level)));
        if (!grown)
            BAIL_OUT("no memory for a subtest's output");
        b.levels = grown;
        for (; b.room < room; ++b.room)
            b.levels[b.room] = block_level{};
    }
    return b.levels[d];
}

namespace {

// "# Subtest: NAME" at level d: level d + 1 opens, its name kept for the
// point that closes it should the child end first.
void open_nested(block_reader &b, size_t d, const char *s, size_t n) {
    block_level &inner = level_at(b, d + 1);
    b.depth = d + 1;
    if (heapless()) { // a name the signal path has no room for: the point that closes it has none
        inner = block_level{}; // the old name is left to the run's end
        return;
    }
    free(inner.name);
    const size_t k = n > 11 ? n - 11 : 0;
    inner = block_level{};
    inner.name = static_cast<char *>(malloc(k + 1));
    if (!inner.name)
        BAIL_OUT("no memory for a subtest's output");
    memcpy(inner.name, s + n - k, k);
    inner.name[k] = '\0';
    b.depth = d + 1;
}

void read_line(block_reader &b) {
    const char *s = b.line;
    size_t n = b.len;
    // Four spaces a level: the subtest's own is 0, one open inside it 1.
    size_t spaces = 0;
    while (spaces < n && s[spaces] == ' ')
        ++spaces;
    if (spaces == 0 || spaces % 4 != 0 || spaces / 4 - 1 > b.depth)
        return;
    const size_t d = spaces / 4 - 1;
    s += spaces, n -= spaces;
    if ((n == 9 && starts(s, n, "# Subtest")) || starts(s, n, "# Subtest: "))
        return open_nested(b, d, s, n);
    block_level &level = level_at(b, d);
    if (starts(s, n, "1.."))
        level.planned = strtoll(s + 3, nullptr, 10);
    const bool failed = starts(s, n, "not ok ");
    if (failed || starts(s, n, "ok ")) {
        b.depth = d; // a point here closes whatever was open inside
        level.emitted = strtoll(s + (failed ? 7 : 3), nullptr, 10);
        if (failed && !has_todo(s, n))
            ++level.failures;
    }
}

} // namespace

void feed(block_reader &b, const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            read_line(b);
            b.len = 0;
            continue;
        }
        if (b.len == b.cap) {
            const size_t cap = b.cap ? 2 * b.cap : 256;
            char *grown = heapless() ? nullptr : static_cast<char *>(realloc(b.line, cap));
            if (!grown)
                continue; // the line's tail is not needed to read it
            b.line = grown, b.cap = cap;
        }
        b.line[b.len++] = s[i];
    }
    b.mid_line = b.len > 0;
}

void reserve_line(block_reader &b) {
    if (b.cap > 0)
        return;
    b.line = static_cast<char *>(malloc(256));
    b.cap = b.line ? 256 : 0;
}

void forget_block(block_reader &b) {
    for (size_t d = 0; d < b.room; ++d)
        free(b.levels[d].name);
    free(b.levels);
    free(b.line);
    b = block_reader{};
}

} // namespace tap_impl
