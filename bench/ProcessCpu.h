// Processor time of this process and of the calling thread, for the capture
// benchmark's "processor time above idle" figures. No wxWidgets.
#pragma once

// User plus system time of all threads of this process so far, in seconds
// (threads that have ended included; child processes not).
double ProcessCpuSeconds();

// Monotonic wall-clock time in seconds, for rates and durations.
double MonotonicSeconds();
