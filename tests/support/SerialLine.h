// SPDX-License-Identifier: GPL-3.0-or-later
// A model of a serial line for the tests and the benchmarks: it feeds the far
// end of a pseudo-terminal (TPtyPair's master) as a UART, or a USB adapter
// that batches, would deliver what a device sends, and keeps the truth that
// stamps and records are measured against. POSIX only; no wxWidgets, no
// GoogleTest.
//
// A pseudo-terminal delivers whatever is written at once, in whole bursts. A
// line does not: each byte takes a character time of its frame's bits (start,
// data, parity, stop: 10 for 8N1, 11 for 8E1 or 8N2, 10 for 7E1), and the
// receiver has it only when its stop bit has ended, its *wire time*. Byte k
// of a message whose first start bit begins at t0 has the wire time
// t0 + (k + 1) * bits / rate. A pseudo-terminal carries 8 data bits whatever
// frame its far end is opened with, so the bytes are written whole; only
// their timing follows the frame. The feeder sleeps on CLOCK_MONOTONIC until
// the next byte's wire time (at most every 50 us, the kernel's default timer
// slack) and then writes every byte whose wire time has passed, so that at
// high rates one write holds several bytes, as the kernel would see them from
// a real driver anyway. An adapter that batches holds
// the bytes until it has `batchBytes` of them or `latency` has passed since
// the first one it holds, then delivers them in one write.
//
// What it records: the origin on both clocks (CLOCK_MONOTONIC, for the
// engine's order and waits, and CLOCK_REALTIME, for the stamps a log or a
// pcapng stream shows), from which every byte's wire time follows, and each
// write as it really happened (due, begun, ended), so that a test can tell
// the model's own jitter (a write late against its due time on a busy
// machine) from the program's error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "serial/TPortConfig.h"

// Now on CLOCK_MONOTONIC, in nanoseconds.
int64_t MonotonicNs();
// Milliseconds since local midnight of a CLOCK_REALTIME moment, as the log's
// stamps count them.
int64_t LocalMsOfDay(int64_t realtimeNs);

// One moment on both clocks, in nanoseconds since each clock's epoch.
struct TLineTime
{
    int64_t monotonicNs = 0;  // CLOCK_MONOTONIC, std::chrono::steady_clock's on Linux
    int64_t realtimeNs = 0;   // CLOCK_REALTIME, std::chrono::system_clock's

    // Now, with the real time taken between two readings of the monotonic
    // clock, so that the two agree to a microsecond or so.
    static TLineTime Now();
    // `lead` from now: an origin for a feed, late enough for the feeder to
    // have started by then.
    static TLineTime In(std::chrono::nanoseconds lead);

    TLineTime operator+(std::chrono::nanoseconds d) const { return {monotonicNs + d.count(), realtimeNs + d.count()}; }
};

// How the computer receives what the line carries.
struct TLineAdapter
{
    size_t batchBytes = 0;                // 0: each byte at its wire time (a UART)
    std::chrono::nanoseconds latency{0};  // a batch goes at the latest this long after its first byte

    static TLineAdapter Direct() { return {}; }
    // An FTDI-like adapter: 62 bytes or its latency timer (16 ms by default,
    // 1 ms when lowered), whichever comes first.
    static TLineAdapter Batching(size_t bytes, std::chrono::nanoseconds latency) { return {bytes, latency}; }
    bool Batches() const { return batchBytes > 0; }
};

// A message: bytes sent back to back, the first start bit at `startNs` after
// the line's origin. Its bytes are Bytes()[first, first + size) of its schedule.
struct TLineMessage
{
    int64_t startNs = 0;
    size_t first = 0;
    size_t size = 0;
};

// What one line carries, at one rate and character frame: messages in order
// of time, none beginning before the one before it has ended.
//
// Thread contract: built on one thread; once a feeder runs on it, read only.
class TLineSchedule
{
public:
    explicit TLineSchedule(uint32_t rate, const TLineFrame& frame = TLineFrame{});

    uint32_t Rate() const { return m_rate; }
    const TLineFrame& Frame() const { return m_frame; }
    // One character (FrameHalfBits / 2 bits) on the line, in nanoseconds
    // (rounded down).
    int64_t CharacterNs() const { return CharactersNs(1); }
    // `n` characters back to back, in nanoseconds (rounded down once, so
    // that a long run does not drift where a character is no whole number
    // of nanoseconds).
    int64_t CharactersNs(int64_t n) const;

    // A message whose first start bit begins `start` after the origin. False,
    // and nothing added, when that is before the previous message's last stop
    // bit or the message is empty.
    [[nodiscard]] bool AddAt(std::chrono::nanoseconds start, const std::vector<uint8_t>& bytes);
    // A message whose first start bit begins `pause` after the previous
    // message's last stop bit (after the origin for the first message). The
    // receiver sees no byte for pause plus one character time between the two.
    void AddAfter(std::chrono::nanoseconds pause, const std::vector<uint8_t>& bytes);

    const std::vector<TLineMessage>& Messages() const { return m_messages; }
    // Every message's bytes, one after the other.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // When byte `i` of Bytes() has come off the line (its stop bit ended),
    // after the origin.
    int64_t WireNs(size_t i) const;
    // The message holding byte `i` of Bytes().
    size_t MessageOf(size_t i) const;
    // The wire time of the last byte; 0 when there is none.
    int64_t EndNs() const;

private:
    uint32_t m_rate;
    TLineFrame m_frame;
    uint32_t m_halfBits;  // FrameHalfBits(m_frame)
    std::vector<TLineMessage> m_messages;
    std::vector<uint8_t> m_bytes;
};

// One write of the feeder into the master.
struct TLineWrite
{
    size_t from = 0;  // the bytes Bytes()[from, to)
    size_t to = 0;
    int64_t dueNs = 0;    // when byte `from` was due to be delivered, after the origin
    int64_t beganNs = 0;  // monotonic, after the origin, just before write()
    int64_t endedNs = 0;  // just after the last write() of these bytes returned
};

// A delivery as the adapter makes it: bytes up to `end` (from the end of the
// one before), due at `dueNs` after the origin.
struct TLineDelivery
{
    size_t end = 0;
    int64_t dueNs = 0;
};

// What a feeder shares with its owner (SerialLine.cpp).
struct TLineFeedShared;

// The feeder of one line and the truth it recorded.
//
// Thread contract: the owner's thread calls everything. The feeder runs on a
// thread of its own (StartThread) or in a child process (StartChild, whose
// processor time is then not the owner's); it writes into memory shared with
// the owner only, which the owner reads after Wait. Wait, and the
// destructor, end a feeder that has not finished in time: a child is killed,
// a thread stops at its next wake (it waits for room in the master at most
// 50 ms at a time, so a reader that stopped reading does not hold it).
class TSerialLine
{
public:
    TSerialLine(TLineSchedule schedule, TLineAdapter adapter = TLineAdapter::Direct());
    ~TSerialLine();
    TSerialLine(const TSerialLine&) = delete;
    TSerialLine& operator=(const TSerialLine&) = delete;

    // Feeds `fd`, each byte's time counted from `origin` (which should lie a
    // little ahead: a feed that starts late delivers its first bytes late).
    // False, with Error saying why, when the feeder could not start; one
    // start per line.
    [[nodiscard]] bool StartThread(int fd, TLineTime origin);
    // The same from a child process, which closes every other descriptor
    // it inherits (a device the program opens must not stay open in it).
    [[nodiscard]] bool StartChild(int fd, TLineTime origin);
    // The child's process id while it runs; 0 otherwise.
    pid_t Child() const { return m_child; }

    // Before a start: the feeder asks for a higher scheduling priority (the
    // lowest real-time one, else nice -10) where it is allowed to (as root,
    // or with CAP_SYS_NICE or an RLIMIT_RTPRIO). It stands for the line,
    // which never waits for a processor; on a busy machine a feeder of
    // ordinary priority often wakes milliseconds late.
    void RaisePriority(bool raise) { m_raise = raise; }
    // After Wait: whether the feeder got the higher priority it asked for.
    bool PriorityRaised() const { return m_raised; }

    // Waits until the feeder has ended, at most `timeout` (it is then ended
    // as above). True when every byte was written.
    [[nodiscard]] bool Wait(std::chrono::milliseconds timeout);
    bool Complete() const { return m_complete; }
    const std::string& Error() const { return m_error; }

    const TLineSchedule& Schedule() const { return m_schedule; }
    const TLineAdapter& Adapter() const { return m_adapter; }
    TLineTime Origin() const { return m_origin; }

    // Byte i's wire time on either clock.
    int64_t WireMonotonicNs(size_t i) const { return m_origin.monotonicNs + m_schedule.WireNs(i); }
    int64_t WireRealtimeNs(size_t i) const { return m_origin.realtimeNs + m_schedule.WireNs(i); }

    // The deliveries the adapter makes, as planned.
    std::vector<TLineDelivery> Plan() const;
    // The writes as they happened, in order; filled by Wait.
    const std::vector<TLineWrite>& Writes() const { return m_writes; }
    // The write that delivered byte i; null when it was not written.
    const TLineWrite* WriteOf(size_t i) const;

private:
    bool Prepare(int fd, TLineTime origin);
    void Collect();

    TLineSchedule m_schedule;
    TLineAdapter m_adapter;
    TLineTime m_origin;
    int m_fd = -1;
    TLineFeedShared* m_shared = nullptr;  // mapped shared, so that a child's writes show here
    size_t m_sharedSize = 0;
    std::thread m_thread;
    pid_t m_child = 0;
    bool m_started = false;
    bool m_complete = false;
    bool m_raise = false;
    bool m_raised = false;
    std::string m_error;
    std::vector<TLineWrite> m_writes;
};
