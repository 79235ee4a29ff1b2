// SPDX-License-Identifier: GPL-3.0-or-later
// The child processes that push data into pseudo-terminals (TPtyPair of the
// test-support library): paced at a line rate or as fast as the kernel takes
// it, plus a plain `cat` of a device into a file as the kernel's own baseline.
// Feeding from child processes keeps their processor time out of the
// benchmark process's own figures. POSIX only; no wxWidgets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ProcessCpu.h"

// `size` reproducible pseudo-random bytes. With `textSafe`, 0x00 and 0x0A are
// left out: in BIN records 0x00 writes nothing and 0x0A cannot be told from a
// record start, so only such data can be checked back from a BIN log.
std::vector<uint8_t> MakeFeedData(size_t size, uint32_t seed, bool textSafe = false);

// Forks a child that writes all of `data` into `fd` and exits with 0 once it
// is written (1 on a write error). bytesPerSecond 0: as fast as the fd takes
// it; otherwise paced against the monotonic clock in 10 ms steps.
[[nodiscard]] pid_t StartFeeder(int fd, const std::vector<uint8_t>& data, double bytesPerSecond);

// The same for the first `total` bytes of the stream that repeats `block`
// without end: a long feed that takes little memory.
[[nodiscard]] pid_t StartRepeatingFeeder(int fd, const std::vector<uint8_t>& block, uint64_t total,
                                         double bytesPerSecond);

// Starts `cat` with `inputFd` as its standard input and `outputPath` (created
// or truncated) as its standard output; -1 on failure.
[[nodiscard]] pid_t StartCat(int inputFd, const std::string& outputPath);

// Waits for a child to end; kills it when `timeout` passes first. True when it
// exited with status 0. `how`, when given, says how it ended.
bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, std::string* how = nullptr);

// Whether a child still runs, and if it has ended, how (it is reaped).
std::string ChildState(pid_t pid);

// Ends a child that runs until told (cat) and reaps it; `used`, when given,
// receives the processor time it spent.
void StopChild(pid_t pid, TCpuTimes* used = nullptr);

// Size of a file, 0 when it cannot be read.
uint64_t FileSize(const std::string& path);
