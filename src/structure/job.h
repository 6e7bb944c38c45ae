// SPDX-License-Identifier: MIT
// Internal: a child process running one isolated subtest, as its parent
// sees it: its pipes, what its block has said so far, and how it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tap_impl {

// Written by the child, read by the parent once the child has ended: what
// ended it when no signal or exit status says so.
struct job_note {
    enum { none, threw, sanitizer } how;
    char text[240];
};

// What the block says, read line by line as the harness would read it.
struct block_reader {
    char *line; // the current line, grown as needed and kept for the next
    size_t len, cap;
    bool mid_line;
    long long planned, emitted, failures; // of the subtest's own level
    bool closed;                          // its "ok N - NAME" line came
    bool passed;
    bool bailed_out;
};

struct job {
    pid_t pid;
    int out, err; // read ends; err is -1 when stderr shares stdout's pipe
    block_reader block;
    long long deadline_ms; // 0 for none
    bool timed_out;
    bool reaped;
    int status;
    job_note *note;
};

// Copies the block to stdout and stderr as it comes, until the child has
// ended and its pipes are empty; a child past its deadline is stopped.
void follow_job(job &j, double timeout);
// Judges the ended child: the block finished for it when it could not
// finish it, the subtest's point counted. Returns the subtest's verdict.
bool close_job(job &j, const char *name);

long long now_ms();

} // namespace tap_impl
