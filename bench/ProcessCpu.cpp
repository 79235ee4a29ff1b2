// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessCpu.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
double Seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Zero times come back when getrusage fails, so a caller cannot tell a failure from no time spent.
TCpuTimes Usage(int who)
{
    rusage ru{};
    if (getrusage(who, &ru) != 0)
        return {};
    return RusageTimes(ru);
}

// One line of /proc/self/task/<tid>/stat: "tid (name) state ..." with utime
// and stime the 12th and 13th fields after the name.
bool ReadThread(pid_t tid, TThreadCpu& thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    // A thread may end after ThreadsCpuTimes has listed it; its stat file then cannot be read, and
    // the thread is left out.
    if (!std::getline(in, line))
        return false;
    const size_t open = line.find('(');
    // The name may itself hold spaces and parentheses, so it runs from the first '(' to the last
    // ')': "7 (a) b) S" gives "a) b".
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Counting begins after the name, so the state is field 1.
    for (int i = 1; i <= 13 && rest >> field; ++i)
    {
        if (i == 12)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == 13)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // A line with fewer than 13 fields leaves the stream failed, and `thread` is then not touched.
    if (!rest || ticks <= 0)
        return false;
    thread.tid = tid;
    thread.name = line.substr(open + 1, close - open - 1);
    // Ticks become seconds: at 100 ticks per second, a utime of 250 gives 2.5 s.
    thread.times = {static_cast<double>(utime) / static_cast<double>(ticks),
                    static_cast<double>(stime) / static_cast<double>(ticks)};
    return true;
}
}  // namespace

TCpuTimes RusageTimes(const struct rusage& usage)
{
    return {Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
}

std::vector<TThreadCpu> ThreadsCpuTimes()
{
    std::vector<TThreadCpu> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return threads;
    while (const dirent* entry = readdir(dir))
    {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        TThreadCpu thread;
        // The entries "." and ".." parse as 0 and are skipped here.
        if (tid > 0 && ReadThread(static_cast<pid_t>(tid), thread))
            threads.push_back(thread);
    }
    closedir(dir);
    return threads;
}

std::vector<TThreadCpu> ThreadsCpuSpent(const std::vector<TThreadCpu>& before, const std::vector<TThreadCpu>& after)
{
    std::vector<TThreadCpu> spent;
    // Each thread is a copy, so `after` stays unchanged. A thread found only in `before` has ended
    // and does not appear in the result.
    for (TThreadCpu thread : after)
    {
        const auto was =
            std::find_if(before.begin(), before.end(), [&](const TThreadCpu& b) { return b.tid == thread.tid; });
        // With 1.5 s before and 2.0 s after, 0.5 s remains; a thread without an earlier entry
        // keeps its full time.
        if (was != before.end())
            thread.times = thread.times - was->times;
        spent.push_back(thread);
    }
    std::sort(spent.begin(), spent.end(),
              [](const TThreadCpu& a, const TThreadCpu& b) { return a.times.Total() > b.times.Total(); });
    return spent;
}

TCpuTimes ProcessCpuTimes()
{
    return Usage(RUSAGE_SELF);
}

TCpuTimes ThreadCpuTimes()
{
    // The figure belongs to whichever thread calls, so both readings of a difference must come
    // from the same thread.
    return Usage(RUSAGE_THREAD);
}

double ProcessCpuSeconds()
{
    return ProcessCpuTimes().Total();
}

double MonotonicSeconds()
{
    // The clock's starting point is arbitrary, so only the difference between two readings means
    // anything.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
