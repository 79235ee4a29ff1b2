// SPDX-License-Identifier: GPL-3.0-or-later
// Undoes the marks with which Linux's terminal layer (n_tty with PARMRK)
// flags bytes received with a parity or framing error, so that every byte
// reaches the reader as the line carried it and the bad ones are counted.
// Plain C++ only: no wxWidgets, no system headers. The Linux layer uses it;
// it is tested on byte sequences on every system.
//
// What the driver delivers with PARMRK on, and what it stands for:
//   \377 \377    one byte FF (every FF of the line is doubled)
//   \377 \0 c    byte c, received with a parity or framing error
//   \377 \0 \0   a break, or a 00 byte received bad (n_tty writes both alike):
//                one 00 byte, counted as bad
// A mark may be cut anywhere by the reads: the decoder keeps what it has
// seen of one and finishes it with the next bytes. Bytes that came before
// the marks were switched on are unmarked: where the caller knows how many
// (PassUnmarked) they pass as they are; elsewhere a \377 followed by any
// other byte is no mark, and both bytes pass as they are, none lost.
//
// Thread contract: none of its own; one decoder serves one device, on the
// thread that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

class TParityMarkDecoder
{
public:
    // Takes the driver's bytes raw[0..count) and writes the line's bytes they
    // stand for to out, at most `room`; returns how many it wrote and, in
    // *taken, how many of raw it took. Given count <= room - Pending(), it
    // takes every raw byte and leaves at most one line byte pending (the
    // second of an FF that turned out to be no mark). Given more, it takes
    // raw bytes only while at most one is pending, and the rest of raw is
    // the caller's to hand in again.
    size_t Decode(const uint8_t* raw, size_t count, uint8_t* out, size_t room, size_t* taken);

    // Line bytes decoded but not yet handed out; a call with room for them
    // and no raw bytes hands them out.
    size_t Pending() const { return m_queued; }
    // Whether part of a mark has been seen and its end has not.
    bool InsideMark() const { return m_state != TState::Plain; }

    // Bad bytes handed out since the last call, and since Reset.
    uint32_t TakeBadCount();
    uint32_t BadTotal() const { return m_badTotal; }

    // Forgets everything: a device opened or programmed afresh.
    void Reset();
    // The next `count` raw bytes came before the marks were switched on:
    // they pass as they are, an FF as one FF.
    void PassUnmarked(size_t count) { m_unmarkedLeft = count; }

private:
    enum class TState : uint8_t
    {
        Plain,         // between marks
        AfterEscape,   // \377 seen
        AfterMarkNul,  // \377 \0 seen: the next byte is a bad one
    };

    struct TOut
    {
        uint8_t byte;
        bool bad;
    };

    // Takes one of the driver's bytes; queues the line bytes it completes.
    void Put(uint8_t raw);
    void Queue(uint8_t byte, bool bad);

    TState m_state = TState::Plain;
    size_t m_unmarkedLeft = 0;
    // Decoded bytes not yet handed out, oldest first. One raw byte completes
    // at most two, and Decode takes one only while at most one is queued.
    TOut m_queue[3] = {};
    size_t m_queued = 0;
    uint32_t m_badSinceTake = 0;
    uint32_t m_badTotal = 0;
};
