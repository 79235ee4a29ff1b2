// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's rows: the records taken from the tap and the capture's
// events, oldest first, at most a number of rows and of bytes; the oldest
// rows go when either would be passed, and each record's turnaround.
// Standard library, wxBase strings and the ports' limit (serial/TPortConfig.h)
// only; no window, so that the bounds can be tested without one.
//
// Thread contract: one thread, the GUI thread, setters included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <wx/string.h>

#include "serial/TPortConfig.h"

enum class TLiveRowKind : uint8_t
{
    Port1,  // a record of the capture's first port
    Port2,  // of its second, and so on
    Port3,
    Port4,
    Port5,
    Port6,
    Port7,
    Port8,
    OtherPort,  // a record of a port that is none of the capture's any more
    Event,      // an event of the capture; its bytes are its text in UTF-8
};
static_assert(static_cast<size_t>(TLiveRowKind::Port8) + 1 == MAX_CAPTURE_PORTS, "a kind for every port");

// The kind of a record of the capture's port `index` (from 0); OtherPort
// past the last port a capture may have.
TLiveRowKind LiveRowKindOfPort(size_t index);
// The capture's port (from 0) of a record of this kind; none for OtherPort
// and Event.
std::optional<size_t> LivePortIndex(TLiveRowKind kind);

struct TLiveRow
{
    std::chrono::system_clock::time_point stamp;
    std::unique_ptr<uint8_t[]> bytes;  // one block per row: a record comes and goes whole
    uint32_t length = 0;
    uint16_t portName = 0;  // index into the names seen
    TLiveRowKind kind = TLiveRowKind::Event;
    // A record of one of the capture's ports: its turnaround, the time since
    // the record it may answer. With one port, a half-duplex line where one
    // adapter hears both sides, that is the record before it: for an answer,
    // how long its device took. With two, the other port's last record. With
    // more, the last record of any other port, the latest that was said
    // before it elsewhere. Negative where there is none: an event, a record
    // of a port the capture does not have, or none to time it from yet.
    std::chrono::microseconds turnaround{-1};
};

class TLiveRecords
{
public:
    static constexpr size_t DEFAULT_MAX_ROWS = 100000;
    static constexpr size_t DEFAULT_MAX_BYTES = 64u << 20;

    using ByteIterator = const uint8_t*;

    explicit TLiveRecords(size_t maxRows = DEFAULT_MAX_ROWS, size_t maxBytes = DEFAULT_MAX_BYTES);

    // How many ports the capture has, 1 to MAX_CAPTURE_PORTS (2 until told);
    // the owner of the view sets it from the engine. It decides what a
    // record's turnaround is timed from (TLiveRow). A new count forgets the
    // last records, which were those of other ports.
    void SetPortCount(size_t count);
    size_t PortCount() const { return m_portCount; }

    // Appends a row whose bytes are `first` followed by `second`, then drops
    // the oldest rows while there are more than the maximum of rows or bytes;
    // the new row always stays. Returns how many rows were dropped. A record
    // of one of the capture's ports gets its turnaround (TLiveRow).
    size_t Append(TLiveRowKind kind, const wchar_t* portName, size_t portNameLength,
                  std::chrono::system_clock::time_point stamp, const uint8_t* first, size_t firstLength,
                  const uint8_t* second = nullptr, size_t secondLength = 0);
    size_t Append(TLiveRowKind kind, const wxString& portName, std::chrono::system_clock::time_point stamp,
                  const uint8_t* data, size_t count);

    // Drops every row; returns how many.
    size_t Clear();

    size_t Count() const { return m_rows.size(); }
    size_t ByteCount() const { return m_byteCount; }
    // Rows dropped so far: row i is the (Dropped() + i + 1)th row appended.
    uint64_t Dropped() const { return m_droppedRows; }

    const TLiveRow& Row(size_t i) const { return m_rows[i]; }
    const wxString& PortName(size_t i) const { return m_portNames[m_rows[i].portName]; }
    ByteIterator BytesBegin(size_t i) const { return m_rows[i].bytes.get(); }
    ByteIterator BytesEnd(size_t i) const { return BytesBegin(i) + m_rows[i].length; }

    static constexpr size_t NOT_FOUND = SIZE_MAX;

    // Among the first `rows` rows: the first from `from` on, going round to
    // the first row after the last, whose bytes hold `pattern`; NOT_FOUND when
    // there is none.
    size_t Find(const std::vector<uint8_t>& pattern, size_t from, size_t rows = SIZE_MAX) const;

private:
    uint16_t NameIndex(const wchar_t* name, size_t length);
    void DropOldest();
    // The turnaround of a record of port `port` at `stamp`; takes it as the
    // last record.
    std::chrono::microseconds Turnaround(size_t port, std::chrono::system_clock::time_point stamp);

    const size_t m_maxRows;
    const size_t m_maxBytes;
    std::deque<TLiveRow> m_rows;
    size_t m_byteCount = 0;  // of the rows kept
    uint64_t m_droppedRows = 0;
    // Every port name seen; a handful, since names come from the port table.
    std::vector<wxString> m_portNames;
    size_t m_portCount = 2;
    // The last record of the capture's ports, its port, and the last record
    // of any port but that one: the two a record may be timed from. Kept when
    // rows are dropped or cleared: a turnaround is a fact of the line, not
    // of the rows shown.
    std::optional<std::chrono::system_clock::time_point> m_lastRecord;
    size_t m_lastPort = 0;
    std::optional<std::chrono::system_clock::time_point> m_lastOfAnotherPort;
};
