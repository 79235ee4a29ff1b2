// The summary of a log: per port the bytes, the records, the first and the
// last record's time and the longest silence between two of its records;
// and the midnight crossings. No wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "logtool/TLogReader.h"

class TLocalClock;

struct TPortStats
{
    std::string port;
    uint64_t bytes = 0;
    uint64_t records = 0;
    uint64_t firstDay = 0;
    uint32_t firstTimeMs = 0;
    uint64_t lastDay = 0;
    uint32_t lastTimeMs = 0;
    // The longest time from one of the port's records to its next one, and
    // where it began; none while the port has fewer than two records.
    bool hasSilence = false;
    uint64_t silenceMs = 0;
    uint64_t silenceDay = 0;
    uint32_t silenceTimeMs = 0;
};

class TLogStats
{
public:
    // Takes the next record in file order, on its day (counted from the first
    // record's day).
    void Add(const TLogRecord& record, uint64_t day);

    const std::vector<TPortStats>& Ports() const { return m_ports; }  // in order of first record
    uint64_t Records() const { return m_records; }

    // The report of `stats`; `dateSource` says where the first date came from.
    void Print(std::ostream& out, const std::string& logName, TLogForm form, uint64_t crossings,
               const std::string& dateSource, TLocalClock& clock) const;

private:
    std::vector<TPortStats> m_ports;
    uint64_t m_records = 0;
};

// A duration as "1.234 s", "2 min 03.456 s" or "5 h 02 min 03.456 s".
std::string FormatDuration(uint64_t ms);
