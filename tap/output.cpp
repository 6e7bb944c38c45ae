// SPDX-License-Identifier: MIT
#include "tap/output.h"

#include "tap/signals.h"

#if defined(__SANITIZE_THREAD__)
#define TAP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAP_TSAN 1
#endif
#endif
#ifdef TAP_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace tap_impl {

volatile sig_atomic_t g_line_open;
volatile int g_write_errno;
__thread int t_holds __attribute__((tls_model("initial-exec")));

// The rest of a line that does not fit: what is staged goes first.
void spill(line &l, const char *s, size_t n) {
    emit(l);
    if (n > sizeof l.buf)
        write_out(s, n);
    else
        memcpy(l.buf, s, l.len = n);
}

// Does the conversions that descriptions mostly use without parsing the
// format twice; at the first one it does not know, vfprintf takes the rest
// of the format with the values not yet used.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized): the caller started the list
void put_format(line &l, const char *f, va_list *ap) {
    for (;;) {
        // Descriptions are short: a byte loop beats a scan and a copy.
        size_t n = l.len;
        for (; *f != '%' && *f; ++f) {
            if (n == sizeof l.buf) {
                l.len = n;
                emit(l);
                n = 0;
            }
            l.buf[n++] = *f;
        }
        l.len = n;
        if (!*f)
            return;
        switch (f[1]) {
        case '%':
            put(l, "%", 1);
            break;
        case 'd':
        case 'i':
            put_int(l, va_arg(*ap, int));
            break;
        case 'u':
            put_unsigned(l, va_arg(*ap, unsigned));
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(*ap, int));
            put(l, &c, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(*ap, const char *);
            put(l, s ? s : "(null)");
            break;
        }
        default:
            emit(l);
            if (vfprintf(stdout, f, *ap) < 0)
                g_write_errno = errno;
            return;
        }
        f += 2;
    }
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

void lock_stream() {
    flockfile(stdout);
#ifdef TAP_TSAN
    __tsan_acquire(stdout); // ThreadSanitizer does not see the stream's lock as one
#endif
    ++t_holds;
    give_thread_stack();
}

void unlock_stream() {
    --t_holds;
#ifdef TAP_TSAN
    __tsan_release(stdout);
#endif
    funlockfile(stdout);
}

bool results_written() {
    const bool flush_failed = fflush(stdout) != 0;
    const int flush_errno = errno;
    if (!flush_failed && !ferror(stdout))
        return true;
    const int cause = g_write_errno ? g_write_errno : flush_failed ? flush_errno : 0;
    fprintf(stderr, "tap: the test results could not be written to standard output: %s\n",
            cause ? strerror(cause) : "an earlier write failed");
    return false;
}

} // namespace tap_impl
