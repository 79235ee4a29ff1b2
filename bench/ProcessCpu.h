// SPDX-License-Identifier: GPL-3.0-or-later
// Processor time of this process, of its threads and of its children, for
// the capture benchmark's figures. No wxWidgets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Processor time in seconds, split as the kernel counts it.
struct TCpuTimes
{
    double user = 0;
    double system = 0;
    double Total() const { return user + system; }
    TCpuTimes operator-(const TCpuTimes& o) const { return {user - o.user, system - o.system}; }
};

// All threads of this process so far (threads that have ended included;
// child processes not).
TCpuTimes ProcessCpuTimes();

// The calling thread alone.
TCpuTimes ThreadCpuTimes();

// Each thread of this process that runs now, as /proc/self/task counts it
// (in clock ticks, so to 10 ms); for telling which thread a cost belongs to.
struct TThreadCpu
{
    pid_t tid = 0;
    std::string name;
    TCpuTimes times;
};
std::vector<TThreadCpu> ThreadsCpuTimes();

// The per-thread times spent between `before` and `after` (threads matched by
// id; a thread started meanwhile counts from zero), busiest first.
std::vector<TThreadCpu> ThreadsCpuSpent(const std::vector<TThreadCpu>& before, const std::vector<TThreadCpu>& after);

// User plus system time of all threads of this process so far, in seconds
// (threads that have ended included; child processes not).
double ProcessCpuSeconds();

// Processor time of a child process that has ended, from its rusage.
TCpuTimes RusageTimes(const struct rusage& usage);

// Monotonic wall-clock time in seconds, for rates and durations.
double MonotonicSeconds();
