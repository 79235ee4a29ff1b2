// SPDX-License-Identifier: GPL-3.0-or-later
// The capture engine: a port reader for each of its ports (one to eight, two
// unless set), which only read, one log writer that merges their chunks in
// the order of their first bytes, and everything a
// capture holds: the log file, the record format and break-pattern state,
// the simulated trigger, the counters, the port states and the live view's
// tap. It knows no window: the main window, the command line and the tests
// each own one engine, drive it through these calls and show its snapshot.
// Standard library, wxBase strings and the serial layer only.
//
// Thread contract:
// - One controlling thread (the GUI thread, or the command line's main
//   thread) calls everything here, except that the live view's tap has its
//   own contract and the option setters may be called from any thread.
// - No call waits for the writer or for a write: a new log file, closing it
//   and the options reach the writer without blocking. OpenPort and
//   ClosePort wait for at most one read of that port: up to 100 ms for a
//   first byte (READ_IDLE_WAIT_MS), or, once one came, up to 100 ms of its
//   record (RECORD_TIME_LIMIT_MS) and the record gap after it, which at 50
//   baud is most of a second.
// - What the writer uses lives in a block shared with its thread, so that a
//   writer stuck in a write that never returns (a FIFO nobody reads, a hung
//   network mount) can be left behind by Stop without anything it uses going
//   away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "capture/TEventFeed.h"
#include "capture/TLiveTap.h"
#include "capture/TLogFile.h"
#include "capture/TLogFileThread.h"
#include "serial/TPortConfig.h"
#include "serial/TSerialLayerInterface.h"
#include "serial/TSerialPort.h"

class TCommunication;
struct TCaptureShared;
struct TWriterEnd;

// A port's state as the engine's snapshot shows it.
struct TPortSnapshot
{
    bool present = false;  // its reader runs
    bool used = false;     // it has a device (a port with none is not captured)
    wxString name;         // the name the port is (or would be) opened under
    wxString path;         // the chosen port's device
    wxString rate;         // the baud rate's text
    wxString frame;        // the character frame's short form, "8N1"
    bool opened = false;
    bool lost = false;
    // What its last open found: why it failed, or the rate and frame the
    // driver really set (a rate more than 2 % off the asked one: RateDiffers).
    TOpenOutcome lastOpen;
    bool counted = false;  // the driver keeps line error counters
    TLineErrorCounts counts;
    // The stop left its reader behind in a read that did not return: what
    // that read had begun to receive is not in the log.
    bool leftBehind = false;

    bool operator==(const TPortSnapshot& o) const;
};

struct TCaptureSnapshot
{
    std::vector<TPortSnapshot> port;  // one per port of the engine, in order
    uint64_t savedBytes = 0;          // received bytes written to the current log file
    bool logWriteFailed = false;      // a write failed and the data is held back
    bool logReaderGone = false;       // the log is a pipe or FIFO that no one reads any more
    // How long a write has waited for the log file, in whole seconds, from
    // UNANSWERED_AFTER on; 0 otherwise. A new log file, or closing it, ends
    // the wait at once.
    uint32_t logUnansweredSeconds = 0;
    bool hasLogFile = false;

    bool operator==(const TCaptureSnapshot& o) const;
};

class TCaptureEngine
{
public:
    // The ports of an engine until SetPortCount: the window's two.
    static constexpr unsigned DEFAULT_PORTS = 2;
    // How much each port may hold queued while the log is held back: about a
    // minute and a half at 1843200 baud.
    static constexpr size_t DEFAULT_QUEUE_BYTES = size_t{16} << 20;
    // How long Stop waits for a write that makes no progress.
    static constexpr std::chrono::milliseconds DEFAULT_WRITER_WAIT{1000};
    // How long Stop waits for the readers to sweep their ports and end: the
    // sweep's half second and a read's longest wait, with room to spare.
    static constexpr std::chrono::milliseconds READERS_WAIT{1000};
    // A write that has waited this long for the log file shows in the snapshot.
    static constexpr std::chrono::seconds UNANSWERED_AFTER{2};
    // How often Stop looks at the writer's progress.
    static constexpr std::chrono::milliseconds WRITER_LOOK{100};

    // `triggerOrigin`: where the simulated trigger's periods are counted from,
    // the program's start. `layer`: the serial layer the ports open on; null
    // for the platform's own, otherwise one that outlives the engine (a test's
    // device whose driver counts line errors).
    explicit TCaptureEngine(size_t queueBytes = DEFAULT_QUEUE_BYTES,
                            std::chrono::steady_clock::time_point triggerOrigin = std::chrono::steady_clock::now(),
                            TSerialLayerInterface* layer = nullptr);
    ~TCaptureEngine();

    TCaptureEngine(const TCaptureEngine&) = delete;
    TCaptureEngine& operator=(const TCaptureEngine&) = delete;

    // Starts the readers and the writer. False when a thread could not be
    // made; a port whose reader did not start is absent from then on.
    bool Start();
    // Stops the readers, which first read what their ports still have (half a
    // second at most) and then close them; a reader whose read does not
    // return within READERS_WAIT is left behind with its device. Then lets
    // the writer write everything held (the trigger no longer holds it) and
    // waits for it while its writes make progress, giving up once one has
    // made none for `writerWait`: it is then left to end on its own. So a
    // stop with hung parts lasts about READERS_WAIT + writerWait. True when
    // everything held was written; StopEnd says what became of the rest.
    // Only the destructor may follow.
    bool Stop(std::chrono::milliseconds writerWait = DEFAULT_WRITER_WAIT);
    // What the stop did with the records it held, once Stop has returned.
    enum class TStopEnd
    {
        Written,     // every queue emptied into the log
        Dropped,     // the writer ended with records it could not write
        WriterLeft,  // a write made no progress for writerWait: left behind
    };
    struct TStopReport
    {
        TStopEnd end = TStopEnd::Written;
        uint64_t droppedBytes = 0;  // of Dropped: the received bytes not written
    };
    TStopReport StopReport() const { return m_stopReport; }

    // How many ports the engine has (1 .. MAX_CAPTURE_PORTS); before Start
    // only, which it then refuses with false. The ports' values are kept as
    // far as they reach; new ports have none (not in use).
    bool SetPortCount(unsigned count);
    unsigned PortCount() const { return static_cast<unsigned>(m_readers.size()); }
    // A port's value: its name, device and line settings. It applies from
    // the port's next OpenPort. A port whose value has no device path is not
    // in use: it is never opened, and OpenPorts passes it by. Any thread.
    void SetPort(unsigned port, const TPortConfig& config);
    TPortConfig Port(unsigned port) const;

    // Whether the bytes that already wait in a port's driver when it opens
    // are dropped (true) or logged first, behind an event line that says
    // they waited from before the capture (false, the default). Takes effect
    // from the next open.
    void SetFlushWaiting(bool on);
    bool FlushWaiting() const { return m_flushWaiting; }

    // (Re)opens one port with the current settings; true when it is open.
    // Before Start it opens the port without reading it: a front end that
    // opens both ports first refuses a capture that cannot begin with nothing
    // taken from either, and its log file untouched.
    bool OpenPort(unsigned port);
    void ClosePort(unsigned port);
    // Every port in use; true when there is one and all of them are open.
    bool OpenPorts();
    void ClosePorts();

    // Opens `path` as the new log file, created if needed and emptied; the old
    // one is closed first. The open runs on the file's own thread, waited for
    // up to TLogFileThread::OPEN_WAIT. True when it opened; when it did not,
    // the old one is closed all the same, and errno says why: EBUSY where a
    // write that hung was left behind in that very file and has not
    // returned, ETIMEDOUT where the open did not return in time. The
    // saved-byte count starts again from 0.
    bool OpenLogFile(const std::string& path);
    // The same with a file opened by TLogFileThread::Open, written as
    // `output` says (the text log, or pcapng).
    void UseLogFile(std::unique_ptr<TLogFileThread> file, TLogOutput output = TLogOutput());
    // The same with a file the caller opened (standard output, say), written
    // where it stands and never emptied.
    void UseLogFile(TLogFile file, TLogOutput output = TLogOutput());
    void CloseLogFile();

    // HEX (true) or BIN; takes effect from the next byte.
    void SetHexMode(bool hex);
    bool HexMode() const;
    // "Put Break after": the switch and the pattern's bytes (at most 20 count).
    void SetBreakEnabled(bool on);
    void SetBreakPattern(const std::vector<uint8_t>& pattern);
    // "Mark events in the log": each port opened, closed, lost, back, its
    // line errors counted and its handshake lines (CTS, DSR, DCD, RI)
    // changed become event lines among the records, in their place in time.
    // Off by default; takes effect from the next event.
    void SetMarkEvents(bool on);
    bool MarkEvents() const;
    // The simulated trigger, its period and its pulse in milliseconds.
    void SetTrigger(bool on, uint32_t period, uint32_t pulse);
    bool TriggerOn() const;
    uint32_t TriggerPeriod() const;
    uint32_t TriggerPulse() const;

    TCaptureSnapshot Snapshot() const;
    uint64_t SavedBytes() const;
    // Bytes of the port's chunks waiting for the writer.
    uint64_t QueuedBytes(unsigned port) const;

    // The ports' events (opened, closed, lost, back, line errors counted,
    // handshake lines changed) since the last call, in the log's order with
    // the capture's stamps, whether or not the log marks them. One taker: the
    // command line's lines, or the window's live view. `dropped`, where
    // given, gets how many events before these the taker missed because it
    // looked too seldom (TEventFeed::MAX_EVENTS are kept).
    std::vector<TCaptureEvent> TakeEvents(uint64_t* dropped = nullptr);

    // Every record written goes here while it is started.
    TLiveTap& LiveTap();

private:
    std::shared_ptr<TCaptureShared> m_shared;
    TSerialLayerInterface* const m_layer;
    std::vector<std::shared_ptr<TCommunication>> m_readers;
    std::vector<bool> m_readerRuns;
    std::atomic<bool> m_flushWaiting{false};
    bool m_started = false;
    std::thread m_writer;
    std::shared_ptr<TWriterEnd> m_writerEnd;
    bool m_stopped = false;
    TStopReport m_stopReport;
};
