// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's bounded rows.
#include "app/TLiveRecords.h"

#include <algorithm>

// Maps port indexes onto the kinds by adding to Port1, which works because the port kinds are
// numbered without gaps: index 1 gives Port2, and index 8 is past the last port and gives
// OtherPort.
TLiveRowKind LiveRowKindOfPort(size_t index)
{
    return index < MAX_CAPTURE_PORTS ? static_cast<TLiveRowKind>(static_cast<size_t>(TLiveRowKind::Port1) + index)
                                     : TLiveRowKind::OtherPort;
}

std::optional<size_t> LivePortIndex(TLiveRowKind kind)
{
    // OtherPort and Event are numbered after the ports, as 8 and 9, so the range check turns them
    // away.
    const size_t index = static_cast<size_t>(kind) - static_cast<size_t>(TLiveRowKind::Port1);
    return index < MAX_CAPTURE_PORTS ? std::optional<size_t>(index) : std::nullopt;
}

// At least one row is allowed, since the newest row always stays.
TLiveRecords::TLiveRecords(size_t maxRows, size_t maxBytes)
    : m_maxRows(std::max<size_t>(maxRows, 1)), m_maxBytes(maxBytes)
{}

size_t TLiveRecords::Append(TLiveRowKind kind, const wchar_t* portName, size_t portNameLength,
                            std::chrono::system_clock::time_point stamp, const uint8_t* first, size_t firstLength,
                            const uint8_t* second, size_t secondLength)
{
    TLiveRow row;
    row.stamp = stamp;
    row.length = static_cast<uint32_t>(firstLength + secondLength);
    // An empty record still gets a block of one byte, so its bytes pointer is never null.
    row.bytes.reset(new uint8_t[row.length > 0 ? row.length : 1]);
    if (firstLength > 0)
        std::copy(first, first + firstLength, row.bytes.get());
    if (secondLength > 0)
        std::copy(second, second + secondLength, row.bytes.get() + firstLength);
    row.portName = NameIndex(portName, portNameLength);
    row.kind = kind;
    // Events and ports beyond the count keep the turnaround of -1 and leave the last records
    // untouched.
    const std::optional<size_t> port = LivePortIndex(kind);
    if (port && *port < m_portCount)
        row.turnaround = Turnaround(*port, stamp);
    m_byteCount += row.length;
    m_rows.push_back(std::move(row));

    size_t dropped = 0;
    // With a limit of 100 bytes, rows of 60 and 30 and a new one of 50 make 140; dropping the 60
    // leaves 80, and 1 is returned.
    while (m_rows.size() > 1 && (m_rows.size() > m_maxRows || m_byteCount > m_maxBytes))
    {
        DropOldest();
        ++dropped;
    }
    return dropped;
}

size_t TLiveRecords::Append(TLiveRowKind kind, const wxString& portName, std::chrono::system_clock::time_point stamp,
                            const uint8_t* data, size_t count)
{
    const std::wstring name = portName.ToStdWstring();
    return Append(kind, name.data(), name.size(), stamp, data, count);
}

void TLiveRecords::SetPortCount(size_t count)
{
    count = std::min<size_t>(std::max<size_t>(count, 1), MAX_CAPTURE_PORTS);
    // Setting the same count again must not forget the last records.
    if (count == m_portCount)
        return;
    m_portCount = count;
    m_lastRecord.reset();
    m_lastOfAnotherPort.reset();
}

// With two ports: port 0 at 0 ms gives -1, port 1 at 5 ms gives 5, port 1 again at 8 ms gives 8,
// and port 0 at 10 ms gives 2.
std::chrono::microseconds TLiveRecords::Turnaround(size_t port, std::chrono::system_clock::time_point stamp)
{
    // One port: the record before, on the same line. More: the last record
    // of another port, which is the last record of all unless that was this
    // port's own.
    const std::optional<std::chrono::system_clock::time_point> since =
        m_portCount == 1 || port != m_lastPort ? m_lastRecord : m_lastOfAnotherPort;
    // Must run before m_lastRecord is overwritten, and after `since` is read.
    if (m_lastRecord && port != m_lastPort)
        m_lastOfAnotherPort = m_lastRecord;
    m_lastRecord = stamp;
    m_lastPort = port;
    if (!since)
        return std::chrono::microseconds(-1);
    // A stamp before the one it is timed from (the clock set back) is no
    // time at all.
    return std::max(std::chrono::microseconds(0),
                    std::chrono::duration_cast<std::chrono::microseconds>(stamp - *since));
}

size_t TLiveRecords::Clear()
{
    const size_t dropped = m_rows.size();
    // Cleared rows count as dropped, so the numbering by Dropped() goes on.
    m_droppedRows += dropped;
    m_byteCount = 0;
    m_rows.clear();
    return dropped;
}

size_t TLiveRecords::Find(const std::vector<uint8_t>& pattern, size_t from, size_t rows) const
{
    const size_t count = std::min(rows, m_rows.size());
    if (pattern.empty() || count == 0)
        return NOT_FOUND;
    for (size_t step = 0; step < count; ++step)
    {
        // With 5 rows and `from` 3 the order is 3, 4, 0, 1, 2.
        const size_t i = (from + step) % count;
        const ByteIterator end = BytesEnd(i);
        // A match must lie within one row; an empty row never matches.
        if (std::search(BytesBegin(i), end, pattern.begin(), pattern.end()) != end)
            return i;
    }
    return NOT_FOUND;
}

uint16_t TLiveRecords::NameIndex(const wchar_t* name, size_t length)
{
    for (size_t i = 0; i < m_portNames.size(); ++i)
    {
        const wxString& known = m_portNames[i];
        const wchar_t* const chars = known.wc_str();
        if (known.length() == length && std::equal(name, name + length, chars))
            return static_cast<uint16_t>(i);
    }
    // Names are never removed, so the indexes held by rows stay valid.
    m_portNames.emplace_back(name, length);
    return static_cast<uint16_t>(m_portNames.size() - 1);
}

void TLiveRecords::DropOldest()
{
    // Needs at least one row; Append's loop sees to that.
    m_byteCount -= m_rows.front().length;
    m_rows.pop_front();
    ++m_droppedRows;
}
