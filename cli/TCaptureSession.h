// SPDX-License-Identifier: GPL-3.0-or-later
// One capture from the command line, the steps tamrisk-capture and
// tamrisk-extcap share: check the ports, open them, open the output, start
// reading only once the output is ready, capture until a stop signal, the
// duration or the output's reader going away, stop and write everything
// held, and give the exit status. What each program does its own way (its
// output, its lines while it runs) it does through a TSessionFrontEnd. POSIX
// signals or the Windows console; no window.
//
// Thread contract: the program's main thread makes the session and runs it;
// the front end is called on that thread only. The engine's threads start in
// Run and have ended (or been left behind by a stop that hung) when it
// returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/TCaptureEngine.h"
#include "capture/TLogFile.h"
#include "capture/TLogFileThread.h"
#include "cli/TOpenWatchLayer.h"
#include "serial/TPortConfig.h"

class TStopSignals;

// The exit statuses of both programs.
constexpr int EXIT_ENDED = 0;         // ran and ended: a stop signal, the duration, or the output's reader gone
constexpr int EXIT_NOT_BEGUN = 1;     // could not begin, and changed nothing: a port or the output did not open
constexpr int EXIT_COMMAND_LINE = 2;  // a command line the program does not accept
constexpr int EXIT_OUTPUT_LOST = 3;   // ran, but the output took no more at the end: what it did not take is lost

// What a session captures, and how.
struct TSessionOptions
{
    std::vector<TPortConfig> ports;  // 1 to MAX_CAPTURE_PORTS, each with its own device
    bool hex = true;
    std::vector<uint8_t> breakPattern;  // empty: no line breaks
    bool markEvents = false;
    bool flush = false;  // drop what waited in the drivers before the capture
    std::optional<double> durationSeconds;
};

// How a session's output came to be.
enum class TOutputOpen
{
    Opened,
    Stopped,  // a stop signal came while the output waited for its reader: nothing was captured
    Failed,   // the error says why
};

// Why a capture ended.
enum class TSessionEnd
{
    Signal,      // a stop signal (Ctrl-C, SIGTERM, SIGHUP; Windows' console events)
    Duration,    // the time it was given is over
    ReaderGone,  // the output's reader went away (a pipe or FIFO closed)
};

// What each program does its own way. Called on the session's thread.
class TSessionFrontEnd
{
public:
    virtual ~TSessionFrontEnd() = default;

    // Opens where the records go, once every port is open and before any is
    // read: *file, on a thread of its own, written as *output says. It may
    // wait for a reader while `signals` still end the wait (Stopped).
    // Failed: a line in `error`.
    virtual TOutputOpen OpenOutput(TStopSignals& signals, std::unique_ptr<TLogFileThread>& file, TLogOutput& output,
                                   std::string& error) = 0;
    // The output's name in a line, "the log file".
    virtual std::string OutputName() const { return "the output"; }
    // Whether the output's reader has gone while nothing is written (a
    // write tells it as well); looked at four times a second.
    virtual bool OutputReaderGone() { return false; }
    // The capture reads its ports from now on.
    virtual void Started(const std::vector<TPortConfig>&) {}
    // About four times a second while the capture runs: its state and the
    // ports' events since the last call.
    virtual void Running(const TCaptureSnapshot&, const std::vector<TCaptureEvent>&) {}
    // Before the events of a call to Running or Ended: this many events came
    // faster than the front end took them, and only the newest were kept.
    virtual void EventsDropped(uint64_t) {}
    // A stop signal came again while the capture writes what it holds.
    virtual void StillStopping() {}
    // The capture has stopped: `last` is its state as it ended, each port
    // still named (EndSnapshot), and the events of its last moments.
    virtual void Ended(TSessionEnd, const TCaptureSnapshot&, const std::vector<TCaptureEvent>&) {}
    // Last, where the stop gave nothing up: every byte read, `savedBytes`
    // of them, is in the output.
    virtual void AllWritten(uint64_t) {}
};

// The snapshot of a capture that has stopped: `end`, taken after the stop,
// with each port that is gone from it as `last` (the last snapshot while it
// ran) showed it, closed, so that its name and its line errors stay; a port
// in neither takes its name from `ports`.
TCaptureSnapshot EndSnapshot(const TCaptureSnapshot& last, const TCaptureSnapshot& end,
                             const std::vector<TPortConfig>& ports);

class TCaptureSession
{
public:
    // `program` begins each line on `err` ("tamrisk-capture"). `layer`: the
    // serial layer the ports open on; null for the platform's own, otherwise
    // one that outlives the session (a test's recording layer).
    TCaptureSession(std::string program, std::ostream& err, TSerialLayerInterface* layer = nullptr);

    // Captures as `options` say, `frontEnd` doing the program's own part,
    // and returns the exit status. Everything that can refuse the capture
    // comes before anything changes: the ports are checked (the same device
    // twice is refused, also under two names), all of them opened, then the
    // output; a refusal names its fault in one line (for a port that did not
    // open, the system's reason), leaves the output as it was and takes no
    // byte from any port. A port whose driver set a rate more than 2 % off
    // the one asked is told of in a line, and the capture goes on. Reading
    // begins once the output is ready, so that no record waits unread for it.
    [[nodiscard]] int Run(const TSessionOptions& options, TSessionFrontEnd& frontEnd);

    // How often the capture looks at its signals, its duration and its
    // output's reader while it runs.
    static constexpr std::chrono::milliseconds LOOK{250};

private:
    // Each a step of Run; false with the line said.
    bool CheckPorts(const std::vector<TPortConfig>& ports);
    bool OpenPorts(TCaptureEngine& engine, const TOpenWatchLayer& watch, const std::vector<TPortConfig>& ports);
    // Runs the capture until it ends; the last snapshot while it ran.
    TSessionEnd Capture(TCaptureEngine& engine, TStopSignals& signals, const TSessionOptions& options,
                        TSessionFrontEnd& frontEnd, TCaptureSnapshot& last);
    // Stops the engine, answering stop signals meanwhile; whether everything
    // held was written.
    bool Stop(TCaptureEngine& engine, TStopSignals& signals, TSessionFrontEnd& frontEnd);
    void Say(const std::string& line);

    std::string m_program;
    std::ostream& m_err;
    TSerialLayerInterface* m_layer;
};
