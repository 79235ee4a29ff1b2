// SPDX-License-Identifier: GPL-3.0-or-later
// A port reader: one thread per port that reads its serial port in chunks
// while the port is open, stamps each chunk when its first bytes arrive and
// puts it in its port's queue. It only reads: it never waits for the other
// reader, for the log file or for a hold, only for room in its queue, so that
// the system's receive buffer keeps what does not fit.
//
// Thread contract:
// - OpenPort, ClosePort, Start, Stop, the settings fields and m_opened belong
//   to the controlling thread (the GUI thread, or the command line's main
//   thread); Entry runs on the reader's own thread.
// - m_portLock guards m_port, m_openedName and the waiting bytes'
//   state: the reader holds it around
//   IsOpen and Read, OpenPort and ClosePort hold it for their whole run. It is
//   never held while the reader waits for room or sleeps, nor while it
//   queues a read's chunk; the bytes that waited from before an open are
//   queued under it (queuing never waits).
//   m_portGate is taken before it on both sides; OpenPort and ClosePort hold
//   the gate while they wait, so the reader cannot take the lock again at once
//   and the owner waits for one read at most.
// - m_configLock guards m_config, the port value of the next OpenPort, which
//   may be set on any thread (the engine's setters promise it); OpenPort
//   copies it once. A new value applies from the next OpenPort: the chunks
//   and the status texts carry m_openedName, the name the device was opened
//   under, and the port handle keeps its own copy of the path, which the
//   reader thread opens again when a lost device returns.
// - m_lost is written by the reader (under m_portLock) and read by the
//   controlling thread. While it is set the reader has closed the device and
//   tries to open it again; OpenPort and ClosePort clear it.
// - m_errorsLock guards the line error counts that the reader takes from the
//   port (under m_portLock, so never from a closed descriptor), and what the
//   last OpenPort found.
// - The port's events (opened, closed, lost, back, line errors counted) are
//   queued where they happen, under m_portLock, on either thread; the queue
//   keeps them in order with the chunks. The modem status inputs' changes
//   come from the open port's modem watch (TModemWatch), on its own thread,
//   without m_portLock: the watch starts after the port's opened or back
//   event and ends, joined, before its device closes, so they stand between
//   the two. m_openedName does not change while the watch runs.
// - m_wakeLock guards m_portChanges and m_stopAsked, with which OpenPort,
//   ClosePort and Stop wake a reader that waits for its port.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <wx/string.h>

#include "serial/TPortConfig.h"
#include "serial/TSerialPort.h"

class TChunkMerge;

constexpr unsigned READ_CHUNK = 4000;

class TCommunication final : private TReadListener,
                             private TModemListener,
                             public std::enable_shared_from_this<TCommunication>
{
public:
    // The reader of queue `port` (0 .. TChunkMerge::PORTS - 1) of `merge` on `layer` (null: the
    // platform's own). `keepAlive` holds what the merge and the layer belong
    // to: a reader whose read hangs is left behind by its owner, and its
    // thread keeps both the reader and `keepAlive` until the read returns.
    // Always owned by a std::shared_ptr.
    TCommunication(TChunkMerge& merge, unsigned port, TSerialLayerInterface* layer = nullptr,
                   std::shared_ptr<const void> keepAlive = nullptr);
    ~TCommunication();

    TCommunication(const TCommunication&) = delete;
    TCommunication& operator=(const TCommunication&) = delete;

    // Starts the reader's thread; false when it cannot be created.
    bool Start();
    // Asks the thread to stop: it reads what its port still has, for half a
    // second at most, then closes the port and ends.
    void RequestStop();
    // RequestStop, then waits until the thread has ended and closed its
    // port, at most `limit`. True when it ended; otherwise a read that never
    // returns holds it (a driver that ignores its time-out), and the thread is
    // left to end on its own with the device it holds. The queue's own stop
    // must have been asked too, for a reader that waits for room.
    bool Stop(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
    // Whether the thread was left behind by Stop, still in its read.
    bool LeftBehind() const { return m_leftBehind; }

    // (Re)opens the port with the current settings fields; true when open.
    bool OpenPort();
    // Closes the port and destroys its handle; always succeeds.
    void ClosePort();

    // Whether the bytes that already wait in the driver when the port opens
    // (or its lost device returns) are dropped; otherwise they are queued
    // first, behind a Waiting event that the log always marks. Any thread.
    void SetFlushWaiting(bool on) { m_flushWaiting = on; }

    // The port value of the next OpenPort; any thread.
    void SetConfig(const TPortConfig& config);
    TPortConfig Config() const;

    // The port the device is open under; the chosen port while none is open.
    wxString GetPortName();
    // The device path of the chosen port.
    wxString GetPortPath();
    wxString GetBaudRateName();

    // True while the open port's device has gone away and the reader waits for
    // it to come back.
    bool IsLost() const { return m_lost.load(); }
    // What the port's last OpenPort found: why it failed, or the rate and
    // frame the driver really set.
    TOpenOutcome LastOpen();
    // The line errors counted since the port was last opened, as the reader
    // last took them; false where the driver keeps no counters or no port was
    // opened.
    bool GetLineErrors(TLineErrorCounts* counts);

    bool m_opened = false;

private:
    // The reader thread's body.
    void Entry();
    // On the reader thread, inside Read: stamps the chunk and takes its place.
    void OnFirstBytes() override;
    // On the modem watch's thread: a modem status input changed.
    void OnModemLine(uint8_t line, bool on) override;
    // Closes and destroys the handle; the caller holds m_portLock.
    void DiscardPort();
    // Under m_portLock: the read failed, the device is gone or hung up.
    void MarkLost();
    // Under m_portLock: opens the lost device again; true when it is back.
    bool TryReturn();
    // Under m_portLock: takes the port's line error counts; unless they are
    // `fresh` (the device was just opened), a count that grew is an event.
    void PublishLineErrors(bool fresh);
    // Under m_portLock, right after the device opened and its event was
    // queued: of the `waiting` bytes counted in its driver before that event,
    // unless they are to be dropped, marks them and takes their place in the
    // order.
    void NoteWaitingBytes(int32_t waiting);
    // Under m_portLock, at the reader's first look after the open: takes the
    // bytes NoteWaitingBytes counted, and queues or drops them.
    void TakeWaitingBytes();
    // Under m_portLock: the name the device was opened under, for its events.
    const wxString* OpenedName() const;
    // Tells a reader waiting in WaitForPort that its port changed.
    void WakeReader();
    // Waits until the port changed since `seenChanges`, a stop is asked for,
    // or `limit` has passed.
    void WaitForPort(uint64_t seenChanges, std::chrono::milliseconds limit);
    uint64_t PortChanges();
    bool StopAsked();

    TChunkMerge& m_merge;
    const unsigned m_queuePort;
    TSerialLayerInterface* const m_layer;
    const std::shared_ptr<const void> m_keepAlive;
    std::thread m_thread;
    bool m_leftBehind = false;  // controlling thread only
    // Set by the thread as its last step; m_wakeLock guards it.
    bool m_ended = false;

    std::mutex m_portGate;
    std::mutex m_portLock;
    TSerialPort* m_port = nullptr;
    const wxString* m_openedName = nullptr;  // from InternPortName
    int32_t m_waitingAtOpen = 0;             // bytes the driver held at the open, until the first look
    bool m_waitingQueued = false;            // their place is taken in the order (BeginRead)
    std::atomic<bool> m_lost{false};
    std::chrono::steady_clock::time_point m_errorsTaken;  // reader thread only

    std::atomic<bool> m_flushWaiting{false};
    mutable std::mutex m_configLock;
    TPortConfig m_config;

    std::mutex m_errorsLock;
    bool m_countsLineErrors = false;
    TOpenOutcome m_lastOpen;
    TLineErrorCounts m_lineErrors;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    uint64_t m_portChanges = 0;
    bool m_stopAsked = false;
};
