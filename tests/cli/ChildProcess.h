// SPDX-License-Identifier: GPL-3.0-or-later
// A capture program (tamrisk-capture, tamrisk-extcap) run as a child
// process by the tests: started, signalled, waited for with a time-out, and
// asked whether it holds a device open. POSIX and the standard library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/CoreTestSupport.h"

extern char** environ;

// A capture program running as a child, its standard error going to a file.
class TCaptureProcess
{
public:
    // `outPath` empty: standard output stays this process's.
    TCaptureProcess(const std::string& program, const std::vector<std::string>& args, const std::string& errPath,
                    const std::string& outPath = std::string())
    {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& a : all)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!outPath.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        m_started = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TCaptureProcess()
    {
        if (m_started && !m_ended)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_started; }
    pid_t Pid() const { return m_pid; }

    // Whether the process holds `path` open: the capture has opened the port.
    bool Holds(const std::string& path) const
    {
        std::error_code error;
        const std::string target = std::filesystem::canonical(path, error).string();
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/fd", error))
        {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError).string() == target)
                return true;
        }
        return false;
    }

    void Signal(int signal) { kill(m_pid, signal); }

    // Whether `signal` waits to be taken by the process: pending for it as a
    // whole or for one of its threads (/proc's ShdPnd and SigPnd masks).
    bool Pending(int signal) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        const unsigned long long bit = 1ULL << (signal - 1);
        for (std::string line; std::getline(status, line);)
        {
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
            {
                if (std::stoull(line.substr(7), nullptr, 16) & bit)
                    return true;
            }
        }
        return false;
    }

    // The exit status once it has ended within `limit`; -1 otherwise, or when
    // a signal ended it.
    int Wait(std::chrono::milliseconds limit)
    {
        int status = 0;
        const bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
        if (!ended)
            return -1;
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_ended = false;
};

// The process other than this one that holds `path` open (a capture that a
// test did not start itself: tshark's, or one run over SSH); 0 when none
// does.
inline pid_t HolderOf(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string target = fs::canonical(path, error).string();
    const std::string self = std::to_string(getpid());
    // Processes come and go meanwhile: every step takes an error code, so
    // that one that ends while it is looked at is passed over, not thrown.
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error))
    {
        const std::string pid = process->path().filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError))
        {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError).string() == target)
                return static_cast<pid_t>(std::stol(pid));
        }
    }
    return 0;
}

// Bytes in lower-case hex, as tshark's "data" field shows them.
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : bytes)
    {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}
