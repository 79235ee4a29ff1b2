// SPDX-License-Identifier: GPL-3.0-or-later
// The feeder and copy child processes.
//
// After fork only async-signal-safe calls are made (write, clock_nanosleep,
// dup2, close, execv, _exit): the benchmark process has other threads, and a
// lock one of them held at the fork would stay locked in the child.
#include "PtyFeed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

std::vector<uint8_t> MakeFeedData(size_t size, uint32_t seed, bool textSafe)
{
    std::vector<uint8_t> data(size);
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (size_t i = 0; i < size; ++i)
    {
        uint8_t b;
        do
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x >> 24);
        } while (textSafe && (b == 0x00 || b == 0x0A));
        data[i] = b;
    }
    return data;
}

namespace {
timespec AddNanoseconds(timespec t, int64_t ns)
{
    const int64_t total = t.tv_nsec + ns;
    t.tv_sec += static_cast<time_t>(total / 1000000000);
    t.tv_nsec = static_cast<long>(total % 1000000000);
    return t;
}

// Writes bytes [from, to) of the stream that repeats data[0, size) without
// end; false on an error other than EINTR.
bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t from, uint64_t to)
{
    while (from < to)
    {
        const size_t at = static_cast<size_t>(from % size);
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(to - from, size - at));
        const ssize_t n = write(fd, data + at, piece);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        from += static_cast<size_t>(n);
    }
    return true;
}

// Writes the first `total` bytes of the stream that repeats data[0, size),
// paced or not, then exits.
[[noreturn]] void FeedAndExit(int fd, const uint8_t* data, size_t size, uint64_t total, double bytesPerSecond)
{
    if (size == 0 || bytesPerSecond <= 0)
        _exit(size == 0 || WriteAll(fd, data, size, 0, total) ? 0 : 1);

    constexpr int64_t STEP_NS = 10000000;  // 10 ms
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    uint64_t written = 0;
    for (int64_t step = 1; written < total; ++step)
    {
        const timespec wake = AddNanoseconds(start, step * STEP_NS);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR)
        {}
        // What is due by now, counted from the start, so rounding never drifts
        // the rate; after a stall the backlog goes out at once, as a line would
        // have delivered it meanwhile.
        const double due = bytesPerSecond * static_cast<double>(step * STEP_NS) / 1e9;
        const uint64_t target = due >= static_cast<double>(total) ? total : static_cast<uint64_t>(due);
        if (!WriteAll(fd, data, size, written, target))
            _exit(1);
        written = target;
    }
    _exit(0);
}
}  // namespace

pid_t StartFeeder(int fd, const std::vector<uint8_t>& data, double bytesPerSecond)
{
    const pid_t pid = fork();
    if (pid == 0)
        FeedAndExit(fd, data.data(), data.size(), data.size(), bytesPerSecond);
    return pid;
}

pid_t StartRepeatingFeeder(int fd, const std::vector<uint8_t>& block, uint64_t total, double bytesPerSecond)
{
    const pid_t pid = fork();
    if (pid == 0)
        FeedAndExit(fd, block.data(), block.size(), total, bytesPerSecond);
    return pid;
}

pid_t StartCat(int inputFd, const std::string& outputPath)
{
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0)
    {
        // dup2 clears close-on-exec on the copies.
        if (dup2(inputFd, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(127);
        char cat[] = "cat";
        char* const argv[] = {cat, nullptr};
        execvp("cat", argv);
        _exit(127);
    }
    close(out);
    return pid;
}

namespace {
std::string DescribeStatus(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "ended";
}
}  // namespace

bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, std::string* how)
{
    if (pid <= 0)
    {
        if (how)
            *how = "never started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            if (how)
                *how = DescribeStatus(status);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (r < 0 && errno != EINTR)
        {
            if (how)
                *how = std::string("cannot be waited for: ") + std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (how)
                *how = "still running at the time-out, killed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string ChildState(pid_t pid)
{
    int status = 0;
    const pid_t r = pid > 0 ? waitpid(pid, &status, WNOHANG) : -1;
    if (r == 0)
        return "running";
    if (r == pid)
        return DescribeStatus(status);
    return "unknown";
}

void StopChild(pid_t pid, TCpuTimes* used)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    pid_t r;
    while ((r = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR)
    {}
    if (used)
        *used = r == pid ? RusageTimes(usage) : TCpuTimes{};
}

uint64_t FileSize(const std::string& path)
{
    struct stat st
    {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
