// SPDX-License-Identifier: MIT
// Random test runs, each compared byte for byte with a small model of the
// rules written here independently of the library.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A tiny generator with a fixed sequence for a seed, on every platform.
struct rng {
    uint64_t state;
    unsigned below(unsigned n) {
        // Unsigned overflow wraps, which is what keeps the sequence the same everywhere. The
        // result comes from the high bits, as the low bits of such a generator repeat quickly; n
        // must not be 0.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(state >> 33) % n;
    }
    // Both ends are included: between(-2, 6) takes below(9), 0 to 8, and shifts it to -2 to 6.
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<unsigned>(hi - lo + 1))); }
};

const char *const words[] = {"",         "a",    "two words",  "has # sign", "100%% sure",
                             "x=1, y=2", "a\nb", "ends\n",     "cr\rlf\r\nx\n\n", "\nfirst empty"};

// What a text is once formatted: only "%%" needs care in these words.
std::string formatted(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Steps over the second sign of a pair, so "100%% sure" becomes "100% sure". A lone sign
        // would lose the character after it, so the words must double theirs.
        if (text[i] == '%')
            ++i;
    }
    return out;
}

// A text's first line goes on the line it belongs to; each further line of
// it becomes a comment line, and a single break at its end only ends it.
size_t first_break(const std::string &t) { return t.find_first_of("\r\n"); }
std::string first_line(const std::string &t) { return t.substr(0, first_break(t)); }
// For "cr\rlf\r\nx\n\n" the first line is "cr" and the rest "lf\r\nx\n\n". One final break is
// dropped, which leaves "# lf", "# x" and an empty "# " line.
std::string comment_lines(const std::string &t) {
    size_t at = first_break(t);
    if (at == std::string::npos)
        return "";
    // A "\r\n" pair is one break; taken as two it would add an empty comment line.
    std::string rest = t.substr(at + (t.compare(at, 2, "\r\n") == 0 ? 2 : 1));
    if (rest.empty())
        return "";
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\r\n") == 0)
        rest.resize(rest.size() - 2);
    else if (rest.back() == '\n' || rest.back() == '\r')
        rest.pop_back();
    std::string out;
    for (;;) {
        at = first_break(rest);
        out += "# " + rest.substr(0, at) + "\n";
        if (at == std::string::npos)
            return out;
        rest = rest.substr(at + (rest.compare(at, 2, "\r\n") == 0 ? 2 : 1));
    }
}

// Holds what a run has written and counted so far. A planned of 0 means no plan yet, and status
// stays 0 unless an ending operation sets it.
struct model {
    int planned = 0, emitted = 0, failures = 0;
    std::string todo, out;
    int status = 0;

    void apply(char op, int n, const std::string *text) {
        const std::string t = text ? formatted(*text) : "";
        switch (op) {
        case 'p':
            // A count of 0 or less writes no line but still replaces the earlier plan, so after a
            // plan of -2 the end reports a mismatch.
            planned = n;
            if (n > 0)
                out += "1.." + std::to_string(n) + "\n";
            break;
        case 'o':
            if (!n && todo.empty())
                ++failures;
            out += std::string(n ? "" : "not ") + "ok " + std::to_string(++emitted);
            out += t.empty() ? "" : " - " + first_line(t);
            out += todo.empty() ? "\n" : " # todo " + first_line(todo) + "\n";
            out += comment_lines(t) + comment_lines(todo);
            break;
        case 's':
            for (int i = 0; i < n; ++i)
                out += "ok " + std::to_string(++emitted) + " # skip " + first_line(t) + "\n" + comment_lines(t);
            break;
        case 't': todo = t; break;
        case 'e': todo.clear(); break;
        case 'd': out += "# " + first_line(t) + "\n" + comment_lines(t); break;
        case 'b': out += "Bail out! " + first_line(t) + "\n" + comment_lines(t), status = 255; break;
        case 'a':
            // Skipping the rest does not hide an earlier failure: the status is then 1.
            out += "1..0 # skip " + first_line(t) + "\n" + comment_lines(t);
            status = failures > 0;
            break;
        case 'x':
            // Without a plan the points made become the plan, so three points write "1..3" at the
            // end. With no points nothing is written and the status is 0.
            if (planned == 0)
                apply('p', emitted, nullptr);
            // A wrong count is reported instead of the failures, though either gives status 1. A
            // plan of 5 with 3 points says "but only 3 executed".
            if (planned != emitted)
                out += "# " + std::to_string(planned) + " tests planned but" +
                       (planned > emitted ? " only" : "") + " " + std::to_string(emitted) + " executed\n";
            else if (failures > 0)
                out += "# Failed " + std::to_string(failures) + " tests!\n";
            status = planned != emitted || failures > 0;
            break;
        }
    }
};

struct sequence {
    std::vector<std::string> ops;
    model expected;
};

sequence generate(uint64_t seed) {
    rng r{seed};
    sequence s;
    // Adds an operation to the arguments and to the model together, so the two can't drift apart.
    // A passing point with the word "a" is "o1:a"; without the colon there is no text, which
    // differs from an empty one.
    auto add = [&](char op, int n, bool has_number, int text_kind) {
        // text_kind: 0 none (NULL), 1 a word from the list
        std::string arg(1, op);
        if (has_number)
            arg += std::to_string(n);
        std::string text;
        if (text_kind) {
            text = words[r.below(sizeof words / sizeof words[0])];
            arg += ":" + text;
        }
        s.ops.push_back(arg);
        s.expected.apply(op, n, text_kind ? &text : nullptr);
    };
    const int length = r.between(0, 12);
    for (int i = 0; i < length; ++i) {
        switch (r.below(7)) {
        case 0: add('p', r.between(-2, 6), true, 0); break;
        case 1:
        case 2: add('o', r.between(0, 1), true, static_cast<int>(r.below(2))); break;
        case 3: add('s', r.between(-1, 3), true, static_cast<int>(r.below(2))); break;
        case 4: add('t', 0, false, 1); break;
        case 5: add('e', 0, false, 0); break;
        case 6: add('d', 0, false, 1); break;
        }
    }
    // At most one ending operation is added, and it comes last, since the model has no rule for
    // anything after it.
    switch (r.below(4)) {
    case 0: add('x', 0, false, 0); break;
    case 1: add('b', 0, false, 1); break;
    case 2: add('a', 0, false, 1); break;
    case 3: break; // main returns 0
    }
    return s;
}

TEST(Model, RandomRunsMatchTheModel) {
    for (const char *program : {TAP_CASES_C, TAP_CASES_CXX}) {
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            const sequence s = generate(seed);
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), s.ops.begin(), s.ops.end());
            const outcome got = run(argv);
            std::string ops;
            for (const std::string &op : s.ops)
                ops += " '" + op + "'";
            // The first mismatch stops the test, and this trace then gives the seed and the
            // operations to repeat the run by hand.
            SCOPED_TRACE(program + (" seed " + std::to_string(seed) + ":" + ops));
            ASSERT_EQ(got.out, s.expected.out);
            ASSERT_EQ(got.err, "");
            ASSERT_EQ(got.status, s.expected.status);
        }
    }
}

} // namespace
