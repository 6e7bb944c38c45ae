// Runs a program in a fresh process and collects what it wrote and how it
// ended: every library call is process-wide, and several end the process.
#pragma once

#include <string>
#include <vector>

enum class sink { pipe, file, terminal };

struct outcome {
    std::string out;
    std::string err;
    int status; // the exit status, or minus the number of the signal that ended it
};

outcome run(const std::vector<std::string> &argv, sink to = sink::pipe);

// A status as `outcome::status` gives it: killed(6) is "ended by signal 6".
constexpr int killed(int signal_number) { return -signal_number; }
