// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder of n_tty's parity marks: a state machine over the driver's
// bytes and a small queue of the line's bytes it has completed.
#include "serial/TParityMarkDecoder.h"

namespace {

constexpr uint8_t MARK_ESCAPE = 0xFF;
constexpr uint8_t MARK_NUL = 0x00;

}  // namespace

void TParityMarkDecoder::Queue(uint8_t byte, bool bad)
{
    m_queue[m_queued++] = TOut{byte, bad};
}

void TParityMarkDecoder::Put(uint8_t raw)
{
    if (m_unmarkedLeft > 0)
    {
        --m_unmarkedLeft;
        Queue(raw, false);
        return;
    }
    switch (m_state)
    {
    case TState::Plain:
        if (raw == MARK_ESCAPE)
            m_state = TState::AfterEscape;
        else
            Queue(raw, false);
        return;
    case TState::AfterEscape:
        if (raw == MARK_NUL)
        {
            m_state = TState::AfterMarkNul;
            return;
        }
        m_state = TState::Plain;
        if (raw == MARK_ESCAPE)
        {
            Queue(MARK_ESCAPE, false);  // a doubled FF: one FF of the line
            return;
        }
        // No mark: the FF came unmarked, and so does this byte.
        Queue(MARK_ESCAPE, false);
        Queue(raw, false);
        return;
    case TState::AfterMarkNul:
        m_state = TState::Plain;
        Queue(raw, true);
        return;
    }
}

size_t TParityMarkDecoder::Decode(const uint8_t* raw, size_t count, uint8_t* out, size_t room, size_t* taken)
{
    size_t written = 0;
    size_t used = 0;
    for (;;)
    {
        // Hand out what is queued, oldest first.
        size_t handed = 0;
        while (handed < m_queued && written < room)
        {
            const TOut& next = m_queue[handed++];
            out[written++] = next.byte;
            if (next.bad)
            {
                ++m_badSinceTake;
                ++m_badTotal;
            }
        }
        for (size_t i = handed; i < m_queued; ++i)
            m_queue[i - handed] = m_queue[i];
        m_queued -= handed;
        // A raw byte queues at most two. Given no more raw bytes than there
        // is room for (count <= room - Pending() at the call), the queue
        // holds at most one once out is full: every raw byte is taken.
        if (used == count || m_queued > 1)
            break;
        Put(raw[used++]);
    }
    if (taken != nullptr)
        *taken = used;
    return written;
}

uint32_t TParityMarkDecoder::TakeBadCount()
{
    const uint32_t count = m_badSinceTake;
    m_badSinceTake = 0;
    return count;
}

void TParityMarkDecoder::Reset()
{
    *this = TParityMarkDecoder{};
}
