// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's run: sets up the engine from the options (and the settings
// file where the options leave something open), opens the log and both
// ports, captures until a stop signal or the end of the duration, and writes
// everything held before it returns. POSIX signals; no window.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/TCaptureArgs.h"
#include "serial/TPortConfig.h"

struct TCaptureSnapshot;

// Each port's latency timer in milliseconds, as its adapter's driver stated
// it when the port opened; empty where it states none.
using TPortLatencies = std::array<std::optional<int>, 2>;

// Exit status: 0 when the capture ran and ended, 1 when the log file or a
// port cannot be opened (named on `err`). The status line goes to `err` once a
// second while `statusLine` is set.
int RunCapture(const TCaptureOptions& options, std::ostream& err, bool statusLine);

// The status line's text: saved bytes, each port's state (an opened port
// with its latency timer, where known) and its line errors. `names` are the
// ports' names, for a port the snapshot no longer shows (once the capture has
// stopped its readers are gone).
std::string CaptureStatusText(const TCaptureSnapshot& snapshot, const std::vector<std::string>& names,
                              const TPortLatencies& latencies = {});

// The snapshot the end line shows: `end`, taken once the capture stopped,
// with each port that is gone from it as `last` (the last snapshot while it
// ran) showed it, closed: its name and its line errors stay.
TCaptureSnapshot EndSnapshot(const TCaptureSnapshot& last, const TCaptureSnapshot& end);

// What Tamrisk.ini gives a capture: the two ports it captures, their rate,
// and the device of each port name.
struct TIniPorts
{
    std::vector<std::string> names;  // "COM1", "COM2"
    uint32_t baudRate = 9600;
    std::function<std::string(const std::string& name)> deviceOf;
};
// Reads them from Tamrisk.ini, which it never writes. Needs wxBase set up.
TIniPorts ReadIniPorts();

// The ports of the command line, completed from the settings file: the
// device it gives a bare "COMn", and its rate where the command line gives
// none; no devices: its two ports. False, with a line naming the fault, for
// two ports on one device (two names of one device count as one).
bool ResolvePorts(const TCaptureOptions& options, const TIniPorts& ini, std::vector<TPortConfig>& ports,
                  std::string& error);

// Until the capture engine takes ports as values: its two rows (by the
// ports' names, COMn being row n - 1) and its rate's row. False, with a line,
// for ports it cannot take: not two, a rate not in its table, two rates, a
// frame other than 8N1.
bool EngineRows(const std::vector<TPortConfig>& ports, unsigned rows[2], uint8_t& baudIndex, std::string& error);
