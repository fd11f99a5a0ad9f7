/*
 * Starts a program with a chosen signal state and puts its wait status into words.
 */
#include "host_program.hpp"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host_program {

int spawn(const std::vector<std::string> &args, std::initializer_list<int> own_signals, pid_t &child)
{
    std::vector<char *> argv;
    // The pointers borrow the strings of args, which outlive the call.
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The mask was copied while the set was empty; the same set now gathers the signals to reset,
    // since an ignored signal would stay ignored in the new program.
    for (int signal : own_signals)
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return error;
}

std::string how_it_ended(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace host_program
