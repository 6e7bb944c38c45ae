// SPDX-License-Identifier: MIT
// XML pieces for the JUnit file, from a fixed buffer, with write(2) only.
#include "junit/xml.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tap_impl {
namespace {

// Callers append pieces that gather in one shared buffer, and text from the run is escaped and
// checked as UTF-8 on the way in. The buffer goes out when xml_flush is called, or from add when
// it is full, to the descriptor last given to xml_flush. So a new file needs an xml_flush with its
// descriptor before its first piece, even with nothing to write yet.
char g_buf[8192];
size_t g_len;
int g_fd = -1;

void add(const char *s, size_t n) {
    while (n > 0) {
        if (g_len == sizeof g_buf)
            xml_flush(g_fd);
        const size_t k = n < sizeof g_buf - g_len ? n : sizeof g_buf - g_len;
        memcpy(g_buf + g_len, s, k);
        g_len += k, s += k, n -= k;
    }
}

constexpr char replacement[] = "\xEF\xBF\xBD";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 character at s that XML may hold, 0 when there is
// none: a stray or overlong byte, a surrogate, U+FFFE, U+FFFF.
size_t character(const unsigned char *s, size_t n) {
    const unsigned char c = s[0];
    // C0 and C1 could only begin overlong forms, and F5 and up would pass U+10FFFF, so none of
    // them gets a length.
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || len > n)
        return 0;
    for (size_t i = 1; i < len; ++i)
        if (!continuation(s[i]))
            return 0;
    // The second byte settles the range: E0 80 is overlong, ED A0 begins a surrogate, F4 90 is
    // past U+10FFFF.
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) || (c == 0xF0 && s[1] < 0x90) ||
        (c == 0xF4 && s[1] > 0x8F) || (c == 0xEF && s[1] == 0xBF && s[2] >= 0xBE))
        return 0;
    return len;
}

const char *entity(char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
    }
}

} // namespace

void xml_raw(const char *s, size_t n) { add(s, n); }
void xml_raw(const char *s) { add(s, strlen(s)); }

void xml_text(const char *s, size_t n) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        const unsigned char c = u[i];
        if (c >= 0x80) {
            const size_t len = character(u + i, n - i);
            len ? add(s + i, len) : add(replacement, 3);
            // A bad byte is skipped alone, so what follows it is kept: C3 41 becomes U+FFFD and
            // then "A".
            i += len ? len : 1;
        } else if (const char *e = entity(static_cast<char>(c))) {
            add(e, strlen(e)), ++i;
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            add(replacement, 3), ++i;
        } else {
            add(s + i, 1), ++i;
        }
    }
}

void xml_number(unsigned long long v) {
    // The largest 64-bit value has 20 digits. They are filled in from the end, and 0 still gives
    // one digit.
    char digits[20];
    size_t k = sizeof digits;
    do
        digits[--k] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    add(digits + k, sizeof digits - k);
}

void xml_seconds(long long ms) {
    if (ms < 0)
        ms = 0;
    xml_number(static_cast<unsigned long long>(ms / 1000));
    // 12345 ms gives "12" above and ".345" here.
    const char fraction[4] = {'.', static_cast<char>('0' + ms / 100 % 10), static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10)};
    add(fraction, 4);
}

bool xml_flush(int fd) {
    g_fd = fd;
    bool written = true;
    for (size_t sent = 0; sent < g_len;) {
        const ssize_t w = fd < 0 ? -1 : write(fd, g_buf + sent, g_len - sent);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            written = false;
            break;
        }
        // A write may take only part of the buffer; the loop goes on from there.
        sent += static_cast<size_t>(w);
    }
    // Emptied even after a failed write, which loses those bytes but gives add the room it needs
    // to finish its loop.
    g_len = 0;
    return written;
}

} // namespace tap_impl
