// SPDX-License-Identifier: MIT
// Internal: a child process running one isolated subtest, as its parent
// sees it: its pipes, what its block has said so far, and how it ended.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace tap_impl {

// Written by the child, read by the parent once the child has ended: what
// ended it when no signal or exit status says so.
// How its block ended is said here too, never read from the block's text:
// a line of the program's own that looks like a point or a bail-out
// decides nothing.
struct job_note {
    enum { none, sanitizer } how;
    bool closed;     // its subtest closed, and the child ended there
    bool passed;     // the verdict its point gave
    bool bailed_out; // the library bailed out in the child: the run ends
    char text[240];
};

// What the block says, read line by line as the harness would read it.
// One level of the block: the subtest's own, or a subtest open inside it.
struct block_level {
    long long planned, emitted, failures;
    char *name; // of the subtest this level is the body of; unused at 0
};

struct block_reader {
    char *line; // the current line, grown as needed and kept for the next
    size_t len, cap;
    bool mid_line;
    block_level *levels; // [0] is the subtest's own level
    size_t room;
    size_t depth; // subtests open inside it
};

// Reads the block's bytes as they come (block_reader.cpp).
void feed(block_reader &b, const char *s, size_t n);
// Level d of the block, made when first seen.
block_level &level_at(block_reader &b, size_t d);
void forget_block(block_reader &b);
// Gives a block its line's room before any of it comes: a stop, which
// takes no heap, still reads the lines that come then.
void reserve_line(block_reader &b);

// Bytes a job holds back until the blocks before its own are out.
struct held_bytes {
    char *p;
    size_t len, cap;
};

// TAP_JOBS at most: each running job has two pipes.
constexpr long max_jobs = 256;

struct job {
    long long number; // of the subtest's point
    char todo[128];   // the todo block's reason it opened in, or empty
    pid_t pid;
    int pidfd;    // readable once the child has ended; -1 where the kernel has none
    int out, err; // read ends; err is -1 when stderr shares stdout's pipe
    bool merged;
    bool holding; // the block waits in `held` instead of going out
    held_bytes held[2]; // stdout's, stderr's
    block_reader block;
    long long deadline_ms; // 0 for none
    bool timed_out;
    bool reaped;
    bool stopped; // killed because the run was stopped
    bool holds_sigchld; // SIGCHLD is at its default for it until it is forgotten
    int status;
    job_note *note;
};

// Copies the block to stdout and stderr as it comes, until the child has
// ended and its pipes are empty; a child past its deadline is stopped.
void follow_job(job &j, double timeout);
// The same for several jobs at once, one wait for whatever comes first.
void start_clock(job &j, double timeout);
void step_jobs(job *const *jobs, size_t count);
bool job_done(const job &j);
// Writes out what copies gathered; with `whole_lines`, a line's unended
// tail waits for the rest of it.
void flush_output(bool whole_lines = false);
// The run is stopped: writes wait for a reader within a bound from now on.
void start_stopping();
// The run is stopped: the children are killed, reaped and their pipes read
// out, within a bound.
void stop_children(job *const *jobs, size_t count);
// What the child said of its end, in the note it shares with the parent.
inline bool job_closed(const job &j) { return j.note->closed; }
inline bool job_bailed_out(const job &j) { return j.note->bailed_out; }
// Ended of itself, or killed after its block closed: its block is whole.
bool job_finished(const job &j);
// What a stopped job's block has of whole lines goes out; the rest never.
void write_whole_lines(job &j);
// Where a released block goes: 0 stdout, 1 stderr (parallel.cpp).
int output_fd(int stream);
// Judges the ended child and finishes the block for it when it could not
// finish it itself. Returns the subtest's verdict; the point is not counted.
bool close_job(job &j, const char *name);
// The subtest's point, in the level around it.
void count_point(bool passed);
// Writes what the job held back, and forgets it.
void release(job &j);
void forget(job &j);
// A comment line at the top level, held with the job's block.
void job_comment(job &j, const char *text);

// Stop signals wait, while one lives, until the parent waits for its jobs.
struct stop_guard {
    stop_guard();
    ~stop_guard();
    stop_guard(const stop_guard &) = delete;
    stop_guard &operator=(const stop_guard &) = delete;
};
bool stopping();
// Writes what the stream holds, before lines that go past it to the
// descriptor; once the run is stopped, within the stop's bound.
void flush_stream();
// In a child: the stop signals come in as the program had them.
void open_stops();
// poll, with the stop signals let in while it waits (none once stopped).
int wait_ready(pollfd *fds, nfds_t n, long long ms);
// All of it, advancing `sent` as it goes; bounded once the run is stopped.
void write_fd(int fd, const char *s, size_t n, size_t &sent);

long long now_ms(); // the monotonic clock in ms (unwind.cpp)
// stdout and stderr are one file: a child writes both into one pipe.
bool same_output();

} // namespace tap_impl
