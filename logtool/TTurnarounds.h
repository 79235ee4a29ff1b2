// SPDX-License-Identifier: GPL-3.0-or-later
// The turnaround times of a log: how long a port took to answer another. A
// maximal run of consecutive records of port A followed by a record of port B
// is one A -> B turnaround, from the stamp of A's last record in the run (or,
// with a baud rate, from the estimated end of its last byte) to the stamp of
// B's record. A log of one port is a half-duplex line, where one adapter sees
// the requests and the answers alike: there each record's turnaround is its
// time since the record before, A -> A. Per direction: the count, the
// median, the 95th percentile, the maximum and a histogram, in bounded
// memory. Works on the records' instants as TLocalClock dates them; no
// wxWidgets.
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

#include "serial/TPortConfig.h"

// The most different times kept for the percentiles, over all directions:
// about 4 MiB. A log holds any number of records, so its times are not all
// kept: each different time is one count, and past this many the times are
// rounded to fewer significant bits until half as many remain. Times below
// 2^bits ms stay exact, so short answers keep their milliseconds while long
// pauses are rounded. At the coarsest, one bit (one time per power of two),
// a direction keeps at most 97 times (the tool's dates span less than 2^48
// ms): a log with more than 660 directions may keep more than the limit, at
// most 64 x 63 x 97 for 64 ports (about 25 MiB).
constexpr size_t TURNAROUND_TIMES_MAX = 65536;

class TTurnarounds
{
public:
    // `baud`: 0 to time from a record's stamp, else the rate for the
    // estimated end of its bytes, each taking the bits of `frame`.
    explicit TTurnarounds(uint32_t baud = 0, const TLineFrame& frame = TLineFrame())
        : m_baud(baud), m_frameHalfBits(FrameHalfBits(frame)), m_frame(frame)
    {}

    // Takes the next record in file order: its port (a number the caller
    // gives each port name), its instant and its number of bytes. Times
    // between records of one port are kept only while no other port has been
    // seen, and dropped when one comes.
    void Take(size_t port, int64_t epochMs, size_t byteCount);

    // The histogram's rows: times below 0, then 0 ms, then from each of 1, 2,
    // 5, 10, 20, 50 ... 5e18 ms up to the next.
    static constexpr size_t BIN_COUNT = 59;

    struct TDirection
    {
        uint64_t count = 0;
        uint64_t negative = 0;  // times below 0
        int64_t min = 0;
        int64_t max = 0;
        uint64_t bins[BIN_COUNT] = {};
        std::map<int64_t, uint64_t> times;  // time, rounded to SignificantBits(): how many
    };

    // The times at rank ceil(n / 2) and ceil(0.95 n) of a direction's n times
    // in increasing order, rounded as the times are kept.
    static int64_t Median(const TDirection& direction);
    static int64_t Percentile95(const TDirection& direction);

    // The report: how the times are measured, then per pair of ports with
    // turnarounds both directions, in the order of `portNames` (the name of
    // each port number); for a log of one port its one direction.
    void Print(std::ostream& out, const std::vector<std::string>& portNames) const;

private:
    void Count(std::pair<size_t, size_t> fromTo, int64_t ms);
    void Coarsen();
    // The method line's "(A's stamp + 11 bits a byte for 8E1 at 9600 baud)".
    std::string BytesEndText(const std::string& whose) const;

    uint32_t m_baud;
    uint32_t m_frameHalfBits;  // the bits of a byte on the line, in half bits
    TLineFrame m_frame;
    bool m_onePort = true;   // no record of a second port yet
    unsigned m_bits = 64;    // the significant bits of each kept time; 64 while all are exact
    unsigned m_widest = 0;   // bits of the largest time's size so far
    size_t m_timesKept = 0;  // entries of all the directions' `times`
    bool m_hasLast = false;
    size_t m_lastPort = 0;
    int64_t m_lastEndMs = 0;  // the last record's stamp, or the estimated end of its bytes
    std::map<std::pair<size_t, size_t>, TDirection> m_directions;  // from port to port
};
