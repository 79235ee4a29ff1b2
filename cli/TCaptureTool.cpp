// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line capture's run.
#include "cli/TCaptureTool.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "TamriskVersion.h"
#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "cli/TStopSignals.h"
#include "frontend/CaptureTexts.h"
#include "serial/PortTables.h"
#include "serial/SerialDevices.h"
#include "settings/TCommSettings.h"

namespace {

static_assert(std::tuple_size<TPortLatencies>::value == TCaptureEngine::DEFAULT_PORTS, "a latency per port");

wxString PortState(const TPortSnapshot& port, const std::optional<int>& latency)
{
    if (!port.opened)
        return "closed";
    if (port.lost)
        return "lost";
    if (latency)
        return "opened (" + wxString::FromUTF8(LatencyTimerText(*latency)) + ")";
    return "opened";
}

// ", latency timer 1 ms" for a device whose adapter states its timer.
std::string LatencySuffix(const std::optional<int>& latency)
{
    return latency ? ", " + LatencyTimerText(*latency) : std::string();
}

// A line for each adapter that went away or came back, and for line errors
// counted, from the capture's own events, in their order: a loss and a return
// closer together than any look are both told. An adapter that came back is
// a device opened anew, whose latency timer is read again (only then: sysfs
// is not polled).
void ReportEvents(const std::vector<TCaptureEvent>& events, const TCaptureSnapshot& snapshot, TPortLatencies& latencies,
                  std::ostream& err, bool statusLine)
{
    const char* start = statusLine ? "\r\033[K" : "";
    for (const TCaptureEvent& event : events)
    {
        const std::string name(event.port.utf8_str());
        if (event.kind == TEventKind::Lost)
            err << start << "tamrisk-capture: " << name << " lost\n";
        if (event.kind == TEventKind::Back)
        {
            std::optional<int> latency;
            for (unsigned i = 0; i < TCaptureEngine::DEFAULT_PORTS; ++i)
            {
                if (snapshot.port[i].name == event.port)
                {
                    latencies[i] = ReadLatencyTimer(std::string(snapshot.port[i].path.utf8_str()));
                    latency = latencies[i];
                }
            }
            err << start << "tamrisk-capture: " << name << " opened again" << LatencySuffix(latency) << "\n";
        }
        if (event.kind == TEventKind::LineErrors)
            err << start
                << "tamrisk-capture: line errors: " << LineErrorsText(event.port, true, event.counts).utf8_str()
                << "\n";
    }
}

// Whether standard output is a pipe or FIFO whose reader has gone: poll
// reports POLLERR for its writing end then.
bool StandardOutputClosed()
{
#ifdef _WIN32
    return false;  // a write tells, with EPIPE
#else
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) > 0 && (out.revents & POLLERR) != 0;
#endif
}

}  // namespace

std::string CaptureStatusText(const TCaptureSnapshot& snapshot, const TPortLatencies& latencies)
{
    const TPortSnapshot& port1 = snapshot.port[0];
    const TPortSnapshot& port2 = snapshot.port[1];
    wxString text = wxString::Format(
        "Saved %llu bytes | %s %s, %s %s | line errors: ", static_cast<unsigned long long>(snapshot.savedBytes),
        port1.name, PortState(port1, latencies[0]), port2.name, PortState(port2, latencies[1]));
    text << LineErrorsText(port1.name, port1.counted, port1.counts) << ", "
         << LineErrorsText(port2.name, port2.counted, port2.counts);
    if (snapshot.logUnansweredSeconds > 0)
        text << " | the log file has not answered for " << snapshot.logUnansweredSeconds << " s";
    else if (snapshot.logWriteFailed)
        text << " | error on writing the log file: data is held back";
    return std::string(text.utf8_str());
}

int RunCapture(const TCaptureOptions& options, std::ostream& err, bool statusLine)
{
    // The settings file gives the device of each row, and the ports and the
    // rate that the command line leaves open. It is only read.
    TCommSettings settings(wxT("Tamrisk.ini"));
    unsigned rows[TCaptureEngine::DEFAULT_PORTS] = {settings.m_comm1Port, settings.m_comm2Port};
    for (size_t i = 0; i < options.devices.size() && i < TCaptureEngine::DEFAULT_PORTS; ++i)
    {
        const TDeviceChoice& device = options.devices[i];
        rows[i] = device.row;
        if (!device.path.empty() && !SetPortDevicePath(device.row, device.path))
        {
            err << "tamrisk-capture: cannot use the device name '" << device.path << "'\n";
            return 1;
        }
    }
    if (rows[0] == rows[1])
    {
        err << "tamrisk-capture: both ports are " << PortNames[rows[0]].displayName.utf8_str()
            << ": name two devices\n";
        return 1;
    }
    if (SameDevice(PortNames[rows[0]].devicePath, PortNames[rows[1]].devicePath))
    {
        err << "tamrisk-capture: both ports are " << Quoted(PortNames[rows[0]].devicePath) << ": name two devices\n";
        return 1;
    }

    TStopSignals signals;  // before the engine's threads start, so they inherit its mask
    if (!signals.Ready())
    {
        err << "tamrisk-capture: cannot wait for signals: " << std::strerror(errno) << "\n";
        return 1;
    }
    TCaptureEngine engine;
    SetPortRow(engine, 0, static_cast<uint8_t>(rows[0]));
    SetPortRow(engine, 1, static_cast<uint8_t>(rows[1]));
    SetBaudRow(engine, options.baudIndex ? *options.baudIndex : settings.BaudRateRow());
    SetHandshakes(engine, options.rtsCts, options.dtrDsr);
    engine.SetHexMode(options.hex);
    engine.SetMarkEvents(options.markEvents);
    if (options.breakText)
    {
        engine.SetBreakPattern(ParseBreakPatternText(wxString::FromUTF8(options.breakText->c_str())));
        engine.SetBreakEnabled(true);
    }
    // Everything that can refuse the capture comes before anything changes:
    // both ports are opened before either is read, and the log is opened
    // (emptied only once the capture runs) after them. A refusal leaves an
    // existing log as it was and every byte waiting on a port.
    TPortLatencies latencies;
    for (unsigned port = 0; port < TCaptureEngine::DEFAULT_PORTS; ++port)
    {
        const TPortEntry& row = PortNames[rows[port]];
        if (!engine.OpenPort(port))
        {
            err << "tamrisk-capture: cannot open " << row.displayName.utf8_str() << " (" << row.devicePath << ")\n";
            return 1;
        }
    }
    // "-": standard output, for a pipe into another program. pcapng: the
    // stream tamrisk-extcap gives Wireshark, for a file or for sshdump.
    TLogOutput output;
    output.pcapng = options.pcapng;
    output.application = std::string("tamrisk-capture ") + TAMRISK_VERSION_TEXT;
    if (options.log == "-")
    {
#ifdef _WIN32
        const int out = ::_dup(_fileno(stdout));
#else
        const int out = ::dup(STDOUT_FILENO);
#endif
        if (out < 0)
        {
            err << "tamrisk-capture: cannot write to standard output\n";
            return 1;
        }
        engine.UseLogFile(TLogFile::Adopt(out), output);
    }
    else
    {
        TLogFile file = TLogFile::Open(options.log);
        if (!file.IsOpen())
        {
            err << "tamrisk-capture: cannot open the log file " << options.log << "\n";
            return 1;
        }
        engine.UseLogFile(std::move(file), output);
    }
    if (!engine.Start())
    {
        err << "tamrisk-capture: cannot start the capture's threads\n";
        return 1;
    }
    for (unsigned port = 0; port < TCaptureEngine::DEFAULT_PORTS; ++port)
    {
        // Read once the port is open, when the serial layer has asked the
        // driver for low latency: the timer the capture runs with. A device
        // that states none (most) gets no line.
        const TPortEntry& row = PortNames[rows[port]];
        latencies[port] = ReadLatencyTimer(row.devicePath);
        if (latencies[port])
            err << "tamrisk-capture: " << row.displayName.utf8_str() << " (" << row.devicePath
                << "): " << LatencyTimerText(*latencies[port]) << "\n";
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const bool timed = options.durationSeconds.has_value();
    const Clock::time_point end = timed
                                      ? start + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(options.durationSeconds.value_or(0)))
                                      : Clock::time_point::max();
    // Looked at four times a second, so that a reader of the log that has
    // gone ends the capture within a second; the status line changes once a
    // second.
    constexpr std::chrono::milliseconds LOOK(250);
    Clock::time_point nextStatus = Clock::now();
    bool stop = false;
    bool readerGone = false;
    while (!stop)
    {
        std::chrono::milliseconds wait(LOOK);
        if (timed)
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                break;
            wait = std::min(wait, left);
        }
        stop = signals.Wait(wait);
        const TCaptureSnapshot snapshot = engine.Snapshot();
        ReportEvents(engine.TakeEvents(), snapshot, latencies, err, statusLine);
        // A write tells of a pipe whose reader has gone; standard output
        // tells it too while nothing is written.
        readerGone = snapshot.logReaderGone || (options.log == "-" && StandardOutputClosed());
        stop = stop || readerGone;
        if (statusLine && Clock::now() >= nextStatus)
        {
            err << "\r" << CaptureStatusText(snapshot, latencies) << "\033[K" << std::flush;
            nextStatus = Clock::now() + std::chrono::seconds(1);
        }
    }
    // The readers stop and the writer writes everything held, for as long as
    // its writes make progress; a write that hangs is given up after a
    // second. A second Ctrl-C or SIGTERM
    // meanwhile does not cut the stop short: it is answered, once.
    std::atomic<bool> stopped{false};
    bool written = false;
    std::thread stopper([&] {
        written = engine.Stop();
        stopped = true;
    });
    bool answered = false;
    while (!stopped.load())
    {
        if (signals.Wait(std::chrono::milliseconds(100)) && !answered)
        {
            err << (statusLine ? "\r\033[K" : "")
                << "tamrisk-capture: still writing the log; it ends once everything is written\n";
            answered = true;
        }
    }
    stopper.join();
    ReportEvents(engine.TakeEvents(), engine.Snapshot(), latencies, err, statusLine);
    if (statusLine)
        err << "\r" << CaptureStatusText(engine.Snapshot(), latencies) << "\033[K\n";
    if (readerGone)
    {
        err << "tamrisk-capture: the log's reader has gone; the capture ended\n";
        return 1;
    }
    if (!written)
    {
        err << "tamrisk-capture: the log file takes no more; what it did not take is lost\n";
        return 1;
    }
    return 0;
}
