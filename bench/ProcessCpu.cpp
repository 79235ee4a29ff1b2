#include "ProcessCpu.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

namespace
{
double Seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

TCpuTimes Usage(int who)
{
    rusage ru{};
    if (getrusage(who, &ru) != 0)
        return {};
    return {Seconds(ru.ru_utime), Seconds(ru.ru_stime)};
}
}  // namespace

TCpuTimes ProcessCpuTimes() { return Usage(RUSAGE_SELF); }

TCpuTimes ThreadCpuTimes() { return Usage(RUSAGE_THREAD); }

double ProcessCpuSeconds() { return ProcessCpuTimes().Total(); }

double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
