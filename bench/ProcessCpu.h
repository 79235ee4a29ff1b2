// Processor time of this process and of the calling thread, for the capture
// benchmark's "processor time above idle" figures. No wxWidgets.
#pragma once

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

// User plus system time of all threads of this process so far, in seconds
// (threads that have ended included; child processes not).
double ProcessCpuSeconds();

// Monotonic wall-clock time in seconds, for rates and durations.
double MonotonicSeconds();
