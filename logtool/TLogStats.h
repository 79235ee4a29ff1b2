// SPDX-License-Identifier: GPL-3.0-or-later
// The summary of a log: per port the bytes, the records, the first and the
// last record's time and the longest silence between two of its records;
// the midnight crossings; the turnaround times between the ports, or on the
// one line of a log of one port; and the event lines per port. No
// wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "format/TLogDates.h"
#include "format/TLogReader.h"
#include "logtool/TTurnarounds.h"

struct TPortStats
{
    std::string port;
    uint64_t bytes = 0;
    uint64_t records = 0;
    TLocalTime first;
    TLocalTime last;
    // The longest time from one of the port's records to its next one, in
    // real time (a clock set back shortens it, to no less than zero), and
    // where it began; none while the port has fewer than two records.
    bool hasSilence = false;
    uint64_t silenceMs = 0;
    TLocalTime silenceStart;
};

// A port's event lines: how many, and how many of each kind (the text up to
// its colon: "line errors" for every count of them), kinds in the order of
// their first line.
struct TPortEvents
{
    std::string port;
    uint64_t events = 0;
    std::vector<std::pair<std::string, uint64_t>> kinds;
};

class TLogStats
{
public:
    // `baud` and `frame`: as TTurnarounds takes them (baud 0: turnarounds
    // from the stamps).
    explicit TLogStats(uint32_t baud = 0, const TLineFrame& frame = TLineFrame()) : m_turnarounds(baud, frame) {}

    // Takes the next record or event line in file order, at its local time.
    // Event lines count apart from the records: they hold no bytes, and
    // neither break a silence nor time a turnaround.
    void Add(const TLogRecord& record, const TLocalTime& time);

    const std::vector<TPortStats>& Ports() const { return m_ports; }  // in order of first record
    uint64_t Records() const { return m_records; }
    const std::vector<TPortEvents>& Events() const { return m_events; }  // in order of first event

    // The report of `stats`; `dateSource` says where the first date came from,
    // `bothForms` that the log changed form during the capture (`form` is
    // then its last). The turnarounds come after the table and the midnight
    // crossings, and the event lines per port last, so that what reads the
    // earlier lines finds them as before.
    void Print(std::ostream& out, const std::string& logName, TLogForm form, uint64_t crossings,
               const std::string& dateSource, bool bothForms = false) const;

private:
    void PrintEvents(std::ostream& out) const;

    std::vector<TPortStats> m_ports;
    std::map<std::string, size_t> m_index;  // port name: its row in m_ports
    uint64_t m_records = 0;
    TTurnarounds m_turnarounds;
    std::vector<TPortEvents> m_events;
    std::map<std::string, size_t> m_eventIndex;  // port name: its row in m_events
};

// A duration as "1.234 s", "2 min 03.456 s" or "5 h 02 min 03.456 s".
std::string FormatDuration(uint64_t ms);
