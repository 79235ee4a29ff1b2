// SPDX-License-Identifier: GPL-3.0-or-later
// The readers' chunks on their way to the log writer: one bounded queue per
// port, and the order of their first bytes across the ports. Standard library
// and wxBase strings only; no window.
//
// A reader waits for room before it reads (WaitForRoom), stamps its read when
// the first bytes come (BeginRead) and queues the chunk when the read is done
// (EndRead). The stamp is taken under the lock that decides the order, so a
// chunk stamped earlier is also earlier in the order. The writer takes the
// chunks that may go (CollectReady) and removes them once they are written
// (Release). A chunk may go once the other port has nothing queued or being
// read that began earlier: a read in progress holds back the other port's
// later chunks until it ends, which the read's own time-outs keep short.
//
// A port's events (opened, closed, lost, back, line errors counted,
// handshake lines changed) go into
// the same queue as its chunks: they are stamped and take their place in the
// order under the same lock, so that the log (when the engine marks events in
// it) and the front ends show them where they happened. An event that comes while the
// port's read is in progress waits for that read's chunk (EndRead), so that a
// queue is always in the order of its tickets. Each event is published to the
// event feed as it is queued, under the same lock: the front ends hear of it
// at once, in the log's order, also while the log is held back.
//
// Handshake-line events count against a bound of their own
// (LINE_EVENTS_MAX a port), not against the port's bytes: a floating input
// never keeps the reader from reading. Changes beyond it are folded: counted,
// with each line's last state, and told by one LinesFolded event and the
// events that bring each folded line to that state, once the writer has made
// room or before the port's next other event.
//
// Thread contract: every member may be called on any thread; m_lock guards
// everything. Each port's reader calls WaitForRoom, BeginRead and EndRead for
// its own port only, on its own thread (BeginRead and EndRead also on its
// owner's thread while the reader is held off its port, for the bytes that
// waited from before an open); one writer calls CollectReady,
// Release and Wait. A chunk handed out by CollectReady stays in its queue, and
// its bytes unchanged, until Release removes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "capture/TEventFeed.h"
#include "format/TRecordBuilder.h"
#include "serial/TPortConfig.h"
#include "serial/TSerialLayerInterface.h"

// When a chunk's first bytes came: the steady clock for order and waits, the
// wall clock for the record's time stamp.
struct TArrivalTime
{
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static TArrivalTime Now();
};

struct TChunk
{
    std::vector<uint8_t> bytes;
    TArrivalTime arrival;
    uint64_t ticket = 0;  // the place in the order of first bytes
    // The name the chunk's port was opened under, from InternPortName, which
    // keeps it as long as the program.
    const wxString* portName = nullptr;
    TEventKind event = TEventKind::None;  // not None: an event, with no bytes
    TLineErrorCounts counts;              // of a LineErrors event
    uint64_t folded = 0;                  // of a LinesFolded event: the changes folded
    bool markInLog = false;               // an event that the log marks with a line
    // Of a Started or Back event: the rate and frame the port was opened
    // with, for the pcapng interface that describes it.
    uint32_t lineRate = 0;
    TLineFrame lineFrame;
};

// The one lasting copy of the port name `name` (UTF-8): chunks and events
// point at it, so a name outlives every port value it came from. Names are
// few (one per port a user ever names), so they are never freed. Any thread.
const wxString* InternPortName(const std::string& name);

class TChunkMerge
{
public:
    // One queue per port a capture may have; a queue with nothing queued or
    // being read holds nothing back.
    static constexpr unsigned PORTS = MAX_CAPTURE_PORTS;
    // What a queued chunk counts against its port's bound besides its bytes.
    static constexpr size_t CHUNK_OVERHEAD = 64;
    // Handshake-line events one port may hold queued before further changes
    // are folded; folding ends once the writer has taken half of them.
    static constexpr size_t LINE_EVENTS_MAX = 1024;

    // `boundBytes`: how much one port may hold queued, bytes and overhead.
    // `events`, when given, hears of every event as it is queued.
    explicit TChunkMerge(size_t boundBytes, TEventFeed* events = nullptr);

    // Reader: waits until the port's queue has room for a chunk of
    // `chunkBytes` more, or until Stop; false on Stop.
    bool WaitForRoom(unsigned port, size_t chunkBytes);
    // Reader: the port's read has received its first bytes now. Returns the stamp.
    TArrivalTime BeginRead(unsigned port);
    // Reader: the read begun by BeginRead is done. Queues its `count` bytes
    // (none: nothing is queued) under `portName`. Without a BeginRead before
    // it (a read that got nothing), only queues a non-empty chunk stamped now.
    void EndRead(unsigned port, const uint8_t* data, size_t count, const wxString* portName);

    // Events queued while this is on are marked in the log; off by default.
    void SetMarkEvents(bool on) { m_markEvents.store(on, std::memory_order_relaxed); }
    bool MarkEvents() const { return m_markEvents.load(std::memory_order_relaxed); }
    // Any thread: queues the event `kind` of the port under `portName`,
    // stamped now, and wakes the writer, which publishes it. It never waits
    // for room: an event is small, and a reader that stops still has to say
    // so.
    // `alwaysMark`: marked in the log also while events are not, for an
    // event without which the log would mislead (bytes waiting from before
    // the capture).
    void AddEvent(unsigned port, TEventKind kind, const wxString* portName, const TLineErrorCounts& counts = {},
                  bool alwaysMark = false);
    // AddEvent of a Started or Back event, with the rate and frame the port
    // was opened with.
    void AddOpened(unsigned port, TEventKind kind, const wxString* portName, uint32_t rate, const TLineFrame& frame);

    // Writer: appends to `ready`, oldest first, every chunk that may go now,
    // up to about `maxBytes` of them (at least one when any may go).
    void CollectReady(std::vector<const TChunk*>& ready, size_t maxBytes);
    // Writer: removes the first `count` chunks that the last CollectReady
    // handed out, which must have been written or dropped.
    void Release(const std::vector<const TChunk*>& chunks, size_t count);
    // Writer: drops every queued chunk. Returns what of them the log would
    // have had: records (a chunk of bytes, or an event it marks) and their
    // bytes.
    struct TDropped
    {
        uint64_t records = 0;
        uint64_t bytes = 0;
    };
    TDropped DropAll();
    // Writer: the wake-up count, to be read before looking at what decides a
    // wait, then passed to Wait.
    uint64_t Wakes();
    // Writer: waits until Wake was called after `seenWakes`, or (with
    // `forReady`) a chunk may go, or `deadline` has passed.
    void Wait(uint64_t seenWakes, bool forReady, std::optional<std::chrono::steady_clock::time_point> deadline);
    // Any thread: ends the writer's current Wait.
    void Wake();

    // Ends every WaitForRoom, now and later.
    void Stop();
    // The stop: the port's reader did not return from its read in time and
    // is left behind. Its read in progress no longer holds back the other
    // ports' chunks, the events that waited for it are queued, and whatever
    // it may still bring is dropped: the writer does not wait for it.
    void AbandonRead(unsigned port);

    // Bytes of chunks queued for the port (without the overhead).
    uint64_t QueuedBytes(unsigned port);

private:
    // Queues an event made by AddEvent or AddOpened, or folds it.
    void QueueEvent(unsigned port, TChunk event);
    // Stamps, publishes and queues `event`, past any bound.
    void QueueEventLocked(unsigned port, TChunk event);
    // Tells the port's folded changes, if any: the LinesFolded event, then
    // each folded line whose last state differs from the one last queued.
    void TellFoldedLocked(unsigned port);
    // A handshake-line event, counted against its own bound.
    static bool IsLineEvent(const TChunk& chunk);
    // What a queued chunk counts against its port's bound of bytes: a
    // handshake-line event counts against its own bound instead.
    static size_t HeldSize(const TChunk& chunk);
    bool AnyReadyLocked() const;
    // The port whose chunk goes next, given how many of each queue are taken
    // already; nullopt when none may go.
    std::optional<unsigned> NextLocked(const size_t (&taken)[PORTS]) const;

    std::mutex m_lock;
    std::condition_variable m_room;    // readers wait here for room
    std::condition_variable m_writer;  // the writer waits here
    std::deque<TChunk> m_queue[PORTS];
    std::vector<TChunk> m_pending[PORTS];  // events that wait for the read in progress
    size_t m_held[PORTS] = {};             // bytes plus overhead queued
    uint64_t m_bytes[PORTS] = {};          // bytes queued
    uint64_t m_reading[PORTS] = {};        // ticket of the read in progress; 0: none
    bool m_abandoned[PORTS] = {};          // AbandonRead: its reader's chunks are dropped
    size_t m_lineEvents[PORTS] = {};       // handshake-line events queued or pending
    uint8_t m_lineState[PORTS] = {};       // the MODEM_* lines on, as the queued events tell them
    // Changes folded since the last told: how many, the lines they touched,
    // and those lines' last states.
    struct TFolded
    {
        uint64_t changes = 0;
        uint8_t lines = 0;
        uint8_t state = 0;
        const wxString* portName = nullptr;
    };
    TFolded m_folded[PORTS];
    TEventFeed* const m_events;
    TArrivalTime m_readArrival[PORTS];
    uint64_t m_nextTicket = 1;
    uint64_t m_wakes = 0;
    bool m_writerWantsChunks = false;  // the writer waits in Wait for a chunk that may go
    bool m_stopped = false;
    std::atomic<bool> m_markEvents{false};
    const size_t m_bound;
};
