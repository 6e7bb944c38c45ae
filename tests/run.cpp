#include "run.h"

#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

std::string drain(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return text; // a terminal's master reports EIO once the child is gone
    }
}

std::string contents(int fd) {
    lseek(fd, 0, SEEK_SET);
    return drain(fd);
}

void check(bool good, const char *what) {
    if (!good)
        throw std::runtime_error(what);
}

} // namespace

outcome run(const std::vector<std::string> &argv, sink to) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int err = memfd_create("stderr", 0);
    int reader = -1, writer = -1;
    if (to == sink::pipe) {
        int ends[2];
        check(pipe(ends) == 0, "pipe");
        reader = ends[0];
        writer = ends[1];
    } else if (to == sink::file) {
        writer = reader = memfd_create("stdout", 0);
    } else {
        termios raw;
        cfmakeraw(&raw);
        check(openpty(&reader, &writer, nullptr, &raw, nullptr) == 0, "openpty");
    }
    check(err >= 0 && writer >= 0, "output");

    pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        const rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(writer, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (to != sink::file)
            close(reader);
        execv(args[0], args.data());
        _exit(127);
    }

    outcome result;
    if (to != sink::file) {
        close(writer);
        result.out = drain(reader);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (to == sink::file)
        result.out = contents(reader);
    close(reader);
    result.err = contents(err);
    close(err);
    result.status = WIFSIGNALED(status) ? killed(WTERMSIG(status)) : WEXITSTATUS(status);
    return result;
}
