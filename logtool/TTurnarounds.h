// The turnaround times of a log: how long a port took to answer another. A
// maximal run of consecutive records of port A followed by a record of port B
// is one A -> B turnaround, from the stamp of A's last record in the run (or,
// with a baud rate, from the estimated end of its last byte) to the stamp of
// B's record. Per direction: the count, the median, the 95th percentile, the
// maximum and a histogram, in bounded memory. Works on the records' instants
// as TLocalClock dates them; no wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The most different times kept for the percentiles, over all directions.
// A log holds any number of records, so the times are not all kept: each
// different time is one count, and past this many the times are rounded to
// fewer significant bits until half as many remain (about 4 MiB at most).
constexpr size_t TURNAROUND_TIMES_MAX = 65536;

class TTurnarounds
{
public:
    // `baud`: 0 to time from a record's stamp, else the rate for the
    // estimated end of its bytes (10 bits a byte). `timesMax`: as
    // TURNAROUND_TIMES_MAX (tests make it small).
    explicit TTurnarounds(uint32_t baud = 0, size_t timesMax = TURNAROUND_TIMES_MAX);

    // Takes the next record in file order: its port (a number the caller
    // gives each port name), its instant and its number of bytes.
    void Take(size_t port, int64_t epochMs, size_t byteCount);

    // The histogram's rows: times below 0, then 0 ms, then from each of 1, 2,
    // 5, 10, 20, 50 ... ms up to the next.
    static constexpr size_t BIN_COUNT = 59;
    // The first time of a row (row 0, the times below 0, has none).
    static int64_t BinStart(size_t bin);

    struct TDirection
    {
        uint64_t count = 0;
        uint64_t negative = 0;  // times below 0
        int64_t min = 0;
        int64_t max = 0;
        uint64_t bins[BIN_COUNT] = {};
        std::map<int64_t, uint64_t> times;  // time, rounded to SignificantBits(): how many
    };

    // The directions with turnarounds, from port to port.
    const std::map<std::pair<size_t, size_t>, TDirection>& Directions() const { return m_directions; }
    // The times at rank ceil(n / 2) and ceil(0.95 n) of a direction's n times
    // in increasing order, rounded as the times are kept.
    static int64_t Median(const TDirection& direction);
    static int64_t Percentile95(const TDirection& direction);
    // The significant bits each kept time has; 64 while all are exact.
    unsigned SignificantBits() const { return m_bits; }

    // The report: how the times are measured, then per pair of ports with
    // turnarounds both directions, in the order of `portNames` (the name of
    // each port number).
    void Print(std::ostream& out, const std::vector<std::string>& portNames) const;

private:
    void Coarsen();

    uint32_t m_baud;
    size_t m_timesMax;
    unsigned m_bits = 64;
    unsigned m_widest = 0;     // bits of the largest time's size so far
    size_t m_timesKept = 0;    // entries of all the directions' `times`
    bool m_hasLast = false;
    size_t m_lastPort = 0;
    int64_t m_lastEndMs = 0;   // the last record's stamp, or the estimated end of its bytes
    std::map<std::pair<size_t, size_t>, TDirection> m_directions;
};
