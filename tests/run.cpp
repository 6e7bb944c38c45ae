// SPDX-License-Identifier: MIT
#include "run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// Reads until end of file or an error other than EINTR. `pauses` is a copy because a pause is
// marked done by zeroing its `ms`; the caller's options stay as they were.
std::string drain(int fd, int pause_ms = 0, std::vector<options::pause_at> pauses = {},
                  const std::function<void(const std::string &)> &got = nullptr) {
    std::string text;
    char buf[65536];
    for (;;) {
        if (pause_ms)
            usleep(static_cast<useconds_t>(pause_ms) * 1000);
        for (options::pause_at &p : pauses) {
            // Tested before each read, so a pause comes at the first read boundary at or past
            // `after`. With 4096-byte reads, `after` 5000 takes effect somewhere from 5000 to 9095
            // bytes.
            if (p.ms && text.size() >= p.after) {
                usleep(static_cast<useconds_t>(p.ms) * 1000);
                p.ms = 0;
            }
        }
        ssize_t n = read(fd, buf, pause_ms || !pauses.empty() ? 4096 : sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            // The callback gets the whole text so far, not the last piece, so a match split over
            // two reads is still found.
            if (got)
                got(text);
        } else if (n == 0 || errno != EINTR)
            return text; // a terminal's master reports EIO once the child is gone
    }
}

std::string contents(int fd) {
    // The child wrote through the same open file description and moved its offset; without the
    // rewind the read would begin where the output ends.
    lseek(fd, 0, SEEK_SET);
    return drain(fd);
}

void check(bool good, const char *what) {
    if (!good)
        throw std::runtime_error(what);
}

// A pipe that takes no more: its read end, and how much it holds.
int full_pipe(int &writer, size_t &held) {
    int ends[2];
    check(pipe(ends) == 0, "pipe");
    // Without blocking, the write that finds no room fails and ends the loop instead of hanging.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    held = 0;
    for (ssize_t n; (n = write(ends[1], block.data(), block.size())) > 0;)
        held += static_cast<size_t>(n);
    // Single bytes fill what room is left for less than a block.
    for (ssize_t n; (n = write(ends[1], block.data(), 1)) > 0;)
        held += static_cast<size_t>(n);
    // The flag belongs to the description the child inherits: cleared, the child's writes to the
    // full pipe block rather than fail with EAGAIN.
    fcntl(ends[1], F_SETFL, 0);
    writer = ends[1];
    return ends[0];
}

int wait_for(pid_t child, int options) {
    int status = 0;
    while (waitpid(child, &status, options) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

outcome run(const std::vector<std::string> &argv, const options &how) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const sink to = how.to;
    // A memory file takes stderr without a reader, so the child cannot stall on it while stdout is
    // being drained.
    int err = memfd_create("stderr", 0);
    int err_reader = -1;
    size_t err_held = 0;
    if (how.full_stderr) {
        close(err);
        err_reader = full_pipe(err, err_held);
    }
    int reader = -1, writer = -1;
    if (to == sink::pipe || to == sink::merged) {
        int ends[2];
        check(pipe(ends) == 0, "pipe");
        reader = ends[0];
        writer = ends[1];
        if (how.pipe_size)
            fcntl(writer, F_SETPIPE_SZ, how.pipe_size);
    } else if (to == sink::file) {
        // One descriptor serves as both ends, so it is closed only once below.
        writer = reader = memfd_create("stdout", 0);
    } else if (to == sink::terminal) {
        termios raw;
        cfmakeraw(&raw);
        check(openpty(&reader, &writer, nullptr, &raw, nullptr) == 0, "openpty");
    } else {
        writer = open("/dev/full", O_WRONLY);
    }
    check(err >= 0 && writer >= 0, "output");
    const bool reads_pipe = to == sink::pipe || to == sink::merged || to == sink::terminal;

    // Bounds are clock deadlines from the start: a loaded machine makes
    // sleeps longer, never the time a test may take.
    using steady = std::chrono::steady_clock;
    const steady::time_point started = steady::now();
    pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        const rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        for (const std::string &setting : how.env)
            putenv(const_cast<char *>(setting.c_str()));
        dup2(writer, STDOUT_FILENO);
        // Merged output shares one description, which keeps the order in which the child wrote.
        dup2(to == sink::merged ? writer : err, STDERR_FILENO);
        if (to == sink::closed)
            close(STDOUT_FILENO);
        if (reads_pipe)
            close(reader);
        if (err_reader >= 0)
            close(err_reader);
        execv(args[0], args.data());
        // _exit leaves the parent's copied stdio buffers unflushed and its exit handlers unrun.
        _exit(127);
    }

    std::thread sender;
    std::atomic<bool> ended{false};
    if (how.send_after_us || how.give_up_ms) {
        sender = std::thread([&] {
            // Both delays count from the start: `send_after_us` 500 and `send_again_after_us` 200
            // put the second signal at 700 microseconds.
            const steady::time_point first = started + std::chrono::microseconds(how.send_after_us);
            std::this_thread::sleep_until(first);
            if (how.send && how.send_after_us)
                kill(child, how.send);
            if (how.send_again) {
                std::this_thread::sleep_until(first + std::chrono::microseconds(how.send_again_after_us));
                kill(child, how.send_again);
            }
            // The child is not reaped before `ended` is set: its pid is its own.
            const steady::time_point give_up = started + std::chrono::milliseconds(how.give_up_ms);
            // Short sleeps let the join below return soon after the child ends, not after the
            // whole bound.
            while (how.give_up_ms && !ended && steady::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (how.give_up_ms && !ended)
                kill(child, SIGKILL);
        });
    }
    if (how.send && !how.send_after_us) {
        // The program stops itself where the signal belongs; a program that
        // ends first is reported as it ended.
        const int status = wait_for(child, WUNTRACED);
        if (WIFSTOPPED(status)) {
            // The signal is pending before the program resumes, so it arrives at the stop and not
            // somewhere later.
            kill(child, how.send);
            kill(child, SIGCONT);
        } else {
            check(false, "the program ended before it stopped");
        }
    }

    outcome result;
    if (reads_pipe) {
        // While the parent holds a write end, the drain would never see end of file.
        close(writer);
        bool killed_once_read = false;
        std::function<void(const std::string &)> seen;
        if (!how.kill_once_read.empty())
            seen = [&](const std::string &text) {
                if (!killed_once_read && text.find(how.kill_once_read) != std::string::npos)
                    killed_once_read = kill(child, SIGKILL) == 0;
            };
        if (!how.read_at_end)
            result.out = drain(reader, how.slow_read_ms, how.pauses, seen);
    }
    siginfo_t info;
    // WNOWAIT leaves the child a zombie, so its pid cannot be reused while the sender may still
    // signal it. The reaping wait comes after the join.
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (reads_pipe && how.read_at_end)
        result.out = drain(reader);
    ended = true;
    if (sender.joinable())
        sender.join();
    const int status = wait_for(child, 0);
    if (to == sink::file)
        result.out = contents(reader);
    close(reader);
    if (!reads_pipe && to != sink::file)
        close(writer);
    if (err_reader >= 0) {
        close(err);
        // The filler comes out first; what follows its `err_held` bytes is the child's own.
        result.err = drain(err_reader).substr(err_held);
        close(err_reader);
    } else {
        result.err = contents(err);
        close(err);
    }
    result.status = WIFSIGNALED(status) ? killed(WTERMSIG(status)) : WEXITSTATUS(status);
    return result;
}
