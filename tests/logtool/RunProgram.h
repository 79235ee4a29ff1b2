// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program to its end as a child process and returns its exit status
// and everything it printed. posix_spawn, so that it is safe in a test
// process with threads (the GUI tests); the environment can be extended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/FuzzSeeds.h"

extern char** environ;

struct TProgramRun
{
    bool started = false;
    int exitCode = -1;  // -1 when it did not exit by itself
    int signal = 0;     // the signal that ended it, 0 if none
    std::string out;
    std::string err;
    std::string spawnError;

    bool Succeeded() const { return started && exitCode == 0; }
};

// `arguments[0]` is looked up in PATH. `extraEnvironment` holds "NAME=VALUE"
// entries that replace or add to this process's environment. A program still
// running after `timeout` is killed. The program runs in a process group of
// its own, and whatever it leaves behind holding its output (tshark's dumpcap
// after a failed extcap, say) is killed 5 s after it ended.
inline TProgramRun RunProgram(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& extraEnvironment = {},
                              std::chrono::seconds timeout = std::chrono::seconds(300))
{
    TProgramRun run;
    // A command line of the log tool seeds the fuzzing of its arguments.
    if (!arguments.empty() && arguments[0].size() >= 11 &&
        arguments[0].compare(arguments[0].size() - 11, 11, "tamrisk-log") == 0)
    {
        std::string seed;
        for (size_t i = 1; i < arguments.size(); ++i)
            seed += (i > 1 ? std::string(1, '\0') : std::string()) + arguments[i];
        KeepFuzzSeed("log_tool_args", seed);
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            replaced = replaced || extra.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    std::vector<char*> argv, envp;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    {
        run.spawnError = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        run.spawnError = std::strerror(spawned);
        return run;
    }
    run.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool killed = false;
    int status = 0;
    bool ended = false;
    std::chrono::steady_clock::time_point endedAt;
    while (open > 0)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
        {
            ended = true;
            endedAt = now;
        }
        if (!killed && (now > deadline || (ended && now > endedAt + std::chrono::seconds(5))))
        {
            kill(-pid, SIGKILL);
            killed = true;
        }
        const int ready = poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    while (!ended && waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {}
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}
