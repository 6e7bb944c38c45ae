// SPDX-License-Identifier: MIT
// Internal: XML for the JUnit file, put together in a fixed buffer and
// written with write(2): nothing here allocates or uses stdio, so a signal
// handler may finish the file.
#pragma once

#include <cstddef>

namespace tap_impl {

// Bytes as they are: tags the writer itself makes.
void xml_raw(const char *s, size_t n);
void xml_raw(const char *s);
// A text of the run's: markup characters as entities, and whatever XML 1.0
// cannot hold (control bytes, bytes that are not UTF-8) as U+FFFD.
void xml_text(const char *s, size_t n);
void xml_number(unsigned long long v);
// Milliseconds as seconds with three decimals.
void xml_seconds(long long ms);
// Writes what the buffer holds to `fd`; false when a write failed.
bool xml_flush(int fd);

} // namespace tap_impl
