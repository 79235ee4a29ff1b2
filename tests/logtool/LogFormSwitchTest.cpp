// SPDX-License-Identifier: GPL-3.0-or-later
// A log whose form ("Logged data": HEX or BIN) is switched while it is open,
// written by the real log writer and read back by the built tamrisk-log: a
// line says where the form changes, and split, csv, pcapng and stats read
// every byte of each port, in order, whatever the switches, event lines and
// line breaks of "Put Break after" around them. A log that never changes form
// is written exactly as before, without that line.
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "LogToolTestSupport.h"
#include "capture/TChunkMerge.h"
#include "capture/TLiveTap.h"
#include "capture/TLogWriter.h"
#include "capture/TSimulatedTrigger.h"
#include "format/TLogReader.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/ReferenceBreaks.h"
#include "support/WriterRun.h"

namespace {

const std::string PORTS[] = {"COM1", "COM2"};

// One step of a capture: a chunk or an event of a port, or "Logged data"
// switched, once everything fed before is written.
struct TStep
{
    enum Kind
    {
        Chunk,
        Event,
        Form,
    } kind;
    int port = 0;
    std::string bytes;
    TEventKind event = TEventKind::None;
    bool hex = true;
};

TStep Com(int port, const std::string& bytes)
{
    return {TStep::Chunk, port, bytes};
}
TStep Mark(int port, TEventKind event)
{
    return {TStep::Event, port, "", event};
}
TStep ToHex()
{
    return {TStep::Form, 0, "", TEventKind::None, true};
}
TStep ToBin()
{
    return {TStep::Form, 0, "", TEventKind::None, false};
}

// What a reader of the log must find, in order: a record's bytes, or an event.
struct TEntry
{
    std::string port;
    std::string bytes;
    std::string event;  // not empty: an event line
};

// Every command of tamrisk-log reads the log as `entries`: split each port's
// bytes, csv and pcapng a row and a packet per record and event line in
// order, stats the records, the bytes per port and the form.
void ExpectEveryCommandReads(const std::string& log, const std::vector<TEntry>& entries, bool bothForms,
                             const std::string& form)
{
    TScratchDir out;
    ASSERT_TRUE(out.IsValid());
    std::map<std::string, std::string> streams;
    size_t records = 0;
    for (const TEntry& entry : entries)
    {
        streams[entry.port] += entry.bytes;
        records += entry.event.empty() ? 1 : 0;
    }

    const TProgramRun split = RunProgram({LogTool(), "split", log, "-o", out.File("streams")});
    ASSERT_TRUE(split.Succeeded()) << Describe(split);
    for (const auto& stream : streams)
        EXPECT_TRUE(ReadFile(out.File("streams/" + stream.first + ".bin")) == stream.second)
            << stream.first << ": " << stream.second.size() << " bytes fed";

    const TProgramRun csv = RunProgram({LogTool(), "csv", log, "-o", out.File("out.csv"), "--date", "2024-05-01"});
    ASSERT_TRUE(csv.Succeeded()) << Describe(csv);
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(ReadCsvWithPython(out.File("out.csv"), rows, error)) << error;
    ASSERT_EQ(rows.size(), entries.size() + 1) << "a row per record and event line, none for the form";
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        ASSERT_EQ(rows[i + 1].size(), 4u);
        EXPECT_EQ(rows[i + 1][0], entries[i].port);
        std::string hex;
        for (const char c : entries[i].bytes)
        {
            static const char digits[] = "0123456789ABCDEF";
            const auto b = static_cast<uint8_t>(c);
            hex += std::string(hex.empty() ? "" : " ") + digits[b >> 4] + digits[b & 0xF];
        }
        EXPECT_EQ(rows[i + 1][2], hex);
        if (!entries[i].event.empty())
        {
            EXPECT_EQ(rows[i + 1][3], "-- " + entries[i].event + " --");
        }
    }

    const TProgramRun pcapng =
        RunProgram({LogTool(), "pcapng", log, "-o", out.File("out.pcapng"), "--date", "2024-05-01"});
    ASSERT_TRUE(pcapng.Succeeded()) << Describe(pcapng);
    std::vector<std::vector<std::string>> frames;
    ASSERT_TRUE(TsharkFields(out.File("out.pcapng"), {"frame.interface_name", "frame.comment", "data"}, frames, error))
        << error;
    ASSERT_EQ(frames.size(), entries.size()) << "a packet per record and event line, none for the form";
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        frames[i].resize(3);
        EXPECT_EQ(frames[i][0], entries[i].port);
        EXPECT_EQ(frames[i][1], entries[i].event);
        std::vector<uint8_t> data;
        ASSERT_TRUE(FromHex(frames[i][2], data)) << frames[i][2];
        EXPECT_EQ(std::string(data.begin(), data.end()), entries[i].bytes);
    }

    const TProgramRun stats = RunProgram({LogTool(), "stats", log, "--date", "2024-05-01"});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    const std::string head = log + ": " +
                             (bothForms ? "HEX and BIN log (switched during the capture)" : form + " log") + ", " +
                             std::to_string(records) + " records, dates from --date\n";
    EXPECT_EQ(stats.out.rfind(head, 0), 0u) << stats.out;
    // The table's rows: port, bytes, records, ...
    std::map<std::string, std::string> counted;
    for (const std::string& line : SplitText(stats.out, '\n'))
    {
        std::vector<std::string> cells;
        for (const std::string& cell : SplitText(line, ' '))
            if (!cell.empty())
                cells.push_back(cell);
        if (cells.size() > 2 && streams.count(cells[0]) != 0 && counted.count(cells[0]) == 0)
            counted[cells[0]] = cells[1];
    }
    for (const auto& stream : streams)
        EXPECT_EQ(counted[stream.first], std::to_string(stream.second.size())) << stream.first << "\n" << stats.out;
}

struct TSwitchCase
{
    const char* name;
    bool hex;             // the form at the start
    std::string pattern;  // "Put Break after" on for a non-empty one
    std::vector<TStep> steps;
};

void PrintTo(const TSwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormSwitch : public ::testing::TestWithParam<TSwitchCase>
{};

TEST_P(FormSwitch, ALineSaysWhereTheFormChangesAndEveryCommandReadsEveryByte)
{
    const TSwitchCase& c = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = dir.File("capture.log");
    TWriterRun run(c.hex);
    run.Merge().SetMarkEvents(true);
    TReferenceBreaks breaks(std::vector<uint8_t>(c.pattern.begin(), c.pattern.end()));
    if (!c.pattern.empty())
    {
        run.Writer().SetBreakPattern(breaks.Pattern());
        run.Writer().SetBreakEnabled(true);
    }
    ASSERT_TRUE(run.Start(path));

    // The log as it must be, times masked, and what a reader must find.
    std::string expected;
    std::vector<TEntry> entries;
    bool hex = c.hex;
    std::optional<bool> logged;  // the form of the last record written
    bool bothForms = false;
    for (const TStep& step : c.steps)
    {
        const std::string& port = PORTS[step.port];
        switch (step.kind)
        {
        case TStep::Form:
            ASSERT_TRUE(run.WaitWritten());
            run.Writer().SetHexMode(step.hex);
            hex = step.hex;
            break;
        case TStep::Event:
            run.Event(step.port, step.event);
            expected += "\n" + port + " T -- " + LogEventText(step.event, {}) + " --";
            entries.push_back({port, "", LogEventText(step.event, {})});
            break;
        case TStep::Chunk:
        {
            const std::vector<uint8_t> bytes(step.bytes.begin(), step.bytes.end());
            run.Chunk(step.port, bytes);
            if (logged && *logged != hex)
            {
                expected += "\n" + port + " T -- bytes as " + (hex ? "HEX" : "BIN") + " --";
                bothForms = true;
            }
            logged = hex;
            expected +=
                "\n" + port + " T: " + ReferenceBytesText(port, bytes, hex, c.pattern.empty() ? nullptr : &breaks);
            entries.push_back({port, step.bytes, ""});
            break;
        }
        }
    }
    run.Finish();
    const std::string log = ReadFile(path);
    KeepFuzzSeed("log_reader", log);
    EXPECT_EQ(MaskTimes(log).text, expected);
    // A form line has the port and the time of the record it stands before.
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
    {
        std::string port, text, recordPort;
        uint32_t time = 0, recordTime = 1;
        const size_t line = LogEventLength(log.data() + at, log.size() - at, &port, &time, &text);
        if (line == 0 || text.rfind("bytes as ", 0) != 0)
            continue;
        EXPECT_NE(LogHeadLength(log.data() + at + line, log.size() - at - line, &recordPort, &recordTime), 0u)
            << "no record after the form line at byte " << at;
        EXPECT_EQ(recordPort, port);
        EXPECT_EQ(recordTime, time);
    }
    ExpectEveryCommandReads(path, entries, bothForms, hex ? "HEX" : "BIN");
}

// BIN records hold no 0A (a line feed in BIN cannot be read back) and no 00
// (BIN writes none); HEX records hold anything.
const std::string ALL_BYTES = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}();
const std::string BIN_TEXT = "ATI\r Tamrisk \xE9\x80\xFF\x7F"
                             "41 ";

INSTANTIATE_TEST_SUITE_P(
    Cases, FormSwitch,
    ::testing::Values(
        TSwitchCase{"HexToBinAndBackSeveralTimes",
                    true,
                    "",
                    {Com(0, "AT\r"), Com(1, ALL_BYTES), ToBin(), Com(0, BIN_TEXT), Com(1, "OK\r"), ToHex(),
                     Com(1, std::string("\0\n", 2)), ToBin(), Com(0, "x"), Com(0, "41 42 "), ToHex(), Com(0, "\n")}},
        TSwitchCase{"BinFirstWithEventLines",
                    false,
                    "",
                    {Mark(0, TEventKind::Started), Mark(1, TEventKind::Started), Com(0, BIN_TEXT), ToHex(),
                     Mark(0, TEventKind::Lost), Com(1, std::string("\0\n\r", 3)), Mark(0, TEventKind::Back), ToBin(),
                     Com(0, "again"), Mark(0, TEventKind::Stopped), Mark(1, TEventKind::Stopped)}},
        // The break pattern's match goes on across a switch; BIN records hold
        // no occurrence (its line break could not be told from a byte 0A).
        TSwitchCase{"WithLineBreaksOfThePattern",
                    true,
                    "\r\n",
                    {Com(0, "a\r\nb\r"), ToBin(), Com(1, "\r no pattern \r"), ToHex(), Com(0, "\n\r\n"), Com(1, "\n"),
                     ToBin(), Com(1, "text"), ToHex(), Com(0, "\r\r\n")}},
        // A switch and back before any record changes nothing.
        TSwitchCase{"SwitchedAndBackBetweenRecords", true, "", {Com(0, "a"), ToBin(), ToHex(), Com(0, "b")}},
        // Never switched: exactly the log of before, without a form line.
        TSwitchCase{"NeverSwitchedHex",
                    true,
                    "\r\n",
                    {Mark(0, TEventKind::Started), Com(0, "AT\r\n"), ToHex(), Com(1, ALL_BYTES), Com(0, "\r"),
                     Com(0, "\n"), Mark(0, TEventKind::Stopped)}},
        TSwitchCase{"NeverSwitchedBin",
                    false,
                    "",
                    {Com(0, BIN_TEXT), ToBin(), Mark(1, TEventKind::Lost), Com(1, "OK\r"), Com(0, "end")}}),
    [](const ::testing::TestParamInfo<TSwitchCase>& info) { return std::string(info.param.name); });

// The first record of a new log file needs no form line, whatever the last
// file ended in.
TEST(FormSwitchNewFile, TheFirstRecordOfANewFileHasNoFormLine)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    TWriterRun run(true);
    run.Merge().SetMarkEvents(true);
    ASSERT_TRUE(run.Start(dir.File("first.log")));
    run.Chunk(0, {'A'});
    ASSERT_TRUE(run.WaitWritten());
    run.Writer().SetHexMode(false);
    run.Chunk(0, {'B'});
    ASSERT_TRUE(run.WaitWritten());
    TLogFile second = TLogFile::Open(dir.File("second.log"));
    ASSERT_TRUE(second.IsOpen());
    run.Writer().NewLogFile(std::move(second));
    // The count starts again with the new file.
    ASSERT_TRUE(WaitUntil([&] { return run.Writer().SavedBytes() == 0; }));
    run.Chunk(1, {'C'});
    run.Finish();
    EXPECT_EQ(MaskTimes(ReadFile(dir.File("first.log"))).text, "\nCOM1 T: 41 \nCOM1 T -- bytes as BIN --\nCOM1 T: B");
    EXPECT_EQ(MaskTimes(ReadFile(dir.File("second.log"))).text, "\nCOM2 T: C");
}

// Both ports stream while "Logged data" is switched back and forth as fast as
// a user never could, with event lines among the records: wherever the
// switches fall, every byte of each port reads back in order.
TEST(FormSwitchWhileStreaming, EveryByteReadsBackWhereverTheSwitchesFall)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = dir.File("stream.log");
    TWriterRun run(true);
    run.Merge().SetMarkEvents(true);
    ASSERT_TRUE(run.Start(path));

    std::string fed[2];
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        std::mt19937 random(20261217);
        for (int i = 0; i < 3000; ++i)
        {
            const int port = static_cast<int>(random() % 2);
            std::vector<uint8_t> chunk(3 + random() % 60);
            for (uint8_t& b : chunk)
                do
                    b = static_cast<uint8_t>(random());
                while (b == 0x00 || b == 0x0A);
            run.Chunk(port, chunk);
            fed[port].append(chunk.begin(), chunk.end());
            if (i % 200 == 0)
                run.Event(port, TEventKind::LineErrors);
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        feeding = false;
    });
    for (bool hex = false; feeding; hex = !hex)
    {
        run.Writer().SetHexMode(hex);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    feeder.join();
    run.Finish();

    const std::string log = ReadFile(path);
    size_t switches = 0;
    for (size_t at = log.find(" -- bytes as "); at != std::string::npos; at = log.find(" -- bytes as ", at + 1))
        ++switches;
    ASSERT_GE(switches, 2u) << "the form never changed between two records";
    TScratchDir out;
    ASSERT_TRUE(out.IsValid());
    const TProgramRun split = RunProgram({LogTool(), "split", path, "-o", out.File("streams")});
    ASSERT_TRUE(split.Succeeded()) << Describe(split);
    EXPECT_TRUE(ReadFile(out.File("streams/COM1.bin")) == fed[0]) << fed[0].size() << " bytes fed to COM1";
    EXPECT_TRUE(ReadFile(out.File("streams/COM2.bin")) == fed[1]) << fed[1].size() << " bytes fed to COM2";
}

}  // namespace
