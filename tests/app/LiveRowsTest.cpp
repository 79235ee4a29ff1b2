// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's rows without a window: the oldest go first at either bound,
// each row keeps its port, kind, stamp and bytes, and find goes round.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/TLiveRecords.h"

namespace {

using Clock = std::chrono::system_clock;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string RowText(const TLiveRecords& rows, size_t i)
{
    return std::string(rows.BytesBegin(i), rows.BytesEnd(i));
}

TEST(LiveRecords, TheOldestRowsGoAtEitherBound)
{
    const struct
    {
        const char* what;
        size_t maxRows;
        size_t maxBytes;
        std::vector<std::string> appended;
        std::vector<std::string> kept;
        std::vector<size_t> droppedByEach;
    } cases[] = {
        {"within both bounds", 3, 100, {"a", "bb", "ccc"}, {"a", "bb", "ccc"}, {0, 0, 0}},
        {"the row bound", 2, 100, {"a", "bb", "ccc", "d"}, {"ccc", "d"}, {0, 0, 1, 1}},
        {"the byte bound", 100, 5, {"ab", "cd", "ef"}, {"cd", "ef"}, {0, 0, 1}},
        {"one long row pushes out several", 100, 5, {"a", "b", "c", "defgh"}, {"defgh"}, {0, 0, 0, 3}},
        {"both bounds, the bytes reached first", 3, 4, {"ab", "cd", "e"}, {"cd", "e"}, {0, 0, 1}},
        {"both bounds, the rows reached first", 2, 4, {"a", "b", "c"}, {"b", "c"}, {0, 0, 1}},
        {"a row larger than the byte bound stays alone", 10, 3, {"ab", "cdefg"}, {"cdefg"}, {0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TLiveRecords rows(c.maxRows, c.maxBytes);
        std::vector<size_t> dropped;
        for (const std::string& text : c.appended)
        {
            const std::vector<uint8_t> data = Bytes(text);
            dropped.push_back(
                rows.Append(TLiveRowKind::Port1, wxString("COM1"), Clock::now(), data.data(), data.size()));
        }
        EXPECT_EQ(dropped, c.droppedByEach);
        std::vector<std::string> kept;
        size_t bytes = 0;
        for (size_t i = 0; i < rows.Count(); ++i)
        {
            kept.push_back(RowText(rows, i));
            bytes += kept.back().size();
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(rows.ByteCount(), bytes);
        EXPECT_EQ(rows.Dropped(), c.appended.size() - c.kept.size());
    }
}

TEST(LiveRecords, RowsKeepTheirPortKindStampAndSplitBytes)
{
    TLiveRecords rows(10, 100);
    const Clock::time_point t = Clock::now();
    const std::wstring com3 = L"COM3";
    const uint8_t first[] = {'a', 'b'};
    const uint8_t second[] = {'c'};
    rows.Append(TLiveRowKind::Port2, com3.data(), com3.size(), t, first, 2, second, 1);
    rows.Append(TLiveRowKind::Event, wxString(), t, nullptr, 0);
    rows.Append(TLiveRowKind::Port1, wxString("COM4"), t, second, 1);
    rows.Append(TLiveRowKind::OtherPort, wxString("COM3"), t, first, 1);

    ASSERT_EQ(rows.Count(), 4u);
    EXPECT_EQ(RowText(rows, 0), "abc");
    EXPECT_EQ(rows.PortName(0), "COM3");
    EXPECT_EQ(rows.Row(0).kind, TLiveRowKind::Port2);
    EXPECT_EQ(rows.Row(0).stamp, t);
    EXPECT_EQ(RowText(rows, 1), "");
    EXPECT_EQ(rows.PortName(1), "");
    EXPECT_EQ(rows.Row(1).kind, TLiveRowKind::Event);
    EXPECT_EQ(rows.PortName(2), "COM4");
    EXPECT_EQ(rows.PortName(3), "COM3");
    EXPECT_EQ(rows.Row(3).portName, rows.Row(0).portName) << "one name is kept once";

    EXPECT_EQ(rows.Clear(), 4u);
    EXPECT_EQ(rows.Count(), 0u);
    EXPECT_EQ(rows.ByteCount(), 0u);
    EXPECT_EQ(rows.Dropped(), 4u);
    rows.Append(TLiveRowKind::Port1, wxString("COM4"), t, second, 1);
    EXPECT_EQ(RowText(rows, 0), "c");
}

TEST(LiveRecords, FindGoesRoundFromTheGivenRow)
{
    TLiveRecords rows(10, 100);
    for (const char* text : {"OK\r\n", "INFO", "ERR\r", "\nINFO"})
    {
        const std::vector<uint8_t> data = Bytes(text);
        rows.Append(TLiveRowKind::Port1, wxString("COM1"), Clock::now(), data.data(), data.size());
    }
    constexpr size_t NONE = TLiveRecords::NOT_FOUND;
    constexpr size_t ALL = SIZE_MAX;
    const struct
    {
        std::string pattern;
        size_t from;
        size_t rows;  // how many rows, from the first, are searched
        size_t found;
    } cases[] = {
        {"INFO", 0, ALL, 1}, {"INFO", 2, ALL, 3},       {"INFO", 4, ALL, 1}, {"\r\n", 1, ALL, 0},
        {"\r\n", 0, ALL, 0}, {"OK", 1, ALL, 0},         {"\r", 3, ALL, 0},   {"INFO", 2, 3, 1},
        {"INFO", 2, 4, 3},   {"ERR\r\n", 0, ALL, NONE}, {"", 0, ALL, NONE},  {"INFO", 0, 0, NONE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("find \"" + c.pattern + "\" from row " + std::to_string(c.from) + " in " + std::to_string(c.rows) +
                     " rows");
        EXPECT_EQ(rows.Find(Bytes(c.pattern), c.from, c.rows), c.found);
    }
}

// Each record's turnaround: the time since the other port's last record. An
// event, a record of neither port and the first record of all have none; the
// last records are remembered across dropped and cleared rows.
TEST(LiveRecords, EachRecordsTurnaroundIsTheTimeSinceTheOtherPortsLastRecord)
{
    using std::chrono::microseconds;
    TLiveRecords rows(3);  // three rows at most: the oldest go
    const Clock::time_point t0 = Clock::now();
    const struct
    {
        TLiveRowKind kind;
        int atUs;          // the stamp, after t0
        int turnaroundUs;  // -1: none
    } steps[] = {
        {TLiveRowKind::Port1, 0, -1},          // nothing from port 2 yet
        {TLiveRowKind::Port1, 1000, -1},       // still nothing from port 2
        {TLiveRowKind::Port2, 13500, 12500},   // the answer: since port 1's last
        {TLiveRowKind::Event, 14000, -1},      // events have none and change none
        {TLiveRowKind::Port2, 20000, 19000},   // port 1's last is still the one at 1 ms
        {TLiveRowKind::OtherPort, 21000, -1},  // a port that is neither
        {TLiveRowKind::Port1, 25000, 5000},    // since port 2's last, rows dropped meanwhile
    };
    const std::vector<uint8_t> data = Bytes("x");
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.atUs);
        rows.Append(step.kind, "COM1", t0 + microseconds(step.atUs), data.data(), data.size());
        EXPECT_EQ(rows.Row(rows.Count() - 1).turnaround, microseconds(step.turnaroundUs));
    }
    EXPECT_EQ(rows.Dropped(), 4u);

    rows.Clear();
    rows.Append(TLiveRowKind::Port2, "COM2", t0 + microseconds(30000), data.data(), data.size());
    EXPECT_EQ(rows.Row(0).turnaround, microseconds(5000)) << "port 1's last record outlives the cleared rows";
}

}  // namespace
