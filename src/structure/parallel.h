// SPDX-License-Identifier: MIT
// Internal: TAP_JOBS, isolated subtests run several at once (parallel.cpp).
#pragma once

#include "structure/job.h"

namespace tap_impl {

// A slot for the next job, once fewer than `jobs` run: the parent's output
// from now on waits until the blocks before it are out.
job &next_job(long jobs, job_note *notes);
// The job next_job gave is forked and running; its point's number is taken.
// Returns the handle its verdict is read with.
int started_job(const char *name);
// The verdict of a subtest, from subtest()'s handle: waits for its job.
int job_verdict(int handle);
// Every job ends and is written, and the output goes straight out again.
void finish_jobs();
// The run is stopped by a signal: the jobs are killed, and what is whole
// and in order goes out, up to the first job that had not finished; then
// the output goes straight out again, for the stop's own last words.
void stop_jobs();
// In a child: the other jobs' pipes and the parent's held output are not its.
void leave_jobs();

} // namespace tap_impl
