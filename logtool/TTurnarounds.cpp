// SPDX-License-Identifier: GPL-3.0-or-later
// Turnaround times: measured per record, counted per direction, printed as a
// summary line and a histogram per direction.
#include "logtool/TTurnarounds.h"

#include <algorithm>
#include <cstdio>

namespace {

// The histogram's row starts from 1 ms on: 1, 2, 5, 10, 20, 50 ... 5e18 ms.
constexpr size_t EDGE_COUNT = TTurnarounds::BIN_COUNT - 2;

int64_t Edge(size_t index)
{
    static const int64_t steps[] = {1, 2, 5};
    int64_t edge = steps[index % 3];
    for (size_t decade = 0; decade < index / 3; ++decade)
        edge *= 10;
    return edge;
}

size_t BinOf(int64_t ms)
{
    if (ms < 0)
        return 0;
    size_t bin = 1;
    for (size_t i = 0; i < EDGE_COUNT && ms >= Edge(i); ++i)
        bin = i + 2;
    return bin;
}

uint64_t SizeOf(int64_t ms)
{
    return ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
}

unsigned BitWidth(uint64_t value)
{
    unsigned width = 0;
    for (; value != 0; value >>= 1)
        ++width;
    return width;
}

// `ms` with its size cut to its `bits` highest significant bits: toward zero,
// by less than 2^(1 - bits) of it; exact below 2^bits.
int64_t Rounded(int64_t ms, unsigned bits)
{
    const uint64_t size = SizeOf(ms);
    const unsigned width = BitWidth(size);
    if (width <= bits)
        return ms;
    const uint64_t kept = size & ~((uint64_t(1) << (width - bits)) - 1);
    // The size of a negative time is at most 2^63, which rounds to itself.
    return ms < 0 ? static_cast<int64_t>(0 - kept) : static_cast<int64_t>(kept);
}

// The kept time at `rank` (1-based) of a direction's times in increasing order.
int64_t AtRank(const TTurnarounds::TDirection& direction, uint64_t rank)
{
    uint64_t seen = 0;
    for (const auto& entry : direction.times)
    {
        seen += entry.second;
        if (seen >= rank)
            return entry.first;
    }
    return direction.max;
}

std::string BinLabel(size_t bin)
{
    if (bin == 0)
        return "< 0 ms";
    if (bin == 1)
        return "0 ms";
    const int64_t start = Edge(bin - 2);
    if (bin - 2 + 1 >= EDGE_COUNT)
        return std::to_string(start) + "+ ms";
    const int64_t last = Edge(bin - 1) - 1;
    return (start == last ? std::to_string(start) : std::to_string(start) + "-" + std::to_string(last)) + " ms";
}

std::string Milliseconds(int64_t ms)
{
    return std::to_string(ms) + " ms";
}

constexpr size_t BAR_WIDTH = 40;

void PrintDirection(std::ostream& out, const std::string& from, const std::string& to,
                    const TTurnarounds::TDirection* direction, bool fromBytesEnd)
{
    out << "  " << from << " -> " << to << ": ";
    if (!direction)
    {
        out << "none\n";
        return;
    }
    out << direction->count << (direction->count == 1 ? " turnaround" : " turnarounds") << ", median "
        << Milliseconds(TTurnarounds::Median(*direction)) << ", 95th percentile "
        << Milliseconds(TTurnarounds::Percentile95(*direction)) << ", max " << Milliseconds(direction->max) << "\n";
    if (direction->negative > 0)
    {
        out << "    " << direction->negative << " negative, down to " << Milliseconds(direction->min) << ": ";
        if (from == to)
            out << "a record stamped before "
                << (fromBytesEnd ? "the estimated end of the bytes before it" : "the one before it: a clock set back");
        else
            out << to << " stamped before "
                << (fromBytesEnd ? "the estimated end of " + from + "'s bytes" : from + "'s record: a clock set back");
        out << "\n";
    }

    // The rows from the first one with times to the last one with times.
    size_t first = 0;
    while (direction->bins[first] == 0)
        ++first;
    size_t last = TTurnarounds::BIN_COUNT - 1;
    while (direction->bins[last] == 0)
        --last;
    uint64_t most = 0;
    size_t labelWidth = 0, countWidth = 0;
    for (size_t bin = first; bin <= last; ++bin)
    {
        most = std::max(most, direction->bins[bin]);
        labelWidth = std::max(labelWidth, BinLabel(bin).size());
        countWidth = std::max(countWidth, std::to_string(direction->bins[bin]).size());
    }
    for (size_t bin = first; bin <= last; ++bin)
    {
        const uint64_t count = direction->bins[bin];
        const std::string label = BinLabel(bin);
        const std::string number = std::to_string(count);
        // A row with times shows at least one mark; widths in floating point,
        // since counts may be past what a product of integers holds.
        size_t marks = static_cast<size_t>(static_cast<double>(count) * BAR_WIDTH / static_cast<double>(most) + 0.5);
        if (count > 0 && marks == 0)
            marks = 1;
        std::string line = "    " + std::string(labelWidth - label.size(), ' ') + label + "  " +
                           std::string(countWidth - number.size(), ' ') + number;
        if (marks > 0)
            line += "  " + std::string(marks, '#');
        out << line << "\n";
    }
}

}  // namespace

void TTurnarounds::Take(size_t port, int64_t epochMs, size_t byteCount)
{
    if (m_hasLast && port != m_lastPort && m_onePort)
    {
        // A second port: the log is no half-duplex line, and the times
        // between its first port's records are no turnarounds. They are all
        // that was kept, so the rounding starts afresh too.
        m_onePort = false;
        m_directions.clear();
        m_bits = 64;
        m_widest = 0;
        m_timesKept = 0;
    }
    if (m_hasLast && (port != m_lastPort || m_onePort))
        Count({m_lastPort, port}, epochMs - m_lastEndMs);
    m_hasLast = true;
    m_lastPort = port;
    m_lastEndMs = epochMs;
    if (m_baud != 0)
        // The frame's bits a byte, rounded to the millisecond. A record holds
        // at most LOG_RECORD_MAX_BYTES and a frame at most 12 bits, so the
        // product stays far inside 64 bits.
        m_lastEndMs += static_cast<int64_t>((static_cast<uint64_t>(byteCount) * m_frameHalfBits * 1000 + m_baud) /
                                            (2 * uint64_t(m_baud)));
}

void TTurnarounds::Count(std::pair<size_t, size_t> fromTo, int64_t ms)
{
    TDirection& direction = m_directions[fromTo];
    if (direction.count == 0 || ms < direction.min)
        direction.min = ms;
    if (direction.count == 0 || ms > direction.max)
        direction.max = ms;
    ++direction.count;
    direction.negative += ms < 0 ? 1 : 0;
    ++direction.bins[BinOf(ms)];
    m_widest = std::max(m_widest, BitWidth(SizeOf(ms)));
    if (++direction.times[Rounded(ms, m_bits)] == 1 && ++m_timesKept > TURNAROUND_TIMES_MAX)
        Coarsen();
}

// Fewer bits until half the limit is left, so that the next coarsening is
// as far away as the limit; never below one bit (see TURNAROUND_TIMES_MAX).
void TTurnarounds::Coarsen()
{
    m_bits = std::min(m_bits, m_widest);
    while (m_timesKept > TURNAROUND_TIMES_MAX / 2 && m_bits > 1)
    {
        --m_bits;
        m_timesKept = 0;
        for (auto& entry : m_directions)
        {
            std::map<int64_t, uint64_t> coarser;
            for (const auto& time : entry.second.times)
                coarser[Rounded(time.first, m_bits)] += time.second;
            m_timesKept += coarser.size();
            entry.second.times.swap(coarser);
        }
    }
}

int64_t TTurnarounds::Median(const TDirection& direction)
{
    return AtRank(direction, direction.count - direction.count / 2);
}

int64_t TTurnarounds::Percentile95(const TDirection& direction)
{
    // ceil(0.95 n) = n - floor(0.05 n), with no product that could overflow.
    return AtRank(direction, direction.count - direction.count / 20);
}

std::string TTurnarounds::BytesEndText(const std::string& whose) const
{
    std::string bits = std::to_string(m_frameHalfBits / 2);
    if (m_frameHalfBits % 2 != 0)
        bits += ".5";
    return "(" + whose + " stamp + " + bits + " bits a byte for " + FrameText(m_frame) + " at " +
           std::to_string(m_baud) + " baud)";
}

void TTurnarounds::Print(std::ostream& out, const std::vector<std::string>& portNames) const
{
    if (m_directions.empty())
    {
        out << "turnarounds: none, a single record\n";
        return;
    }
    if (m_onePort)
    {
        out << "turnarounds on one line (one port: requests and answers alike): from ";
        if (m_baud == 0)
            out << "the stamp of each record";
        else
            out << "the estimated end of each record's last byte " << BytesEndText("its");
        out << " to the next record's stamp\n";
    }
    else
    {
        out << "turnarounds A -> B: from ";
        if (m_baud == 0)
            out << "the stamp of A's last record before a record of B";
        else
            out << "the estimated end of A's last byte before a record of B " << BytesEndText("A's");
        out << " to that record's stamp\n";
    }
    if (m_bits < 64)
    {
        char share[32];
        std::snprintf(share, sizeof share, "%.2g%%", 100.0 / static_cast<double>(uint64_t(1) << (m_bits - 1)));
        out << "  more than " << TURNAROUND_TIMES_MAX << " different times: medians and 95th percentiles from "
            << (uint64_t(1) << m_bits) << " ms on are rounded toward 0 by less than " << share << "\n";
    }
    if (m_onePort)
    {
        const auto& line = *m_directions.begin();
        const std::string& name = portNames.at(line.first.first);
        PrintDirection(out, name, name, &line.second, m_baud != 0);
        return;
    }
    for (size_t a = 0; a < portNames.size(); ++a)
        for (size_t b = a + 1; b < portNames.size(); ++b)
        {
            const auto ab = m_directions.find({a, b});
            const auto ba = m_directions.find({b, a});
            if (ab == m_directions.end() && ba == m_directions.end())
                continue;
            PrintDirection(out, portNames[a], portNames[b], ab == m_directions.end() ? nullptr : &ab->second,
                           m_baud != 0);
            PrintDirection(out, portNames[b], portNames[a], ba == m_directions.end() ? nullptr : &ba->second,
                           m_baud != 0);
        }
}
