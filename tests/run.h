// SPDX-License-Identifier: MIT
// Runs a program in a fresh process and collects what it wrote and how it
// ended: every library call is process-wide, and several end the process.
#pragma once

#include <string>
#include <vector>

// Set in a build under AddressSanitizer, whose runtime writes on stderr too.
#if defined(__SANITIZE_ADDRESS__)
#define TAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAP_ASAN 1
#endif
#endif

// Where the program's stdout goes: `merged` shares one pipe with stderr,
// `full` is /dev/full, `closed` is no descriptor at all.
enum class sink { pipe, file, terminal, merged, full, closed };

struct outcome {
    std::string out;
    std::string err;
    int status; // the exit status, or minus the number of the signal that ended it
};

struct options {
    sink to = sink::pipe;
    int send = 0;                  // sent once the program stops itself (the "stop" op)
    int send_after_us = 0;         // or sent this long after the start, while the output is read
    int send_again = 0;            // a second signal, this long after the first
    int send_again_after_us = 0;
    int give_up_ms = 0;            // if set, a program still running this long after the start is killed
    std::string kill_once_read;    // if set, the program is killed once stdout has given this text
    int slow_read_ms = 0;          // a reader that takes 4 KiB at a time, with this pause between
    // A reader that pauses once for `ms` when it has read `after` bytes.
    struct pause_at {
        size_t after;
        int ms;
    };
    std::vector<pause_at> pauses;
    bool read_at_end = false;      // nobody reads stdout until the program has ended
    int pipe_size = 0;             // stdout's pipe holds this many bytes, if set
    bool full_stderr = false;      // stderr is a pipe already full, that nobody reads while the program runs
    std::vector<std::string> env;  // NAME=VALUE, added to the environment
};

outcome run(const std::vector<std::string> &argv, const options &how);
inline outcome run(const std::vector<std::string> &argv, sink to = sink::pipe) {
    options how;
    how.to = to;
    return run(argv, how);
}

// A status as `outcome::status` gives it: killed(6) is "ended by signal 6".
constexpr int killed(int signal_number) { return -signal_number; }
