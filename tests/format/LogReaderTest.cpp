// SPDX-License-Identifier: GPL-3.0-or-later
// The log reader on real files: what the program's record builder writes in
// HEX (with and without "Put Break after") and BIN reads back exactly, the
// first record decides the form, and every malformed input is refused at its
// line and byte offset. Every case runs with tiny read blocks as well, so
// that a block ends at every place of a record, and from memory as well as
// from the file.
#include <cstdio>

#include <gtest/gtest.h>

#include "format/TLogReader.h"
#include "logtool/LogToolTestSupport.h"

namespace {

// Size 1 makes each byte a block of its own. The small odd sizes move the block ends against the
// three-byte groups of HEX ("4F "). 64 holds the longest record head, 48 bytes with its line feed
// and a port name of 32, and the last size is the reader's ordinary one.
const size_t BLOCK_SIZES[] = {1, 2, 3, 5, 7, 64, TLogReader::DEFAULT_BLOCK};

// What one pass over a log gave. A failed pass keeps the records handed out before the fault, so a
// test can check both how far the reader came and where it stopped.
struct TReadOutcome
{
    std::vector<TLogRecord> records;
    bool failed = false;
    // Compared by ExpectSameFromMemory after a good read too, so an error filled in on one side
    // only shows up there.
    TLogError error;
    // The reader's form after its last step. It stays Unknown when the file could not be opened,
    // because ReadAll returns before asking for it.
    TLogForm form = TLogForm::Unknown;
};

// Reads the file at `path`, or the log text `memory` when it is given.
TReadOutcome ReadAll(const std::string& path, size_t blockSize, const std::string* memory = nullptr,
                     bool binLineFeedsAreData = false)
{
    TReadOutcome outcome;
    TLogReader reader(blockSize);
    // A given text takes precedence and `path` is then not looked at, which is why callers pass ""
    // with it. The text belongs to the caller and outlives the reader, which is local to this
    // call.
    if (memory)
        reader.OpenMemory(memory->data(), memory->size());
    else if (!reader.Open(path, outcome.error))
    {
        outcome.failed = true;
        return outcome;
    }
    // Set after opening and before the first Next, so that the whole log is read under one rule.
    if (binLineFeedsAreData)
        reader.ReadBinLineFeedsAsData();
    // One record serves all steps, as in a real reading loop. Next has to replace what the step
    // before left in it: stale bytes would turn up in a following record without bytes or in an
    // event.
    TLogRecord record;
    for (;;)
    {
        const TLogReader::TStep step = reader.Next(record, outcome.error);
        if (step == TLogReader::TStep::End)
            break;
        if (step == TLogReader::TStep::Failed)
        {
            // Leaves the loop instead of returning, so that the form known at the fault is
            // recorded as well.
            outcome.failed = true;
            break;
        }
        // Stores a copy, since the next step writes into the same record.
        outcome.records.push_back(record);
    }
    // Asked only after the loop because a form line can change it on the way. A log with one HEX
    // record and a closing "bytes as BIN" line must end as Bin, though no BIN record was read.
    outcome.form = reader.Form();
    return outcome;
}

// Serves as failure text and as a key for comparison: two errors with equal strings agree in line,
// offset and message at once.
std::string Where(const TLogError& error)
{
    return "line " + std::to_string(error.line) + ", offset " + std::to_string(error.offset) + ": " + error.message;
}

// Whether reading from memory gives what reading the file gave.
void ExpectSameFromMemory(const TReadOutcome& file, const std::string& log, size_t blockSize)
{
    // The block size is passed on as well, though memory has no file blocks, so that both readings
    // are set up alike.
    const TReadOutcome memory = ReadAll("", blockSize, &log);
    EXPECT_EQ(memory.failed, file.failed);
    EXPECT_EQ(Where(memory.error), Where(file.error));
    EXPECT_EQ(memory.form, file.form);
    // Must stop here on a mismatch, because the loop indexes both vectors by the file's count. The
    // ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(memory.records.size(), file.records.size());
    for (size_t i = 0; i < file.records.size(); ++i)
    {
        EXPECT_EQ(memory.records[i].offset, file.records[i].offset);
        EXPECT_TRUE(memory.records[i].bytes == file.records[i].bytes) << "record " << i;
    }
}

// --- what the program writes reads back ------------------------------------

struct TWrittenCase
{
    // Becomes the suffix of the test's name, so it has to be unique within the suite and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    bool hex;
    // The bytes after which BuildLog breaks the line; empty for a log without such breaks.
    std::string breakPattern;
};

// GoogleTest finds this by the parameter's type, so it must stay in the same namespace as the
// struct. Without it a failing case is shown as a dump of the struct's bytes.
void PrintTo(const TWrittenCase& c, std::ostream* os)
{
    *os << c.name;
}

class WrittenLog : public ::testing::TestWithParam<TWrittenCase>
{};

// The log is built once for each parameter and read at each block size. The expected ports, times
// and bytes come from the fed chunks, the expected lines and offsets from the log text itself, so
// no table of places has to be kept up to date.
TEST_P(WrittenLog, ReadsBackAsTheFedChunks)
{
    const TWrittenCase& param = GetParam();
    // Ports of different name lengths, records from one byte to a full read,
    // every byte value (BIN: all but 00 and 0A), CR LF and the break
    // patterns' bytes inside and across records, times over a whole day.
    std::vector<TFedChunk> chunks = {
        {"COM3", 0, 0, 0, 0, {0x41}},
        {"COM4", 0, 0, 0, 1, Bytes("OK\r\n")},
        {"COM20", 9, 59, 59, 999, ByteRun(4000, 1, !param.hex)},
        {"COM3", 10, 0, 0, 0, Bytes("\r")},
        {"COM4", 10, 0, 0, 0, Bytes("\n\r\n\r")},
        {"COM3", 12, 30, 5, 42, ByteRun(3, 9, !param.hex)},
        {"COM1", 23, 59, 59, 999, ByteRun(777, 3, !param.hex)},
    };
    // BIN has no way to write a line feed inside a record, so these bytes are taken out before the
    // log is built: "\n\r\n\r" is fed as "\r\r" and "OK\r\n" as "OK\r". Each chunk keeps at least
    // one byte, so the number of records stays that of the chunks.
    if (!param.hex)
        for (TFedChunk& chunk : chunks)
            chunk.bytes.erase(std::remove(chunk.bytes.begin(), chunk.bytes.end(), '\n'), chunk.bytes.end());
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = dir.File("capture.log");
    const std::string log = BuildLog(chunks, param.hex, param.breakPattern);
    if (!param.breakPattern.empty())
    {
        ASSERT_NE(log.find(" \n"), std::string::npos) << "the fixture must hold line breaks of the pattern";
    }
    WriteFile(path, log);

    for (const size_t blockSize : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const TReadOutcome outcome = ReadAll(path, blockSize);
        // Runs before the ASSERT on failure, so a difference between file and memory is reported
        // even when the file could not be read through.
        ExpectSameFromMemory(outcome, log, blockSize);
        ASSERT_FALSE(outcome.failed) << Where(outcome.error);
        EXPECT_EQ(outcome.form, param.hex ? TLogForm::Hex : TLogForm::Bin);
        ASSERT_EQ(outcome.records.size(), chunks.size());
        uint64_t line = 2;
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            SCOPED_TRACE("record " + std::to_string(i));
            const TLogRecord& record = outcome.records[i];
            EXPECT_EQ(record.port, chunks[i].port);
            // The time is counted in milliseconds since midnight: 12:30:05.042 is 45005042.
            EXPECT_EQ(record.timeOfDayMs, chunks[i].TimeOfDayMs());
            EXPECT_TRUE(record.bytes == chunks[i].bytes);
            EXPECT_EQ(record.line, line);
            // A record's offset is that of the line feed that opens its head, not of the port
            // name. For COM3 the five bytes from there are therefore "\nCOM3".
            EXPECT_EQ(log.substr(record.offset, 1 + chunks[i].port.size()), "\n" + chunks[i].port);
            // The next head is on the line after this record's last line break.
            const size_t end = i + 1 < chunks.size() ? outcome.records[i + 1].offset : log.size();
            line += 1 + static_cast<uint64_t>(std::count(log.begin() + static_cast<std::ptrdiff_t>(record.offset) + 1,
                                                         log.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        }
    }
}

// Written into a pipe or a terminal, each record's line is ended as it is
// written ("A\nB\n" for "\nA\nB"); saved from there (tee), it reads as the
// same records, each a line and a byte earlier.
TEST_P(WrittenLog, ReadsTheSameWithItsLinesEndedAsWritten)
{
    // The same records are written in both layouts and read side by side. The file layout supplies
    // the places, from which those of the other layout follow by a shift of one.
    const TWrittenCase& param = GetParam();
    std::vector<TFedChunk> chunks = {
        {"COM3", 0, 0, 0, 0, {0x41}},
        {"COM4", 0, 0, 0, 1, Bytes("OK\r\n")},
        {"COM20", 9, 59, 59, 999, ByteRun(300, 1, !param.hex)},
        {"COM3", 23, 59, 59, 999, Bytes("A\r\nA")},
    };
    // Replaced rather than removed here, so the chunks keep their lengths: "OK\r\n" is fed as
    // "OK\r.".
    if (!param.hex)
        for (TFedChunk& chunk : chunks)
            std::replace(chunk.bytes.begin(), chunk.bytes.end(), uint8_t{'\n'}, uint8_t{'.'});
    const std::string log = BuildLog(chunks, param.hex, param.breakPattern);
    ASSERT_EQ(log.front(), '\n');
    // The length stays the same: the first line feed goes, one is added at the end, and each byte
    // between moves down by one. The closing line feed must not be taken for data, nor for the
    // start of a further record.
    const std::string ended = log.substr(1) + "\n";
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("file.log"), log);
    WriteFile(dir.File("ended.log"), ended);
    for (const size_t blockSize : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const TReadOutcome file = ReadAll(dir.File("file.log"), blockSize);
        const TReadOutcome read = ReadAll(dir.File("ended.log"), blockSize);
        ExpectSameFromMemory(read, ended, blockSize);
        ASSERT_FALSE(read.failed) << Where(read.error);
        EXPECT_EQ(read.form, file.form);
        ASSERT_EQ(read.records.size(), chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            SCOPED_TRACE("record " + std::to_string(i));
            EXPECT_EQ(read.records[i].port, chunks[i].port);
            EXPECT_EQ(read.records[i].timeOfDayMs, chunks[i].TimeOfDayMs());
            EXPECT_TRUE(read.records[i].bytes == chunks[i].bytes);
            EXPECT_EQ(read.records[i].line, file.records[i].line - 1);
            // The first record has offset 0 in both layouts: in the file its line feed stands
            // there, here the port name itself. Later records point at the line feed before their
            // name in both. In the plain HEX log the first record takes 23 bytes, so the second is
            // at 23 in the file and at 22 here.
            EXPECT_EQ(read.records[i].offset, i == 0 ? 0 : file.records[i].offset - 1);
        }
    }
    // Text that is no log stays refused at its first byte.
    const std::string notALog = "hello\n";
    // Allowing a log to begin without its line feed must not let other text in. The block of 7
    // holds the whole text of 6 bytes.
    const TReadOutcome refused = ReadAll("", 7, &notALog);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.error.offset, 0u);
    EXPECT_NE(refused.error.message.find("a log begins with a line feed"), std::string::npos) << refused.error.message;
}

// "\r\n" needs two bytes to match, and the chunks also hold a "\r" that ends one record with a
// "\n" opening the next. "A" is the only byte of the first record, so a break can follow at once.
// BIN is built without a pattern.
INSTANTIATE_TEST_SUITE_P(Forms, WrittenLog,
                         ::testing::Values(TWrittenCase{"Hex", true, ""},
                                           TWrittenCase{"HexBreakAfterCrLf", true, "\r\n"},
                                           TWrittenCase{"HexBreakAfterEveryA", true, "A"},
                                           TWrittenCase{"HexBreakAfterLineFeed", true, "\n"},
                                           TWrittenCase{"Bin", false, ""}),
                         [](const ::testing::TestParamInfo<TWrittenCase>& info) { return info.param.name; });

// --- form and records without bytes ----------------------------------------

struct TFormCase
{
    const char* name;
    std::string log;
    // The form after the end of the log; Unknown when no record held bytes and no line named a
    // form.
    TLogForm form;
    // The outer size is the expected number of records: {} means none, while {{}} means one record
    // without bytes.
    std::vector<std::vector<uint8_t>> bytes;  // of each record
};

void PrintTo(const TFormCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogForm : public ::testing::TestWithParam<TFormCase>
{};

// HEX text is also valid BIN text, so the reader has to settle the form by the first record that
// has bytes. Records without bytes before it must leave the question open, and those after it must
// not reopen it.
TEST_P(LogForm, FirstRecordWithBytesDecides)
{
    const TFormCase& param = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("log"), param.log);
    for (const size_t blockSize : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const TReadOutcome outcome = ReadAll(dir.File("log"), blockSize);
        ASSERT_FALSE(outcome.failed) << Where(outcome.error);
        EXPECT_EQ(outcome.form, param.form);
        ASSERT_EQ(outcome.records.size(), param.bytes.size());
        for (size_t i = 0; i < param.bytes.size(); ++i)
            EXPECT_TRUE(outcome.records[i].bytes == param.bytes[i]) << "record " << i;
    }
}

// HEX takes upper-case digits and a space after each byte, the last one included. So "4f 4b " is
// six bytes of BIN text and "4F 4B" five. BIN bytes from 80 up are written as two-byte UTF-8: C3
// BF reads as FF and C2 80 as 80. That literal is split before its "A" because the compiler would
// otherwise read the letter as part of the \x escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogForm,
    ::testing::Values(
        TFormCase{"EmptyFileHasNoRecords", "", TLogForm::Unknown, {}},
        TFormCase{"RecordWithoutBytes", "\nCOM1 10:00:00.000: ", TLogForm::Unknown, {{}}},
        TFormCase{"EmptyRecordsDoNotDecide",
                  "\nCOM1 10:00:00.000: \nCOM2 10:00:00.001: 4F 4B \nCOM1 10:00:00.002: ",
                  TLogForm::Hex,
                  {{}, {0x4F, 0x4B}, {}}},
        TFormCase{"LowerCaseDigitsAreText", "\nCOM1 10:00:00.000: 4f 4b ", TLogForm::Bin, {Bytes("4f 4b ")}},
        TFormCase{"HexWithoutItsLastSpaceIsText", "\nCOM1 10:00:00.000: 4F 4B", TLogForm::Bin, {Bytes("4F 4B")}},
        TFormCase{"BinTextOfAllForms",
                  "\nCOM1 10:00:00.000: \xC3\xBF\xC2\x80"
                  "A\r\t",
                  TLogForm::Bin,
                  {{0xFF, 0x80, 'A', '\r', '\t'}}},
        TFormCase{"HeadShapesInBinDataAreText",
                  "\nCOM1 10:00:00.000: COM2 10:00:00.000: x",
                  TLogForm::Bin,
                  {Bytes("COM2 10:00:00.000: x")}},
        TFormCase{"LongestPortName", "\nABCDEFGHIJKLMNOPQRSTUVWXYZ_-.012 23:59:59.999: FF ", TLogForm::Hex, {{0xFF}}}),
    [](const ::testing::TestParamInfo<TFormCase>& info) { return info.param.name; });

// --- event lines -----------------------------------------------------------

// Each entry as "PORT HH:MM:SS.mmm -- TEXT --" or "PORT HH:MM:SS.mmm: XX XX".
std::vector<std::string> Entries(const TReadOutcome& outcome)
{
    std::vector<std::string> entries;
    for (const TLogRecord& record : outcome.records)
    {
        // Twelve characters and the terminating zero fit for any time within a day.
        char time[16];
        // Each division drops the smaller units and each remainder the larger ones: 86399999 gives
        // 23 hours, 1439 % 60 = 59 minutes, 86399 % 60 = 59 seconds and 999 milliseconds.
        const uint32_t ms = record.timeOfDayMs;
        std::snprintf(time, sizeof time, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
        std::string entry = record.port + " " + time;
        if (record.isEvent)
        {
            // An event carries text only. As ReadAll reuses its record, bytes left over from the
            // record before would be caught here.
            EXPECT_TRUE(record.bytes.empty());
            entry += " -- " + record.event + " --";
        }
        else
        {
            entry += ":";
            for (const uint8_t b : record.bytes)
            {
                // Room for the space, two digits and the terminating zero.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", b);
                entry += hex;
            }
        }
        entries.push_back(entry);
    }
    return entries;
}

struct TEventCase
{
    const char* name;
    std::string log;
    TLogForm form;
    // What Entries must give, in the order of the log. One string covers port, time, kind and
    // content, so an event taken for a record, or the reverse, shows as a plain difference of
    // text.
    std::vector<std::string> entries;
};

void PrintTo(const TEventCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventLines : public ::testing::TestWithParam<TEventCase>
{};

// Read from memory alone. Small blocks matter here because an event differs from a record only
// after the time, and its closing dashes may lie several blocks further on.
TEST_P(EventLines, StandBetweenRecordsInEitherFormAndNearMissesAreRecords)
{
    const TEventCase& param = GetParam();
    for (const size_t blockSize : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const TReadOutcome outcome = ReadAll("", blockSize, &param.log);
        ASSERT_FALSE(outcome.failed) << Where(outcome.error);
        EXPECT_EQ(outcome.form, param.form);
        EXPECT_EQ(Entries(outcome), param.entries);
    }
}

// Exactly as long as an event text may be, and ending in dashes of its own. The line then closes
// with "-- --", of which only the last " --" may be cut off. MalformedLog has the text that is one
// character too long.
const std::string LONGEST_EVENT_TEXT = std::string(LOG_EVENT_TEXT_MAX - 2, 'x') + "--";

// Events leave the form as it is, and a log of events alone ends as Unknown. A form line rules
// what follows it: after "bytes as BIN" the text "41 " is the three bytes 34 31 20, not the byte
// 41. The record 0A 00 stands after a line for HEX because BIN can hold neither of its bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLines,
    ::testing::Values(
        TEventCase{"HexRecordsAndEvents",
                   "\nCOM1 10:00:00.000 -- capture started --\nCOM1 10:00:00.001: 4F 4B \n"
                   "COM1 10:00:00.002 -- lost --\nCOM2 10:00:00.003: 41 \nCOM1 10:00:00.004 -- back --",
                   TLogForm::Hex,
                   {"COM1 10:00:00.000 -- capture started --", "COM1 10:00:00.001: 4F 4B",
                    "COM1 10:00:00.002 -- lost --", "COM2 10:00:00.003: 41", "COM1 10:00:00.004 -- back --"}},
        // A line break of "Put Break after" ends the record's last line; the
        // event follows on a line of its own.
        TEventCase{"AfterABreakLine",
                   "\nCOM1 10:00:00.000: 0D 0A \n\nCOM1 10:00:00.001 -- capture stopped --",
                   TLogForm::Hex,
                   {"COM1 10:00:00.000: 0D 0A", "COM1 10:00:00.001 -- capture stopped --"}},
        TEventCase{"BinRecordsAndEvents",
                   "\nCOM1 10:00:00.000: OK\nCOM2 23:59:59.999 -- line errors: 3 overrun 1 buffer overrun --"
                   "\nCOM1 10:00:00.002: x",
                   TLogForm::Bin,
                   {"COM1 10:00:00.000: 4F 4B", "COM2 23:59:59.999 -- line errors: 3 overrun 1 buffer overrun --",
                    "COM1 10:00:00.002: 78"}},
        TEventCase{"OnlyEventsDecideNoForm",
                   "\nCOM1 10:00:00.000 -- capture started --\nCOM1 10:00:00.500 -- capture stopped --",
                   TLogForm::Unknown,
                   {"COM1 10:00:00.000 -- capture started --", "COM1 10:00:00.500 -- capture stopped --"}},
        TEventCase{"LongestNameAndText",
                   "\nABCDEFGHIJKLMNOPQRSTUVWXYZ_-.012 00:00:00.000 -- " + LONGEST_EVENT_TEXT +
                       " --\nCOM1 "
                       "00:00:00.001: 41 ",
                   TLogForm::Hex,
                   {"ABCDEFGHIJKLMNOPQRSTUVWXYZ_-.012 00:00:00.000 -- " + LONGEST_EVENT_TEXT + " --",
                    "COM1 00:00:00.001: 41"}},
        // Near misses: with the colon it is a record whose text looks like an
        // event; on the head's own line it is data.
        TEventCase{"ColonAfterTheTimeIsARecord",
                   "\nCOM1 10:00:00.000: -- lost --",
                   TLogForm::Bin,
                   {"COM1 10:00:00.000: 2D 2D 20 6C 6F 73 74 20 2D 2D"}},
        TEventCase{"EventShapeInBinDataIsData",
                   "\nCOM1 10:00:00.000: COM2 10:00:00.000 -- lost --",
                   TLogForm::Bin,
                   {"COM1 10:00:00.000: 43 4F 4D 32 20 31 30 3A 30 30 3A 30 30 2E 30 30 30 20 2D 2D 20 6C 6F 73 74 "
                    "20 2D 2D"}},
        // The line where the form changes is taken by the reader, never
        // handed out; after it, BIN text shaped like HEX is text.
        TEventCase{"FormLineFromHexToBin",
                   "\nCOM1 10:00:00.000: 4F 4B \nCOM2 10:00:00.001 -- bytes as BIN --\nCOM2 10:00:00.001: 41 "
                   "\nCOM1 10:00:00.002: x",
                   TLogForm::Bin,
                   {"COM1 10:00:00.000: 4F 4B", "COM2 10:00:00.001: 34 31 20", "COM1 10:00:00.002: 78"}},
        TEventCase{"FormLinesBackAndForthAmongBreaksAndEvents",
                   "\nCOM1 10:00:00.000: OK\nCOM1 10:00:00.001 -- bytes as HEX --\nCOM1 10:00:00.001: 0A 00 \n"
                   "\nCOM2 10:00:00.002 -- lost --\nCOM2 10:00:00.003 -- bytes as BIN --\nCOM2 10:00:00.003: z"
                   "\nCOM2 10:00:00.004 -- bytes as HEX --\nCOM2 10:00:00.004: 7A ",
                   TLogForm::Hex,
                   {"COM1 10:00:00.000: 4F 4B", "COM1 10:00:00.001: 0A 00", "COM2 10:00:00.002 -- lost --",
                    "COM2 10:00:00.003: 7A", "COM2 10:00:00.004: 7A"}},
        TEventCase{"FormLineBeforeAnyBytesDecides",
                   "\nCOM1 10:00:00.000 -- bytes as BIN --\nCOM1 10:00:00.000: 41 ",
                   TLogForm::Bin,
                   {"COM1 10:00:00.000: 34 31 20"}},
        TEventCase{"FormLineAtTheEnd",
                   "\nCOM1 10:00:00.000: 41 \nCOM1 10:00:00.001 -- bytes as BIN --",
                   TLogForm::Bin,
                   {"COM1 10:00:00.000: 41"}}),
    [](const ::testing::TestParamInfo<TEventCase>& info) { return info.param.name; });

// --- malformed logs --------------------------------------------------------

struct TBadCase
{
    const char* name;
    std::string log;
    uint64_t line;
    // Counted from 0 in bytes of the log, and the same at each block size. For a log that ends too
    // early it is the length of the log.
    uint64_t offset;
    const char* says;      // part of the message
    // A record is handed out only once the line after it is known to be a proper head. A bad hour
    // in the second head therefore gives 0, and a bad byte after a good second head gives 1. An
    // event is complete with its own line, so text after it that is no head still leaves it
    // counted.
    size_t recordsBefore;  // records read before the fault
};

void PrintTo(const TBadCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedLog : public ::testing::TestWithParam<TBadCase>
{};

// The place of the fault must depend on neither the block size nor the source, so line, offset,
// message and record count are checked again for each size, and the reading from memory is
// compared with that of the file.
TEST_P(MalformedLog, IsRefusedAtItsLineAndOffset)
{
    const TBadCase& param = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("log"), param.log);
    for (const size_t blockSize : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const TReadOutcome outcome = ReadAll(dir.File("log"), blockSize);
        ExpectSameFromMemory(outcome, param.log, blockSize);
        ASSERT_TRUE(outcome.failed) << outcome.records.size() << " records read";
        // Line and offset mean something only when this is set, so it is checked before them.
        EXPECT_TRUE(outcome.error.hasPlace);
        EXPECT_EQ(outcome.error.line, param.line) << Where(outcome.error);
        EXPECT_EQ(outcome.error.offset, param.offset) << Where(outcome.error);
        EXPECT_NE(outcome.error.message.find(param.says), std::string::npos) << Where(outcome.error);
        EXPECT_EQ(outcome.records.size(), param.recordsBefore);
    }
}

// The closing line feed is the one that opens the next head, so a case appends its second head
// without one. The offsets follow from 27: the name is at 27, the time at 27 + 5 = 32 and the
// first data byte at 27 + 19 = 46. In "4F 4b " the lower-case "b" is thus at 50.
const std::string GOOD_HEX = "\nCOM1 10:00:00.000: 4F 4B \n";  // 27 bytes; next head on line 3
// Counted the same way, the second name is at 23, its time at 28 and its data at 42. The line feed
// of "AT\r\nOK" is then at 45.
const std::string GOOD_BIN = "\nCOM1 10:00:00.000: OK\n";      // 23 bytes

// A bad port name is blamed on different bytes in the two forms. In HEX a line feed after a byte
// may be a mere break, so the "d" of "dev/tty" at 27 is the fault; in BIN the line feed itself is,
// at 22. The literals that contain zero bytes are given with their lengths, 16 and 22, because a
// string made from the pointer alone would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedLog,
    ::testing::Values(
        TBadCase{"TextFile", "hello\n", 1, 0, "not a Tamrisk log", 0},
        TBadCase{"PngPicture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 1, 0, "not a Tamrisk log", 0},
        TBadCase{"LineFeedThenText", "\nhello world\n", 2, 7, "not a Tamrisk log: expected the time", 0},
        TBadCase{"LineFeedThenSpace", "\n COM1 10:00:00.000: 41 ", 2, 1, "not a Tamrisk log: a record begins", 0},
        TBadCase{"PortNameTooLong", "\nABCDEFGHIJKLMNOPQRSTUVWXYZ_-.0123 10:00:00.000: 41 ", 2, 33, "at most 32", 0},
        TBadCase{"SlashInPortName", GOOD_HEX + "dev/tty 10:00:00.000: 41 ", 3, 27, "not a HEX byte", 0},
        TBadCase{"BinSlashInPortName", GOOD_BIN + "dev/tty 10:00:00.000: 41 ", 2, 22, "line feed inside a BIN", 0},
        TBadCase{"HourOutOfRange", GOOD_HEX + "COM1 24:00:00.000: 41 ", 3, 32, "expected the time of day", 0},
        TBadCase{"SecondOutOfRange", GOOD_HEX + "COM1 10:00:60.000: 41 ", 3, 32, "expected the time of day", 0},
        TBadCase{"NoColonAfterTime", GOOD_HEX + "COM1 10:00:00.000 41 ", 3, 32, "expected the time of day", 0},
        TBadCase{"TruncatedHead", GOOD_HEX + "COM1 10:00:0", 3, 32, "expected the time of day", 0},
        TBadCase{"HexLowerCase", GOOD_HEX + "COM1 10:00:01.000: 4F 4b ", 3, 50, "not a HEX byte", 1},
        TBadCase{"HexThreeDigits", GOOD_HEX + "COM1 10:00:01.000: 4F4B ", 3, 48, "expected a space after", 1},
        TBadCase{"HexEndsInsideAByte", GOOD_HEX + "COM1 10:00:01.000: 4F 4", 3, 50, "ends inside a HEX byte", 1},
        TBadCase{"HexEndsWithoutItsSpace", GOOD_HEX + "COM1 10:00:01.000: 4F 4B", 3, 51, "ends inside a HEX byte", 1},
        TBadCase{"HexLineFeedAfterHead", GOOD_HEX + "COM1 10:00:01.000: \n4F ", 3, 46, "neither follows a byte", 1},
        TBadCase{"HexTwoLineBreaks", GOOD_HEX + "COM1 10:00:01.000: 4F \n\n4F ", 4, 50, "neither follows a byte", 1},
        TBadCase{"HexLineFeedAtEndAfterNoByte", GOOD_HEX + "COM1 10:00:01.000: 4F \n\n", 4, 50,
                 "ends with a line feed that follows no byte", 1},
        TBadCase{"HexTextAfterLineBreak", GOOD_HEX + "COM1 10:00:01.000: 4F \nOK", 4, 50, "not a HEX byte", 1},
        TBadCase{"BinLineFeedInData", GOOD_BIN + "COM1 10:00:01.000: AT\r\nOK", 3, 45, "line feed inside a BIN", 1},
        TBadCase{"BinLineBreakAtEnd", GOOD_BIN + "COM1 10:00:01.000: OK\n", 3, 44, "line feed inside a BIN", 1},
        TBadCase{"BinZeroByte", GOOD_BIN + std::string("COM1 10:00:01.000: A\0B", 22), 3, 43, "a zero byte", 1},
        TBadCase{"BinThreeByteCharacter", GOOD_BIN + "COM1 10:00:01.000: \xE2\x82\xAC", 3, 42, "U+0001 to U+00FF", 1},
        TBadCase{"BinLoneContinuationByte", GOOD_BIN + "COM1 10:00:01.000: A\xBF", 3, 43, "U+0001 to U+00FF", 1},
        TBadCase{"BinCutCharacter", GOOD_BIN + "COM1 10:00:01.000: A\xC3", 3, 43, "U+0001 to U+00FF", 1},
        TBadCase{"HexThenBin", GOOD_HEX + "COM1 10:00:01.000: OK", 3, 46, "not a HEX byte", 1},
        TBadCase{"BinThenHex", GOOD_BIN + "COM1 10:00:01.000: 4F 4B ", 3, 42, "written in both forms", 1},
        // The line is written only where the form changes: one that names the
        // form in force says the records before were misread.
        TBadCase{"FormLineOfTheFormInForce", GOOD_HEX + "COM1 10:00:01.000 -- bytes as HEX --", 3, 27,
                 "bytes are HEX from here on, but they were HEX already", 1},
        TBadCase{"BinAfterTheLineForHex", GOOD_BIN + "COM1 10:00:01.000 -- bytes as HEX --\nCOM1 10:00:01.000: OK", 4,
                 79, "not a HEX byte", 1},
        TBadCase{"DamagedFirstHexRecord", "\nCOM1 10:00:00.000: 4F 4B 4G ", 2, 27, "not a HEX byte", 0},
        TBadCase{"BinHourOutOfRange", GOOD_BIN + "COM1 24:00:00.000: OK", 3, 28, "expected the time of day", 0},
        // Lines that almost are event lines are refused as heads gone wrong.
        TBadCase{"EventWithoutClosingDashes", GOOD_HEX + "COM1 10:00:01.000 -- lost", 3, 32, "or an event", 0},
        TBadCase{"EventWithSpaceAtTheEnd", GOOD_HEX + "COM1 10:00:01.000 -- lost -- ", 3, 32, "or an event", 0},
        TBadCase{"EventWithoutText", GOOD_HEX + "COM1 10:00:01.000 -- --", 3, 32, "or an event", 0},
        TBadCase{"EventTextBeginsWithASpace", GOOD_HEX + "COM1 10:00:01.000 --  lost --", 3, 32, "or an event", 0},
        TBadCase{"EventTextTooLong",
                 GOOD_HEX + "COM1 10:00:01.000 -- " + std::string(LOG_EVENT_TEXT_MAX + 1, 'x') + " --", 3, 32,
                 "or an event", 0},
        TBadCase{"EventTextWithATab", GOOD_HEX + "COM1 10:00:01.000 -- lo\tst --", 3, 32, "or an event", 0},
        TBadCase{"EventHourOutOfRange", GOOD_BIN + "COM1 24:00:01.000 -- lost --", 3, 28, "or an event", 0},
        TBadCase{"EventThenLineFeedOfNoRecord", GOOD_HEX + "COM1 10:00:01.000 -- lost --\nOK", 4, 58,
                 "expected a space after the port name", 2}),
    [](const ::testing::TestParamInfo<TBadCase>& info) { return info.param.name; });

// Whether the log changed form: only a line that changes a form already
// read says so, not one that names the first.
TEST(FormLines, TellWhetherTheLogChangedForm)
{
    const struct
    {
        std::string log;
        // False where the first form is merely named: a "bytes as BIN" line before any bytes
        // settles the form but changes nothing.
        bool switched;
    } cases[] = {
        {"\nCOM1 10:00:00.000: 41 ", false},
        {"\nCOM1 10:00:00.000 -- bytes as BIN --\nCOM1 10:00:00.000: 41 ", false},
        {"\nCOM1 10:00:00.000: 41 \nCOM1 10:00:00.001 -- bytes as BIN --\nCOM1 10:00:00.001: A", true},
        {"\nCOM1 10:00:00.000: A\nCOM1 10:00:00.001 -- bytes as HEX --\nCOM1 10:00:00.001: 41 ", true},
    };
    for (const auto& c : cases)
    {
        TLogReader reader;
        reader.OpenMemory(c.log.data(), c.log.size());
        TLogRecord record;
        TLogError error;
        TLogReader::TStep step;
        // Reads to the end without keeping records, because FormSwitched is asked about the whole
        // log. The step is kept outside the loop so that an end can be told from a failure below.
        while ((step = reader.Next(record, error)) == TLogReader::TStep::Record)
        {}
        EXPECT_EQ(step, TLogReader::TStep::End) << Where(error);
        EXPECT_EQ(reader.FormSwitched(), c.switched) << c.log;
    }
}

// A BIN log captured without "Put Break after" holds the byte 0A as a line
// feed; read so, only a line feed that opens a record head ends a record.
TEST(BinLineFeedsAsData, ALineFeedIsTheByteUnlessARecordHeadFollows)
{
    // "COM1 x" starts like a head but has no time, so the line feed before it is data. Of the two
    // line feeds before COM2 the first is data and the second opens the head. The one after "z"
    // has nothing behind it and is data too. To decide, the reader has to look at a whole possible
    // head beyond the line feed, which small blocks cut into pieces.
    const std::string log = "\nCOM1 10:00:00.000: OK\r\nCOM1 x\n\nCOM2 10:00:00.001: \nCOM1 10:00:00.002: z\n";
    for (const size_t blockSize : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        // The same log must fail without the setting, which shows that the setting alone makes the
        // difference.
        const TReadOutcome strict = ReadAll("", blockSize, &log);
        EXPECT_TRUE(strict.failed);
        EXPECT_NE(strict.error.message.find("line feed inside a BIN record"), std::string::npos) << Where(strict.error);

        const TReadOutcome read = ReadAll("", blockSize, &log, true);
        ASSERT_FALSE(read.failed) << Where(read.error);
        EXPECT_EQ(read.form, TLogForm::Bin);
        ASSERT_EQ(read.records.size(), 3u);
        EXPECT_TRUE(read.records[0].bytes == Bytes("OK\r\nCOM1 x\n"));
        // A record without bytes directly before another head: the line feed after its colon and
        // space opens that head and must not become its data.
        EXPECT_TRUE(read.records[1].bytes.empty());
        EXPECT_TRUE(read.records[2].bytes == Bytes("z\n"));
        EXPECT_EQ(read.records[1].line, 5u);
        EXPECT_EQ(read.records[2].line, 6u);
    }
}

// Both must fail in Open, before any Next. A directory needs care, since POSIX systems let one be
// opened for reading and refuse only the read. The texts looked for are the C library's English
// ones for EISDIR and ENOENT.
TEST(LogReaderOpen, DirectoryAndMissingFileAreRefusedWithTheSystemsReason)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    TLogError error;
    TLogReader directory;
    EXPECT_FALSE(directory.Open(dir.Path(), error));
    EXPECT_NE(error.message.find("Is a directory"), std::string::npos) << error.message;
    TLogReader missing;
    EXPECT_FALSE(missing.Open(dir.File("missing.log"), error));
    EXPECT_NE(error.message.find("No such file"), std::string::npos) << error.message;
}

}  // namespace
