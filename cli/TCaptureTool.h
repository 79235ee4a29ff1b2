// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's run: sets up the engine from the options (and the settings
// file where the options leave something open), opens the log and both
// ports, captures until a stop signal or the end of the duration, and writes
// everything held before it returns. POSIX signals; no window.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "cli/TCaptureArgs.h"

struct TCaptureSnapshot;

// Each port's latency timer in milliseconds, as its adapter's driver stated
// it when the port opened; empty where it states none.
using TPortLatencies = std::array<std::optional<int>, 2>;

// Exit status: 0 when the capture ran and ended, 1 when the log file or a
// port cannot be opened (named on `err`). The status line goes to `err` once a
// second while `statusLine` is set.
int RunCapture(const TCaptureOptions& options, std::ostream& err, bool statusLine);

// The status line's text: saved bytes, each port's state (an opened port
// with its latency timer, where known) and its line errors.
std::string CaptureStatusText(const TCaptureSnapshot& snapshot, const TPortLatencies& latencies = {});
