// SPDX-License-Identifier: MIT
// Internal: SIGCHLD while the library waits on children of its own.
#pragma once

namespace tap_impl {

// While the library waits on a child of its own (a death check's, an
// isolated subtest's), SIGCHLD takes its default action. Nested and from
// several threads: the first in saves the program's action, the last out
// gives it back.
void hold_sigchld();
void release_sigchld();
// In such a child: the program's own action, as it set it.
void sigchld_as_the_program_had_it();

} // namespace tap_impl
