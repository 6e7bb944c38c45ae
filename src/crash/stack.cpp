// SPDX-License-Identifier: MIT
// The stack trace of a crash. Inside the handler the process may have a
// broken heap, a stdio lock held by the crashed code, or the loader's lock:
// the frames come from the unwinder (whose set-up is done at plan time and
// which takes no lock on this C library), the modules from /proc/self/maps
// read with read(2), and names and lines from addr2line in a process of its
// own, under a time limit. Nothing here allocates.
#include "crash/stack.h"

#include "crash/frames.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tap_impl {

namespace {

struct module {
    char path[256];
    uintptr_t base;
    bool absolute; // a fixed-address executable: its addresses are the module's own
};

long long g_deadline; // for the whole of the stack: unwinding and symbols
module g_modules[16];
int g_module_count;

char g_addr2line[256];
char g_maps[8192];
char g_symbols[32768];
size_t g_symbols_len;

uintptr_t parse_hex(const char *&p, const char *end) {
    uintptr_t v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        v = v * 16 + static_cast<uintptr_t>(digit);
    }
    return v;
}

const char *skip_field(const char *p, const char *end) {
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// The module a mapping belongs to: where its file's first mapping starts.
struct current_file {
    char path[256];
    uintptr_t base;
    bool readable;
} g_current;

int module_of(const char *path, size_t n) {
    for (int m = 0; m < g_module_count; ++m)
        if (g_modules[m].base == g_current.base && strncmp(g_modules[m].path, path, n) == 0 && !g_modules[m].path[n])
            return m;
    if (g_module_count == static_cast<int>(sizeof g_modules / sizeof g_modules[0]))
        return -1;
    module &m = g_modules[g_module_count];
    memcpy(m.path, path, n);
    m.path[n] = '\0';
    m.base = g_current.base;
    m.absolute = false;
    const auto *header = reinterpret_cast<const unsigned char *>(m.base); // NOLINT(performance-no-int-to-ptr): a mapped file's first bytes
    if (g_current.readable && header && memcmp(header, ELFMAG, SELFMAG) == 0) {
        uint16_t type;
        memcpy(&type, header + 16, sizeof type); // e_type, the same place in every class
        m.absolute = type == ET_EXEC;
    }
    return g_module_count++;
}

// One line of /proc/self/maps: start-end perms offset dev inode path.
void map_line(const char *p, const char *end) {
    const uintptr_t start = parse_hex(p, end);
    ++p;
    const uintptr_t stop = parse_hex(p, end);
    ++p;
    const bool readable = p < end && *p == 'r';
    p = skip_field(p, end);
    const uintptr_t offset = parse_hex(p, end);
    p = skip_field(skip_field(skip_field(p, end), end), end);
    const size_t n = static_cast<size_t>(end - p);
    if (n == 0 || n >= sizeof g_current.path)
        return;
    const bool same = strncmp(g_current.path, p, n) == 0 && !g_current.path[n];
    if (offset == 0 || !same) {
        memcpy(g_current.path, p, n);
        g_current.path[n] = '\0';
        g_current.base = start - offset;
        g_current.readable = offset == 0 && readable;
    }
    for (int i = 0; i < g_frame_count; ++i) {
        frame &f = g_frames[i];
        if (f.module < 0 && f.pc >= start && f.pc < stop && (f.module = module_of(p, n)) >= 0)
            f.offset = g_modules[f.module].absolute ? f.pc : f.pc - g_modules[f.module].base;
    }
}

void find_modules() {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, g_maps + have, sizeof g_maps - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        char *p = g_maps;
        for (char *nl; (nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(g_maps + have - p)))); p = nl + 1)
            map_line(p, nl);
        have = p == g_maps && have == sizeof g_maps ? 0 : static_cast<size_t>(g_maps + have - p);
        memmove(g_maps, p, have);
    }
    close(fd);
}

// A child by the system call itself: fork() would run the atfork handlers
// and take the allocator's locks, which the crashed code may hold.
pid_t raw_fork() {
#ifdef SYS_fork
    return static_cast<pid_t>(syscall(SYS_fork));
#else
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// Runs addr2line on one module's frames and reads its answer into
// g_symbols, until it ends or the deadline passes. Returns where the
// answer starts.
size_t run_addr2line(int m, long long deadline) {
    static char offsets[max_frames][2 + 2 * sizeof(uintptr_t) + 1];
    static const char *argv[8 + max_frames];
    static const char *const options[] = {"addr2line", "-a", "-f", "-C", "-i", "-e"};
    int argc = 0;
    for (const char *arg : options)
        argv[argc++] = arg;
    argv[argc++] = g_modules[m].path;
    for (int i = 0; i < g_frame_count; ++i) {
        if (g_frames[i].module != m)
            continue;
        char *p = offsets[i];
        *p++ = '0';
        *p++ = 'x';
        int digits = 1;
        while (digits < static_cast<int>(2 * sizeof(uintptr_t)) && (g_frames[i].offset >> (4 * digits)))
            ++digits;
        for (int d = digits - 1; d >= 0; --d)
            *p++ = "0123456789abcdef"[(g_frames[i].offset >> (4 * d)) & 15];
        *p = '\0';
        argv[argc++] = offsets[i];
    }
    argv[argc] = nullptr;

    const size_t start = g_symbols_len;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return start;
    const pid_t child = raw_fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        char *const env[] = {const_cast<char *>("LC_ALL=C"), nullptr};
        execve(g_addr2line, const_cast<char *const *>(argv), env);
        _exit(127);
    }
    close(out[1]);
    bool done = child < 0;
    while (!done && g_symbols_len < sizeof g_symbols - 1) {
        const long long left = deadline - now_ms();
        pollfd ready = {out[0], POLLIN, 0};
        const int r = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const ssize_t n = read(out[0], g_symbols + g_symbols_len, sizeof g_symbols - 1 - g_symbols_len);
        if (n < 0 && errno == EINTR)
            continue;
        done = n <= 0;
        if (n > 0)
            g_symbols_len += static_cast<size_t>(n);
    }
    close(out[0]);
    if (child > 0) {
        int status;
        while (waitpid(child, &status, WNOHANG) == 0 && now_ms() < deadline)
            poll(nullptr, 0, 5);
        kill(child, SIGKILL); // gone already, or out of time
        waitpid(child, &status, 0);
    }
    return start;
}

// A name ends in what the compiler made of it: "f.constprop.0",
// "f.isra.0", "f.part.0", "f.cold", or in C++ "f(int) [clone .cold]". The
// reader wrote f, and looks for f.
bool ends_with_clone(const char *name, size_t &n) {
    static const char *const kinds[] = {".constprop", ".isra", ".part", ".cold", ".lto_priv", ".localalias"};
    size_t end = n;
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
        --end;
    if (end < n && end > 0 && name[end - 1] == '.')
        --end;
    else
        end = n;
    for (const char *kind : kinds) {
        const size_t k = strlen(kind);
        if (end > k && strncmp(name + end - k, kind, k) == 0) {
            n = end - k;
            return true;
        }
    }
    return false;
}

void strip_clones(char *name) {
    if (char *clone = strstr(name, " [clone ."))
        *clone = '\0';
    size_t n = strlen(name);
    while (ends_with_clone(name, n))
        name[n] = '\0';
}

// addr2line -a -f -i: per address a line "0x…", then a name and a
// file:line for it and each function it was inlined into.
void read_symbols(int m, size_t from) {
    char *p = g_symbols + from;
    char *const end = g_symbols + g_symbols_len;
    uintptr_t address = 0;
    bool name_next = true;
    for (char *nl; p < end && (nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)))); p = nl + 1) {
        *nl = '\0';
        if (p[0] == '0' && p[1] == 'x') {
            const char *digits = p + 2;
            address = parse_hex(digits, nl);
            name_next = true;
            continue;
        }
        if (char *cut = strstr(p, " (discriminator"))
            *cut = '\0';
        if (name_next)
            strip_clones(p);
        for (int i = 0; i < g_frame_count; ++i) {
            frame &f = g_frames[i];
            if (f.module != m || f.offset != address || f.symbols == max_inlined)
                continue;
            if (name_next)
                f.name[f.symbols] = p;
            else
                f.place[f.symbols++] = p;
        }
        name_next = !name_next;
    }
    g_symbols_len = static_cast<size_t>(p - g_symbols); // an unfinished answer is dropped
}

void symbolize() {
    if (!g_addr2line[0])
        return;
    const long long deadline = g_deadline;
    for (int m = 0; m < g_module_count && now_ms() < deadline; ++m)
        if (g_modules[m].path[0] == '/')
            read_symbols(m, run_addr2line(m, deadline));
}

bool known(const char *s) {
    if (!s || !s[0] || s[0] == '?')
        return false;
    const size_t n = strlen(s); // "file:?" or "file:0": no line
    return !(n > 2 && s[n - 2] == ':' && (s[n - 1] == '?' || s[n - 1] == '0'));
}

void write_frame(int &number, const frame &f) {
    const module *m = f.module >= 0 ? &g_modules[f.module] : nullptr;
    const int symbols = f.symbols > 0 ? f.symbols : 1;
    for (int j = 0; j < symbols; ++j) {
        report_line line;
        line.put("  #").dec(number++).put(" ");
        const char *name = f.symbols > 0 ? f.name[j] : nullptr;
        const char *place = f.symbols > 0 ? f.place[j] : nullptr;
        if (known(name))
            line.put(name);
        if (known(place)) {
            line.put(" at ").put(place);
        } else {
            if (known(name))
                line.put(" in ");
            if (m)
                line.put(m->path).put("+").hex(f.offset);
            else
                line.hex(f.pc);
        }
        if (j + 1 < symbols)
            line.put(" (inlined)");
    }
    if (f.repeats > 0)
        report_line().put("  ... the same frame ").dec(static_cast<long long>(f.repeats)).put(" more times");
    number += static_cast<int>(f.repeats > 1000000000 ? 1000000000 : f.repeats);
}

} // namespace

void prepare_stack() {
    if (!g_addr2line[0]) {
        const char *path = getenv("PATH");
        while (path && *path) {
            const char *colon = strchr(path, ':');
            const size_t n = colon ? static_cast<size_t>(colon - path) : strlen(path);
            if (n > 0 && n + sizeof "/addr2line" <= sizeof g_addr2line) {
                memcpy(g_addr2line, path, n);
                memcpy(g_addr2line + n, "/addr2line", sizeof "/addr2line");
                if (access(g_addr2line, X_OK) == 0)
                    break;
            }
            g_addr2line[0] = '\0';
            path = colon ? colon + 1 : nullptr;
        }
    }
    prepare_unwinder();
}

void write_stack(const void *context, uintptr_t resumes_at, int milliseconds) {
    g_module_count = 0;
    g_symbols_len = 0;
    g_current = current_file{};
    g_deadline = now_ms() + milliseconds;
    collect_frames(context, resumes_at, g_deadline);
    find_modules();
    symbolize();
    report_line().put("Stack, innermost first:");
    int number = 0;
    for (int i = 0; i < g_frame_count; ++i) {
        if (i == inner_frames && g_frames_left_out > 0) {
            report_line().put("  ... ").dec(static_cast<long long>(g_frames_left_out)).put(" frames left out");
            number += static_cast<int>(g_frames_left_out > 1000000000 ? 1000000000 : g_frames_left_out);
        }
        write_frame(number, g_frames[i]);
    }
    if (g_stack_cut)
        report_line().put("  ... the stack goes on, ").put(g_stack_cut);
}

} // namespace tap_impl
