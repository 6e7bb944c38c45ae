// SPDX-License-Identifier: MIT
// A line's text: the caller's texts and formats, with their line breaks
// made comment lines, and what a line does when the heap has no room for it.
#include "stream/output.h"

#include <cstdlib>

namespace tap_impl {

namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }

size_t break_length(const char *s, size_t n) { return n > 1 && s[0] == '\r' && s[1] == '\n' ? 2 : 1; }

size_t before_break(const char *s, size_t n) {
    size_t k = 0;
    while (k < n && !is_break(s[k]))
        ++k;
    return k;
}

// Where a text's comment lines go when the heap has no room for them. A
// line is built under the stream's guard, one at a time.
char g_spare[4096];

// Room for `n` bytes of comment lines, from the heap or, failing that, the
// spare; null when neither has it.
char *more_room(line &l, size_t n) {
    char *more = l.more == g_spare || heapless() ? nullptr : static_cast<char *>(realloc(l.more, n));
    if (more || n > sizeof g_spare)
        return more;
    if (l.more && l.more != g_spare) {
        memcpy(g_spare, l.more, l.more_len);
        free(l.more);
    }
    return g_spare;
}

void mark_lost(line &l) {
    if (!l.more)
        l.more = g_spare, l.more_len = 0;
    l.more_lost = true;
}

// One comment line of a text, added whole or not at all: a part of one
// without its "# " would be read as a line of its own. Once one found no
// memory, the text's further lines are left out, and a comment says so.
void append_comment(line &l, const char *s, size_t n) {
    const size_t len = l.more ? l.more_len : 0;
    const size_t add = g_indent_len + 2 + n + 1;
    char *more = l.more && l.more_lost ? nullptr : more_room(l, len + add);
    if (!more)
        return mark_lost(l);
    char *at = more + len;
    memcpy(at, g_indent, g_indent_len);
    at += g_indent_len;
    *at++ = '#';
    *at++ = ' ';
    memcpy(at, s, n);
    at[n] = '\n';
    l.more = more;
    l.more_len = len + add;
    l.more_lost = false;
}

// `s` starts at a line break of a text: each further line of the text
// becomes a comment line, and a single break at its end just ends it.
void add_comment_lines(line &l, const char *s, size_t n) {
    size_t skip = break_length(s, n);
    s += skip;
    n -= skip;
    if (n == 0)
        return;
    if (n > 1 && s[n - 2] == '\r' && s[n - 1] == '\n')
        n -= 2;
    else if (is_break(s[n - 1]))
        --n;
    for (;;) {
        const size_t k = before_break(s, n);
        append_comment(l, s, k);
        if (k == n)
            return;
        skip = break_length(s + k, n - k);
        s += k + skip;
        n -= k + skip;
    }
}

// What vsnprintf makes of the rest of a format, in `text` when it fits.
struct formatted {
    char text[512];
    char *p = text;
    size_t len = 0;
    bool cut = false; // no memory for more than `text` holds
    formatted(const formatted &) = delete;
    formatted &operator=(const formatted &) = delete;
    // The caller started the list.
    formatted(const char *prefix, const char *f, va_list *ap) {
        const size_t head = strlen(prefix);
        // A prefix longer than `text` leaves it no room: only measured then.
        const size_t room = head < sizeof text ? sizeof text - head : 0;
        va_list again;
        va_copy(again, *ap);
        const int n = vsnprintf(room ? text + head : nullptr, room, f, again); // NOLINT(clang-analyzer-valist.Uninitialized)
        va_end(again);
        len = head + (n < 0 ? 0 : static_cast<size_t>(n));
        if (len >= sizeof text) {
            p = heapless() ? nullptr : static_cast<char *>(malloc(len + 1));
            if (p)
                vsnprintf(p + head, len + 1 - head, f, *ap); // NOLINT(clang-analyzer-valist.Uninitialized)
            else
                p = text, len = sizeof text - 1, cut = true;
        }
        memcpy(p, prefix, head < len ? head : len);
    }
    ~formatted() {
        if (p != text)
            free(p);
    }
};

// A line break inside a formatted text: `s`, then the rest of the format,
// all become comment lines.
void break_text(line &l, const char *s, const char *f, va_list *ap) {
    if (*f == '\0') // nothing more to format: the text as it is
        return add_comment_lines(l, s, strlen(s));
    const formatted rest(s, f, ap);
    add_comment_lines(l, rest.p, rest.len);
    if (rest.cut)
        mark_lost(l);
}

// The room of the line being built on the signal path: one at a time, by
// the thread that ends the run.
char g_signal_room[64 * 1024];

} // namespace

volatile sig_atomic_t g_heapless;
int g_heapless_stall_ms = -1;

void line::release() {
    if (p != g_signal_room)
        free(p);
}

namespace {

// A part of a line that found no memory to grow: the indentation goes
// before its first part, since finish can no longer add it. On the signal
// path the line ends at the descriptor, and so do its parts.
void write_part(line &l) {
    if (heapless()) {
        write_descriptor(l.p, l.len, g_heapless_stall_ms);
        l.parted = true;
        l.len = 0;
        return;
    }
    if (!l.parted && g_indent_len)
        write_out(g_indent, g_indent_len);
    l.parted = true;
    write_out(l.p, l.len);
    l.len = 0;
}

// No heap: the line moves to the static room once, then goes out in parts.
void grow_heapless(line &l) {
    if (l.p != l.buf() || l.parted)
        return write_part(l);
    memcpy(g_signal_room, l.p, l.len);
    l.p = g_signal_room;
    l.cap = sizeof g_signal_room;
}

} // namespace

void grow(line &l, size_t n) {
    if (heapless())
        return grow_heapless(l);
    size_t cap = l.cap * 2 > l.len + n ? l.cap * 2 : l.len + n;
    char *p = static_cast<char *>(l.p == l.buf() ? malloc(cap) : realloc(l.p, cap));
    if (!p)
        return write_part(l);
    if (l.p == l.buf())
        memcpy(p, l.buf(), l.len);
    l.p = p;
    l.cap = cap;
}

void put_long(line &l, const char *s, size_t n) {
    grow(l, n);
    while (n > l.cap - l.len) { // no memory for it whole
        const size_t k = l.cap - l.len;
        memcpy(l.p + l.len, s, k);
        l.len += k;
        s += k;
        n -= k;
        write_part(l);
    }
    memcpy(l.p + l.len, s, n);
    l.len += n;
}

void put_text(line &l, const char *s, size_t n) {
    const size_t k = before_break(s, n);
    put(l, s, k);
    if (k < n)
        add_comment_lines(l, s + k, n - k);
}

// Does the conversions that descriptions mostly use without parsing the
// format twice; at the first one it does not know, vsnprintf takes the rest
// of the format with the values not yet used.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized): the caller started the list
void put_format(line &l, const char *f, va_list *ap) {
    for (;;) {
        // Descriptions are short: a byte loop beats a scan and a copy.
        size_t n = l.len;
        unsigned char c;
        while ((c = static_cast<unsigned char>(*f)) > '\r' && c != '%') {
            if (__builtin_expect(n == l.cap, 0)) {
                l.len = n;
                grow(l, 1);
                n = l.len;
            }
            l.p[n++] = static_cast<char>(c);
            ++f;
        }
        l.len = n;
        if (c == '\0')
            return;
        if (is_break(static_cast<char>(c)))
            return break_text(l, "", f, ap);
        if (c != '%') { // another control character: text like any other
            put(l, f++, 1);
            continue;
        }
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
            const char s[2] = {static_cast<char>(va_arg(*ap, int)), '\0'};
            if (is_break(s[0]))
                return break_text(l, s, f + 2, ap);
            put(l, s, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(*ap, const char *);
            if (!s)
                s = "(null)";
            size_t k = 0;
            while (s[k] && !is_break(s[k]))
                ++k;
            put(l, s, k);
            if (s[k])
                return break_text(l, s + k, f + 2, ap);
            break;
        }
        default: {
            const formatted rest("", f, ap);
            put_text(l, rest.p, rest.len);
            if (rest.cut)
                mark_lost(l);
            return;
        }
        }
        f += 2;
    }
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

namespace {

char *append(char *at, const char *s) {
    const size_t n = strlen(s);
    memcpy(at, s, n); // NOLINT(bugprone-not-null-terminated-result): a piece of a line, not a string
    return at + n;
}

char *append(char *at, long long v) {
    line l;
    put_int(l, v);
    memcpy(at, l.p, l.len);
    return at + l.len;
}

} // namespace

const char *closing_text(char (&text)[closing_size], long long planned, long long executed, long long failures) {
    char *at = text;
    if (planned != executed) {
        at = append(append(at, planned), planned > executed ? " tests planned but only " : " tests planned but ");
        at = append(append(at, executed), " executed");
    } else if (failures > 0) {
        at = append(append(append(at, "Failed "), failures), " tests!");
    } else {
        return nullptr;
    }
    *at = '\0';
    return text;
}

// A line that left its own buffer: the indentation moves it.
void indent_moving(line &l) {
    const size_t n = g_indent_len;
    if (n > l.cap - l.len)
        grow(l, n);
    if (n > l.cap - l.len)
        return write_out(g_indent, n); // no memory to move it: the line follows its indentation
    memmove(l.p + n, l.p, l.len);
    memcpy(l.p, g_indent, n);
    l.len += n;
}

void add_more(line &l) {
    char *more = l.more;
    l.more = nullptr;
    put(l, more, l.more_len);
    if (l.more_lost) {
        put(l, g_indent, g_indent_len);
        put(l, "# (the rest of this text is left out: no memory for it)\n");
    }
    if (more != g_spare)
        free(more);
}

} // namespace tap_impl
