// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of a capture from the command line.
#include "cli/TCaptureSession.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "cli/TCaptureArgs.h"
#include "cli/TStopSignals.h"
#include "frontend/OpenFailures.h"
#include "serial/SerialDevices.h"
#include "serial/TSerialPort.h"

namespace {

// The platform's serial layer, watched. It lives as long as the process: a
// reader that a stop left behind in a read that did not return still uses
// it.
TOpenWatchLayer& PlatformWatch()
{
    static TOpenWatchLayer* const watch = new TOpenWatchLayer(*CreatePlatformSerialLayer());
    return *watch;
}

// The engine's events for the front end, told first how many it missed.
std::vector<TCaptureEvent> TakeEvents(TCaptureEngine& engine, TSessionFrontEnd& frontEnd)
{
    uint64_t dropped = 0;
    std::vector<TCaptureEvent> events = engine.TakeEvents(&dropped);
    if (dropped != 0)
        frontEnd.EventsDropped(dropped);
    return events;
}

}  // namespace

TCaptureSnapshot EndSnapshot(const TCaptureSnapshot& last, const TCaptureSnapshot& end,
                             const std::vector<TPortConfig>& ports)
{
    TCaptureSnapshot shown = end;
    if (shown.port.size() < ports.size())
        shown.port.resize(ports.size());
    for (size_t i = 0; i < shown.port.size(); ++i)
    {
        TPortSnapshot& port = shown.port[i];
        if (port.present)
            continue;
        const bool leftBehind = port.leftBehind;
        if (i < last.port.size() && last.port[i].present)
            port = last.port[i];
        port.leftBehind = leftBehind;
        port.present = false;
        port.opened = false;
        port.lost = false;
        if (port.name.empty() && i < ports.size())
            port.name = wxString::FromUTF8(ports[i].name.c_str());
    }
    return shown;
}

TCaptureSession::TCaptureSession(std::string program, std::ostream& err, TSerialLayerInterface* layer)
    : m_program(std::move(program)), m_err(err), m_layer(layer)
{}

void TCaptureSession::Say(const std::string& line)
{
    m_err << m_program << ": " << line << "\n" << std::flush;
}

bool TCaptureSession::CheckPorts(const std::vector<TPortConfig>& ports)
{
    if (ports.empty() || ports.size() > MAX_CAPTURE_PORTS)
    {
        Say("1 to " + std::to_string(MAX_CAPTURE_PORTS) + " ports, not " + std::to_string(ports.size()));
        return false;
    }
    for (size_t i = 0; i < ports.size(); ++i)
    {
        if (ports[i].path.empty())
        {
            Say(ports[i].name + " has no device");
            return false;
        }
        // By device, not by name: a /dev/serial/by-id link and its node are
        // one device, and the second open of it would be refused anyway.
        for (size_t j = 0; j < i; ++j)
        {
            if (SameDevice(ports[j].path, ports[i].path))
            {
                Say(ports[j].name + " and " + ports[i].name + " are both " + Quoted(ports[j].path) +
                    ": give each port a device of its own");
                return false;
            }
        }
    }
    return true;
}

bool TCaptureSession::OpenPorts(TCaptureEngine& engine, const TOpenWatchLayer& watch,
                                const std::vector<TPortConfig>& ports)
{
    // All of them before any is read: one that does not open refuses the
    // capture with nothing taken from the others.
    for (unsigned i = 0; i < ports.size(); ++i)
    {
        const TPortConfig& port = ports[i];
        if (engine.OpenPort(i))
            continue;
        const TDeviceOpen open = watch.LastOpen(port.path);
        // The handle knows the system's reason also where it refused the
        // device before asking the layer to open it.
        const TOpenOutcome outcome = engine.Snapshot().port[i].lastOpen;
        const int32_t systemError = outcome.systemError != 0 ? outcome.systemError : open.systemError;
        if (systemError != 0)
            Say(PortOpenFailureText(port.name, port.path, systemError));
        else if (outcome.failure == TOpenFailure::Params)
            Say("cannot open " + port.name + " (" + port.path + "): this system cannot set " + FrameText(port.frame) +
                " at " + std::to_string(port.baudRate) + " baud");
        else if (open.settingsRefused)
            Say("cannot open " + port.name + " (" + port.path + "): its driver refuses " + FrameText(port.frame) +
                " at " + std::to_string(port.baudRate) + " baud");
        else
            Say("cannot open " + port.name + " (" + port.path + ")");
        return false;
    }
    // A receiver reads a line whose rate is off by a few per cent; further
    // off, the bytes come out wrong, which the user should know before
    // reading the log.
    for (const TPortConfig& port : ports)
    {
        const TDeviceOpen open = watch.LastOpen(port.path);
        if (open.opened && open.setRate != 0 && RateDiffers(port.baudRate, open.setRate))
            Say(port.name + " (" + port.path + "): its driver set " + std::to_string(open.setRate) + " baud for the " +
                std::to_string(port.baudRate) + " asked");
    }
    return true;
}

TSessionEnd TCaptureSession::Capture(TCaptureEngine& engine, TStopSignals& signals, const TSessionOptions& options,
                                     TSessionFrontEnd& frontEnd, TCaptureSnapshot& last)
{
    using Clock = std::chrono::steady_clock;
    const bool timed = options.durationSeconds.has_value();
    const Clock::time_point end =
        timed ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.durationSeconds.value_or(0)))
              : Clock::time_point::max();
    for (;;)
    {
        std::chrono::milliseconds wait(LOOK);
        if (timed)
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return TSessionEnd::Duration;
            wait = std::min(wait, left);
        }
        const bool stop = signals.Wait(wait);
        last = engine.Snapshot();
        frontEnd.Running(last, TakeEvents(engine, frontEnd));
        if (stop)
            return TSessionEnd::Signal;
        // A write tells of a pipe whose reader has gone; the front end's look
        // tells it too while nothing is written.
        if (last.logReaderGone || frontEnd.OutputReaderGone())
            return TSessionEnd::ReaderGone;
    }
}

bool TCaptureSession::Stop(TCaptureEngine& engine, TStopSignals& signals, TSessionFrontEnd& frontEnd)
{
    // The readers stop and the writer writes everything held, for as long as
    // its writes make progress. A stop signal meanwhile does not cut that
    // short: the front end answers it, once.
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
            frontEnd.StillStopping();
            answered = true;
        }
    }
    stopper.join();
    return written;
}

int TCaptureSession::Run(const TSessionOptions& options, TSessionFrontEnd& frontEnd)
{
    if (!CheckPorts(options.ports))
        return EXIT_NOT_BEGUN;
    TStopSignals signals;  // before the engine's threads start, so that they inherit its mask
    if (!signals.Ready())
    {
        Say(std::string("cannot wait for signals: ") + std::strerror(errno));
        return EXIT_NOT_BEGUN;
    }
    // The layer the ports open on, watched, so that a port that does not open
    // can be said why.
    std::optional<TOpenWatchLayer> ownWatch;
    if (m_layer != nullptr)
        ownWatch.emplace(*m_layer);
    TOpenWatchLayer& watch = ownWatch ? *ownWatch : PlatformWatch();
    TCaptureEngine engine(TCaptureEngine::DEFAULT_QUEUE_BYTES, std::chrono::steady_clock::now(), &watch);
    if (!engine.SetPortCount(static_cast<unsigned>(options.ports.size())))
    {
        Say("cannot capture " + std::to_string(options.ports.size()) + " ports");
        return EXIT_NOT_BEGUN;
    }
    for (unsigned i = 0; i < options.ports.size(); ++i)
        engine.SetPort(i, options.ports[i]);
    engine.SetHexMode(options.hex);
    engine.SetMarkEvents(options.markEvents);
    // Before the ports open: their open takes what waited in the drivers.
    engine.SetFlushWaiting(options.flush);
    if (!options.breakPattern.empty())
    {
        engine.SetBreakPattern(options.breakPattern);
        engine.SetBreakEnabled(true);
    }
    if (!OpenPorts(engine, watch, options.ports))
        return EXIT_NOT_BEGUN;

    std::unique_ptr<TLogFileThread> file;
    TLogOutput output;
    std::string error;
    switch (frontEnd.OpenOutput(signals, file, output, error))
    {
    case TOutputOpen::Opened: break;
    case TOutputOpen::Stopped: return EXIT_ENDED;  // before the output was ready: nothing was captured
    case TOutputOpen::Failed: Say(error); return EXIT_NOT_BEGUN;
    }
    engine.UseLogFile(std::move(file), output);
    if (!engine.Start())
    {
        Say("cannot start the capture's threads");
        static_cast<void>(engine.Stop(std::chrono::seconds(1)));
        return EXIT_NOT_BEGUN;
    }
    frontEnd.Started(options.ports);

    TCaptureSnapshot last;
    const TSessionEnd end = Capture(engine, signals, options, frontEnd, last);
    const bool written = Stop(engine, signals, frontEnd);
    const TCaptureSnapshot ended = EndSnapshot(last, engine.Snapshot(), options.ports);
    frontEnd.Ended(end, ended, TakeEvents(engine, frontEnd));
    bool leftBehind = false;
    for (const TPortSnapshot& port : ended.port)
    {
        if (!port.leftBehind)
            continue;
        leftBehind = true;
        Say(std::string(port.name.utf8_str()) +
            ": its read did not return; it was left with its device, and what it had begun to receive is not "
            "in the log");
    }
    // A reader that has gone takes nothing more: what it did not take is not
    // lost by the capture, it was not wanted.
    if (end == TSessionEnd::ReaderGone)
        return EXIT_ENDED;
    if (!written)
    {
        const TCaptureEngine::TStopReport report = engine.StopReport();
        if (report.end == TCaptureEngine::TStopEnd::Dropped)
            Say(frontEnd.OutputName() + " took no more at the end: " + std::to_string(report.droppedBytes) +
                " bytes captured are not in it");
        else
            Say(frontEnd.OutputName() + " takes no more; what it did not take is lost");
        return EXIT_OUTPUT_LOST;
    }
    if (!leftBehind)
        frontEnd.AllWritten(ended.savedBytes);
    return EXIT_ENDED;
}
