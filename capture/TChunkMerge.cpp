// SPDX-License-Identifier: GPL-3.0-or-later
// The readers' chunk queues and their merge in the order of first bytes.
#include "capture/TChunkMerge.h"

#include <algorithm>
#include <set>

TArrivalTime TArrivalTime::Now()
{
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

const wxString* InternPortName(const std::string& name)
{
    static std::mutex lock;
    // Never destroyed: a reader left behind in a read that hangs may still
    // name its port while the program ends.
    static std::set<wxString>* const names = new std::set<wxString>();
    std::lock_guard<std::mutex> guard(lock);
    return &*names->insert(wxString::FromUTF8(name)).first;
}

TChunkMerge::TChunkMerge(size_t boundBytes, TEventFeed* events) : m_events(events), m_bound(boundBytes) {}

bool TChunkMerge::IsLineEvent(const TChunk& chunk)
{
    uint8_t line = 0;
    bool on = false;
    return chunk.event != TEventKind::None && ModemLineOf(chunk.event, &line, &on);
}

size_t TChunkMerge::HeldSize(const TChunk& chunk)
{
    return IsLineEvent(chunk) ? 0 : chunk.bytes.size() + CHUNK_OVERHEAD;
}

bool TChunkMerge::WaitForRoom(unsigned port, size_t chunkBytes)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // An empty queue always takes a chunk, so that a bound smaller than one
    // chunk still lets the capture go on.
    m_room.wait(
        guard, [&] { return m_stopped || m_held[port] == 0 || m_held[port] + chunkBytes + CHUNK_OVERHEAD <= m_bound; });
    return !m_stopped;
}

TArrivalTime TChunkMerge::BeginRead(unsigned port)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reading[port] = m_nextTicket++;
    m_readArrival[port] = TArrivalTime::Now();
    return m_readArrival[port];
}

void TChunkMerge::EndRead(unsigned port, const uint8_t* data, size_t count, const wxString* portName)
{
    // The copy is made outside the lock; a chunk holds only the bytes it got.
    TChunk chunk;
    if (count > 0)
        chunk.bytes.assign(data, data + count);
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_abandoned[port])
            return;
        if (count > 0)
        {
            if (m_reading[port] != 0)
            {
                chunk.ticket = m_reading[port];
                chunk.arrival = m_readArrival[port];
            }
            else
            {
                chunk.ticket = m_nextTicket++;
                chunk.arrival = TArrivalTime::Now();
            }
            chunk.portName = portName;
            m_held[port] += count + CHUNK_OVERHEAD;
            m_bytes[port] += count;
            m_queue[port].push_back(std::move(chunk));
        }
        // Events that came during the read follow its chunk.
        const bool events = !m_pending[port].empty();
        for (TChunk& event : m_pending[port])
        {
            m_held[port] += HeldSize(event);
            m_queue[port].push_back(std::move(event));
        }
        m_pending[port].clear();
        // The end of a read may free the other port's chunks as well. A
        // writer that holds the log back is not woken for it: it waits for
        // the hold's end, not for chunks.
        wake = m_writerWantsChunks && (count > 0 || events || m_reading[port] != 0);
        m_reading[port] = 0;
    }
    if (wake)
        m_writer.notify_one();
}

void TChunkMerge::AbandonRead(unsigned port)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_abandoned[port] = true;
        m_reading[port] = 0;
        for (TChunk& event : m_pending[port])
        {
            m_held[port] += HeldSize(event);
            m_queue[port].push_back(std::move(event));
        }
        m_pending[port].clear();
        ++m_wakes;
    }
    m_writer.notify_one();
}

void TChunkMerge::AddEvent(unsigned port, TEventKind kind, const wxString* portName, const TLineErrorCounts& counts,
                           bool alwaysMark)
{
    TChunk event;
    event.portName = portName;
    event.event = kind;
    event.counts = counts;
    event.markInLog = alwaysMark || MarkEvents();
    QueueEvent(port, std::move(event));
}

void TChunkMerge::AddOpened(unsigned port, TEventKind kind, const wxString* portName, uint32_t rate,
                            const TLineFrame& frame)
{
    TChunk event;
    event.portName = portName;
    event.event = kind;
    event.markInLog = MarkEvents();
    event.lineRate = rate;
    event.lineFrame = frame;
    QueueEvent(port, std::move(event));
}

void TChunkMerge::QueueEvent(unsigned port, TChunk event)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint8_t line = 0;
        bool on = false;
        if (ModemLineOf(event.event, &line, &on))
        {
            if (m_lineEvents[port] >= LINE_EVENTS_MAX)
            {
                TFolded& folded = m_folded[port];
                if (folded.changes == 0)
                    folded.state = m_lineState[port];
                ++folded.changes;
                folded.lines = static_cast<uint8_t>(folded.lines | line);
                folded.state = static_cast<uint8_t>(on ? folded.state | line : folded.state & ~line);
                folded.portName = event.portName;
                return;  // told once the writer has made room
            }
        }
        else
        {
            TellFoldedLocked(port);  // the changes came before this event
        }
        QueueEventLocked(port, std::move(event));
    }
    m_writer.notify_one();
}

void TChunkMerge::QueueEventLocked(unsigned port, TChunk event)
{
    event.ticket = m_nextTicket++;
    event.arrival = TArrivalTime::Now();
    if (m_events != nullptr)
        m_events->Push({*event.portName, event.event, event.arrival.wall, event.counts, event.folded});
    uint8_t line = 0;
    bool on = false;
    if (ModemLineOf(event.event, &line, &on))
    {
        ++m_lineEvents[port];
        m_lineState[port] = static_cast<uint8_t>(on ? m_lineState[port] | line : m_lineState[port] & ~line);
    }
    else if (EndsModemLines(event.event))
    {
        m_lineState[port] = 0;  // the watch tells again what is on
    }
    if (m_reading[port] != 0)
    {
        // The read's chunk has the earlier ticket and is not queued yet.
        m_pending[port].push_back(std::move(event));
    }
    else
    {
        m_held[port] += HeldSize(event);
        m_queue[port].push_back(std::move(event));
    }
}

void TChunkMerge::TellFoldedLocked(unsigned port)
{
    TFolded folded = m_folded[port];
    if (folded.changes == 0)
        return;
    m_folded[port] = TFolded();
    const bool mark = MarkEvents();
    TChunk told;
    told.portName = folded.portName;
    told.event = TEventKind::LinesFolded;
    told.folded = folded.changes;
    told.markInLog = mark;
    QueueEventLocked(port, std::move(told));
    for (const uint8_t line : MODEM_LINES)
    {
        const bool on = (folded.state & line) != 0;
        if ((folded.lines & line) == 0 || on == ((m_lineState[port] & line) != 0))
            continue;
        TChunk change;
        change.portName = folded.portName;
        change.event = ModemLineEvent(line, on);
        change.markInLog = mark;
        QueueEventLocked(port, std::move(change));
    }
}

std::optional<unsigned> TChunkMerge::NextLocked(const size_t (&taken)[PORTS]) const
{
    std::optional<unsigned> first;
    uint64_t firstTicket = 0;
    for (unsigned port = 0; port < PORTS; ++port)
    {
        if (taken[port] >= m_queue[port].size())
            continue;
        const uint64_t ticket = m_queue[port][taken[port]].ticket;
        if (!first || ticket < firstTicket)
        {
            first = port;
            firstTicket = ticket;
        }
    }
    if (!first)
        return std::nullopt;
    // A read in progress that began earlier may still bring an earlier chunk.
    for (unsigned port = 0; port < PORTS; ++port)
    {
        if (port != *first && m_reading[port] != 0 && m_reading[port] < firstTicket)
            return std::nullopt;
    }
    return first;
}

bool TChunkMerge::AnyReadyLocked() const
{
    const size_t none[PORTS] = {};
    return NextLocked(none).has_value();
}

void TChunkMerge::CollectReady(std::vector<const TChunk*>& ready, size_t maxBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t taken[PORTS] = {};
    size_t bytes = 0;
    while (bytes < maxBytes)
    {
        const std::optional<unsigned> port = NextLocked(taken);
        if (!port)
            break;
        const TChunk& chunk = m_queue[*port][taken[*port]++];
        ready.push_back(&chunk);
        bytes += chunk.bytes.size();
    }
}

void TChunkMerge::Release(const std::vector<const TChunk*>& chunks, size_t count)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < count; ++i)
        {
            for (unsigned port = 0; port < PORTS; ++port)
            {
                if (m_queue[port].empty() || &m_queue[port].front() != chunks[i])
                    continue;
                const TChunk& chunk = m_queue[port].front();
                m_held[port] -= HeldSize(chunk);
                m_bytes[port] -= chunk.bytes.size();
                if (IsLineEvent(chunk))
                    --m_lineEvents[port];
                m_queue[port].pop_front();
                break;
            }
        }
        for (unsigned port = 0; port < PORTS; ++port)
        {
            if (m_folded[port].changes != 0 && m_lineEvents[port] <= LINE_EVENTS_MAX / 2)
            {
                TellFoldedLocked(port);
                wake = true;
            }
        }
    }
    m_room.notify_all();
    if (wake)
        m_writer.notify_one();
}

TChunkMerge::TDropped TChunkMerge::DropAll()
{
    TDropped dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (unsigned port = 0; port < PORTS; ++port)
        {
            for (const TChunk& event : m_pending[port])
                dropped.records += event.markInLog ? 1 : 0;
            for (const TChunk& chunk : m_queue[port])
                dropped.records += chunk.event == TEventKind::None || chunk.markInLog ? 1 : 0;
            dropped.bytes += m_bytes[port];
            m_queue[port].clear();
            m_pending[port].clear();
            m_held[port] = 0;
            m_bytes[port] = 0;
            m_lineEvents[port] = 0;
            m_folded[port] = TFolded();
        }
    }
    m_room.notify_all();
    return dropped;
}

uint64_t TChunkMerge::Wakes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_wakes;
}

void TChunkMerge::Wait(uint64_t seenWakes, bool forReady, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto done = [&] { return m_wakes != seenWakes || (forReady && AnyReadyLocked()); };
    m_writerWantsChunks = forReady;
    if (deadline && *deadline != std::chrono::steady_clock::time_point::max())
        m_writer.wait_until(guard, *deadline, done);
    else
        m_writer.wait(guard, done);
    m_writerWantsChunks = false;
}

void TChunkMerge::Wake()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_wakes;
    }
    m_writer.notify_one();
}

void TChunkMerge::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_room.notify_all();
}

uint64_t TChunkMerge::QueuedBytes(unsigned port)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes[port];
}
