// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's own part of a capture session: its ports completed from
// the settings file, its log (a file, standard output, text or pcapng), and
// its lines while it runs (the latency timers, adapters lost and back, line
// errors, the status line). The steps themselves are TCaptureSession's.
// POSIX signals or the Windows console; no window.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/TCaptureArgs.h"
#include "serial/TPortConfig.h"

struct TCaptureSnapshot;

// Each port's latency timer in milliseconds, as its adapter's driver stated
// it when the port opened; empty where it states none. One per port.
using TPortLatencies = std::vector<std::optional<int>>;

// Captures as `options` say and returns the exit status (TCaptureSession's).
// The status line goes to `err` once a second while `statusLine` is set.
int RunCapture(const TCaptureOptions& options, std::ostream& err, bool statusLine);

// The status line's text: saved bytes, each port's state (an opened port
// with its latency timer, where known) and its line errors.
std::string CaptureStatusText(const TCaptureSnapshot& snapshot, const TPortLatencies& latencies = {});

// What Tamrisk.ini gives a capture: the ports it captures (port 2 may be
// none), their rate and frame, whether what waited at the open is dropped,
// and the device of each port name.
struct TIniPorts
{
    std::vector<std::string> names;  // "COM1", "COM2"
    uint32_t baudRate = 9600;
    TLineFrame frame;
    bool flush = false;
    std::function<std::string(const std::string& name)> deviceOf;
};
// Reads them from Tamrisk.ini, which it never writes. Needs wxBase set up.
TIniPorts ReadIniPorts();

// The ports of the command line, completed from the settings file: the
// device it gives a bare "COMn", and its rate and frame where the command
// line gives none; no devices: its ports.
std::vector<TPortConfig> ResolvePorts(const TCaptureOptions& options, const TIniPorts& ini);
