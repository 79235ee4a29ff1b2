// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's rows without a window: the oldest go first at either bound,
// each row keeps its port, kind, stamp and bytes, find goes round, and each
// record's turnaround follows the capture's number of ports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/TLiveRecords.h"
#include "app/TLiveViewModel.h"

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

struct TTurnaroundStep
{
    TLiveRowKind kind;
    int atUs;          // the stamp, after t0
    int turnaroundUs;  // -1: none
};

// Feeds `steps` into `rows` and checks each new row's turnaround.
void ExpectTurnarounds(TLiveRecords& rows, Clock::time_point t0, const std::vector<TTurnaroundStep>& steps)
{
    const std::vector<uint8_t> data = Bytes("x");
    for (const TTurnaroundStep& step : steps)
    {
        SCOPED_TRACE(step.atUs);
        rows.Append(step.kind, "COM1", t0 + std::chrono::microseconds(step.atUs), data.data(), data.size());
        EXPECT_EQ(rows.Row(rows.Count() - 1).turnaround, std::chrono::microseconds(step.turnaroundUs));
    }
}

// Each record's turnaround by the capture's number of ports: on the one line
// of one port the time since the record before; with two the time since the
// other port's last record; with more since the last record of any other
// port. Events, records of a port the capture does not have and the first
// record have none and change nothing. Three rows at most, so that older
// rows drop out meanwhile.
TEST(LiveRecords, EachRecordsTurnaroundByTheCapturesPorts)
{
    using K = TLiveRowKind;
    const struct
    {
        const char* what;
        size_t ports;
        std::vector<TTurnaroundStep> steps;
    } cases[] = {
        {"two ports",
         2,
         {
             {K::Port1, 0, -1},          // nothing from port 2 yet
             {K::Port1, 1000, -1},       // still nothing from port 2
             {K::Port2, 13500, 12500},   // the answer: since port 1's last
             {K::Event, 14000, -1},      // events have none and change none
             {K::Port2, 20000, 19000},   // port 1's last is still the one at 1 ms
             {K::OtherPort, 21000, -1},  // a port that is neither
             {K::Port3, 22000, -1},      // a third port, which the capture does not have
             {K::Port1, 25000, 5000},    // since port 2's last, rows dropped meanwhile
         }},
        {"one port, a half-duplex line",
         1,
         {
             {K::Port1, 0, -1},           // a request
             {K::Port1, 12500, 12500},    // its answer
             {K::Event, 13000, -1},       //
             {K::Port1, 500000, 487500},  // the next request, after the pause
             {K::Port2, 500100, -1},      // a second port, which the capture does not have
             {K::Port1, 509000, 9000},    // the answer, since the request
             {K::Port1, 508000, 0},       // stamped before the record before: the clock set back
             {K::Port1, 509500, 1500},    // since that record's own stamp
         }},
        {"three ports: a master and two devices",
         3,
         {
             {K::Port1, 0, -1},          // the master asks
             {K::Port2, 10000, 10000},   // the first device answers
             {K::Port1, 100000, 90000},  // the master asks the second
             {K::Port3, 115000, 15000},  // which answers
             {K::Port3, 116000, 16000},  // and goes on: still since the master's
             {K::Port2, 120000, 4000},   // since port 3's last, the latest of another port
             {K::Port1, 200000, 80000},  // since port 2's
             {K::Port4, 200500, -1},     // a fourth port, which the capture does not have
             {K::Port3, 201000, 1000},   // since port 1's, not port 4's
             {K::Port3, 202000, 2000},   // port 1's still
         }},
        {"eight ports",
         8,
         {
             {K::Port8, 0, -1},
             {K::Port1, 3000, 3000},
             {K::Port8, 3500, 500},
             {K::Port5, 4000, 500},
         }},
    };
    const Clock::time_point t0 = Clock::now();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TLiveRecords rows(3);
        rows.SetPortCount(c.ports);
        ExpectTurnarounds(rows, t0, c.steps);
        EXPECT_EQ(rows.Dropped(), c.steps.size() - 3);
    }
}

// The last records outlive dropped and cleared rows, since a turnaround is
// a fact of the line; a new number of ports forgets them, since the kinds
// then name other ports.
TEST(LiveRecords, TheLastRecordsOutliveClearedRowsButNotANewPortCount)
{
    using K = TLiveRowKind;
    const Clock::time_point t0 = Clock::now();
    TLiveRecords rows;
    EXPECT_EQ(rows.PortCount(), 2u) << "two ports until told";
    ExpectTurnarounds(rows, t0, {{K::Port1, 0, -1}, {K::Port2, 1000, 1000}});
    rows.Clear();
    ExpectTurnarounds(rows, t0, {{K::Port1, 5000, 4000}});
    rows.SetPortCount(2);  // the same: nothing forgotten
    ExpectTurnarounds(rows, t0, {{K::Port2, 6000, 1000}});
    rows.SetPortCount(1);
    ExpectTurnarounds(rows, t0, {{K::Port1, 7000, -1}, {K::Port1, 9000, 2000}});
    rows.SetPortCount(3);
    ExpectTurnarounds(rows, t0, {{K::Port3, 9500, -1}, {K::Port1, 10000, 500}});

    for (const auto& [asked, taken] : {std::pair<size_t, size_t>{0, 1}, {9, 8}, {8, 8}, {1, 1}})
    {
        rows.SetPortCount(asked);
        EXPECT_EQ(rows.PortCount(), taken) << asked;
    }
}

// Each of the capture's ports has a kind, and its rows a colour, of their own.
TEST(LiveRecords, EveryPortHasAKindAndAColourOfItsOwn)
{
    std::vector<wxColour> colours = {TLiveViewModel::RowColour(TLiveRowKind::Event)};
    for (size_t port = 0; port < MAX_CAPTURE_PORTS; ++port)
    {
        SCOPED_TRACE(port);
        const TLiveRowKind kind = LiveRowKindOfPort(port);
        EXPECT_EQ(LivePortIndex(kind), port);
        const wxColour colour = TLiveViewModel::RowColour(kind);
        ASSERT_TRUE(colour.IsOk());
        for (const wxColour& other : colours)
            EXPECT_NE(colour, other);
        colours.push_back(colour);
    }
    EXPECT_EQ(LiveRowKindOfPort(MAX_CAPTURE_PORTS), TLiveRowKind::OtherPort);
    EXPECT_EQ(LivePortIndex(TLiveRowKind::OtherPort), std::nullopt);
    EXPECT_EQ(LivePortIndex(TLiveRowKind::Event), std::nullopt);
    EXPECT_FALSE(TLiveViewModel::RowColour(TLiveRowKind::OtherPort).IsOk()) << "the table's own background";
}

}  // namespace
