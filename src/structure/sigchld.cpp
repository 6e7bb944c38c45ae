// SPDX-License-Identifier: MIT
// A program that ignores SIGCHLD would have the library's children reaped
// by the system, and one whose handler reaps them would take the status the
// library reads: while the library waits on its own, the action is the
// default, and a handler of the program's is called once afterwards for the
// children that ended meanwhile.
#include "structure/sigchld.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace tap_impl {
namespace {

pthread_mutex_t g_sigchld_lock = PTHREAD_MUTEX_INITIALIZER;
int g_sigchld_users;
struct sigaction g_program_sigchld;

bool is_default(const struct sigaction &action) {
    return action.sa_handler == SIG_DFL && !(action.sa_flags & SA_NOCLDWAIT);
}

} // namespace

void hold_sigchld() {
    pthread_mutex_lock(&g_sigchld_lock);
    if (g_sigchld_users++ == 0) {
        sigaction(SIGCHLD, nullptr, &g_program_sigchld);
        if (!is_default(g_program_sigchld)) {
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(SIGCHLD, &action, nullptr);
        }
    }
    pthread_mutex_unlock(&g_sigchld_lock);
}

void release_sigchld() {
    pthread_mutex_lock(&g_sigchld_lock);
    if (--g_sigchld_users == 0 && !is_default(g_program_sigchld)) {
        sigaction(SIGCHLD, &g_program_sigchld, nullptr);
        if (g_program_sigchld.sa_handler != SIG_DFL && g_program_sigchld.sa_handler != SIG_IGN)
            kill(getpid(), SIGCHLD);
    }
    pthread_mutex_unlock(&g_sigchld_lock);
}

void sigchld_as_the_program_had_it() {
    if (g_sigchld_users > 0 && !is_default(g_program_sigchld))
        sigaction(SIGCHLD, &g_program_sigchld, nullptr);
    g_sigchld_users = 0; // a process of its own: its waits start afresh
}

} // namespace tap_impl
