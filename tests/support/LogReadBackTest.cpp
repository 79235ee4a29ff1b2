// SPDX-License-Identifier: GPL-3.0-or-later
// The log read-back that the sink tests, the end-to-end tests and the capture
// benchmark rest on: a reader that let a lost or reordered byte pass would
// make "every byte verified" meaningless. The records come from the product's
// reader; these cases hold what the tests ask of it on top.
#include <gtest/gtest.h>

#include "support/LogReadBack.h"

namespace {

// No byte occurs twice within a feed, so a lost, doubled or swapped byte shows at the very
// position where it happened.
const std::vector<uint8_t> COM1_DATA = {0x49, 0x4E, 0x46, 0x4F, 0x20};
// Ends in a line break as data, which HEX writes as the digits 0D 0A. It begins with 4F, the byte
// the "ports mixed" case puts into the record of COM1.
const std::vector<uint8_t> COM2_DATA = {0x4F, 0x4B, 0x0D, 0x0A};

// The feeds hold pointers only; the data has to be at namespace scope to outlive the returned
// vector.
std::vector<TPortFeed> Feeds()
{
    return {{"COM1", &COM1_DATA}, {"COM2", &COM2_DATA}};
}

// Converts char by char, so "\xE9" becomes the byte 0xE9 even where char is signed.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ReadLog, SplitsRecordsAndDecodesEachForm)
{
    const std::string hex = "\nCOM3 10:15:30.042: 49 4E \nCOM20 23:59:59.999: 0A FF ";
    std::vector<TReadBackRecord> records;
    std::string error;
    ASSERT_TRUE(ReadLog(hex, TLogForm::Hex, records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    // A record's offset is that of the line feed before its head, not of the port name.
    EXPECT_EQ(records[0].offset, 0u);
    EXPECT_EQ(records[0].port, "COM3");
    EXPECT_EQ(records[0].time, "10:15:30.042");
    EXPECT_EQ(records[0].bytes, Bytes("IN"));
    // The first record takes 1 + 4 + 1 + 14 characters up to its bytes and 2 * 3 for them, 26 in
    // all.
    EXPECT_EQ(records[1].offset, 26u);
    EXPECT_EQ(records[1].port, "COM20");
    EXPECT_EQ(records[1].time, "23:59:59.999");
    EXPECT_EQ(records[1].bytes, (std::vector<uint8_t>{0x0A, 0xFF}));

    // In BIN a line feed is a byte unless a record head follows it.
    const std::string bin = "\nCOM1 00:00:00.000: OK\r\nCOM1 x\n\xC3\xA9\nCOM2 00:00:00.001: \nCOM1 00:00:00.002: z";
    // `records` still holds the two HEX records here; the count below also shows that ReadLog
    // starts afresh.
    ASSERT_TRUE(ReadLog(bin, TLogForm::Bin, records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    // "\nCOM1 x" begins like a head but has no time of day, so it stays data, and the two
    // characters C3 A9 come back as the one byte E9.
    EXPECT_EQ(records[0].bytes, Bytes("OK\r\nCOM1 x\n\xE9"));
    EXPECT_EQ(records[1].port, "COM2");
    // ReadLog accepts a record without bytes; it is VerifyLogText that refuses one.
    EXPECT_TRUE(records[1].bytes.empty());
    EXPECT_EQ(records[2].bytes, Bytes("z"));

    // The masked text keeps what follows each head as written.
    const TMaskedLog masked = MaskTimes(bin);
    // Masking does not decode: C3 A9 stays two characters here, where ReadLog made one byte of it.
    EXPECT_EQ(masked.text, "\nCOM1 T: OK\r\nCOM1 x\n\xC3\xA9\nCOM2 T: \nCOM1 T: z");

    ASSERT_TRUE(ReadLog("", TLogForm::Hex, records, error)) << error;
    EXPECT_TRUE(records.empty());
}

TEST(ReadLog, StopsAtTheFirstThingThatIsNotARecord)
{
    struct Case
    {
        const char* what;
        std::string log;
        TLogForm form;
        const char* error;
        // Records that ReadLog leaves in the vector when it fails, which callers may still look
        // at.
        size_t recordsBefore;
    };
    // "Third record broken" leaves one record, not two: the bad head is met before the reader has
    // handed out the second. A record with a line break inside is taken out again, hence 0, while
    // a wrong form is noticed only at the end, hence 1. In "raw byte in BIN" the head takes
    // offsets 0 to 19 and A is at 20, so the fault is at 21.
    const Case cases[] = {
        {"no line feed first", "COM1 10:15:30.042: 41 ", TLogForm::Hex, "byte offset 0: not a Tamrisk log", 0},
        {"no port name", "\n 10:15:30.042: 41 ", TLogForm::Hex, "begins with a port name", 0},
        {"no space after the name", "\nCOM1", TLogForm::Bin, "expected a space after the port name", 0},
        {"minute 60", "\nCOM1 10:60:30.042: 41 ", TLogForm::Hex, "expected the time of day", 0},
        {"break line feed in HEX", "\nCOM1 10:15:30.042: 41 \n", TLogForm::Hex,
         "byte offset 0: a line break inside the record", 0},
        {"break line feed in HEX before the next record", "\nCOM1 10:15:30.042: 41 \n42 \nCOM2 10:15:30.043: 43 ",
         TLogForm::Hex, "byte offset 0: a line break inside the record", 0},
        {"third record broken", "\nCOM1 10:15:30.042: 41 \nCOM2 10:15:30.043: 42 \nCOM2 10:15:30: 43 ", TLogForm::Hex,
         "expected the time of day", 1},
        {"half a HEX byte", "\nCOM1 10:15:30.042: 41 42 4", TLogForm::Hex, "ends inside a HEX byte", 0},
        {"lower-case HEX", "\nCOM1 10:15:30.042: 41 42 4a ", TLogForm::Hex, "upper-case", 0},
        {"raw byte in BIN", "\nCOM1 10:15:30.042: A\xE9", TLogForm::Bin, "byte offset 21: not a byte of a BIN record",
         0},
        {"beyond U+00FF in BIN", "\nCOM1 10:15:30.042: \xC4\xA9", TLogForm::Bin, "UTF-8", 0},
        {"HEX where BIN was written", "\nCOM1 10:15:30.042: 41 ", TLogForm::Bin, "a HEX log, not BIN", 1},
        {"BIN where HEX was written", "\nCOM1 10:15:30.042: 4a ", TLogForm::Hex, "a BIN log, not HEX", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<TReadBackRecord> records;
        std::string error;
        EXPECT_FALSE(ReadLog(c.log, c.form, records, error));
        // Only a part is compared, since the full message also carries the position.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(records.size(), c.recordsBefore);
    }
}

TEST(MaskTimes, ReplacesEveryTimeStampAndKeepsTheRest)
{
    const TMaskedLog masked =
        MaskTimes("\nCOM3 10:15:30.042: 78 41 \nCOM4 10:15:30.043: 42 \n79 \nCOM1 01:02:03.004: x\ny\n");
    // "\n79 " and the closing "\n" open no entry and stay with their records. HEX and BIN text may
    // be mixed here because nothing is decoded.
    EXPECT_EQ(masked.text, "\nCOM3 T: 78 41 \nCOM4 T: 42 \n79 \nCOM1 T: x\ny\n");
    EXPECT_EQ(masked.times, (std::vector<std::string>{"10:15:30.042", "10:15:30.043", "01:02:03.004"}));

    // Event lines keep their text and end the record before them.
    const TMaskedLog events = MaskTimes("\nCOM3 10:15:30.042 -- lost --\nCOM4 10:15:30.043: 42 \n"
                                        "\nCOM3 10:15:31.000 -- back --");
    // Of the two line feeds after "42 " the first is followed by another line feed, not by a port
    // name, so it belongs to the record; the second opens the event line.
    EXPECT_EQ(events.text, "\nCOM3 T -- lost --\nCOM4 T: 42 \n\nCOM3 T -- back --");
    // Events and records share one list of times, in file order.
    EXPECT_EQ(events.times, (std::vector<std::string>{"10:15:30.042", "10:15:30.043", "10:15:31.000"}));

    const TMaskedLog unreadable = MaskTimes("not a log");
    EXPECT_NE(unreadable.text.find("byte offset 0: expected a line feed"), std::string::npos) << unreadable.text;
    EXPECT_TRUE(unreadable.times.empty());
}

TEST(VerifyLog, AcceptsInterleavedRecordsSplitAnywhere)
{
    // Each port's bytes are split over two records with the other port's between them; joined per
    // port, they give 49 4E 46 4F 20 and 4F 4B 0D 0A.
    const std::string log = "\nCOM1 10:15:30.042: 49 4E "
                            "\nCOM2 10:15:30.150: 4F "
                            "\nCOM1 10:15:30.151: 46 4F 20 "
                            "\nCOM2 23:59:59.999: 4B 0D 0A ";
    const TVerifyResult r = VerifyLogText(log, true, Feeds());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 4u);
    EXPECT_EQ(r.ports[0].captured, 5u);
    EXPECT_EQ(r.ports[0].records, 2u);
    EXPECT_EQ(r.ports[1].captured, 4u);
    EXPECT_EQ(r.Missing(Feeds()), 0u);
}

TEST(VerifyLog, RejectsEveryKindOfFault)
{
    struct Case
    {
        const char* what;
        std::string log;
        const char* errorPart;
    };
    // A faultless record for COM2, so that the fault under test lies in what stands before it.
    const std::string com2 = "\nCOM2 10:15:30.150: 4F 4B 0D 0A ";
    // In "byte lost" index 2 holds 4F where 46 was fed. With the tail missing the four bytes
    // present all match, so only the final count tells. The empty log passes the lead check and
    // the reader and fails on that count too, as "0 of 5".
    const Case cases[] = {
        {"byte lost", "\nCOM1 10:15:30.042: 49 4E 4F 20 " + com2, "byte 2 is 4F, fed 46"},
        {"bytes swapped", "\nCOM1 10:15:30.042: 49 4E 4F 46 20 " + com2, "byte 2"},
        {"byte doubled", "\nCOM1 10:15:30.042: 49 49 4E 46 4F 20 " + com2, "byte 1"},
        {"tail missing", "\nCOM1 10:15:30.042: 49 4E 46 4F " + com2, "COM1: 4 of 5"},
        {"extra byte", "\nCOM1 10:15:30.042: 49 4E 46 4F 20 21 " + com2, "more bytes than were fed"},
        {"ports mixed", "\nCOM1 10:15:30.042: 49 4E 46 4F 20 4F " + com2, "more bytes"},
        {"wrong port", "\nCOM3 10:15:30.042: 49 4E 46 4F 20 " + com2, "unknown port"},
        {"lower-case digits", "\nCOM1 10:15:30.042: 49 4E 46 4f 20 " + com2, "upper-case"},
        {"no space after a byte", "\nCOM1 10:15:30.042: 49 4E 46 4F 20" + com2,
         "expected a space after the two digits"},
        {"hour 24", "\nCOM1 24:15:30.042: 49 4E 46 4F 20 " + com2, "expected the time of day"},
        {"seconds without milliseconds", "\nCOM1 10:15:30: 49 4E 46 4F 20 " + com2, "expected the time of day"},
        {"no line feed first", "COM1 10:15:30.042: 49 4E 46 4F 20 " + com2, "begins with a line feed"},
        {"break line feed", "\nCOM1 10:15:30.042: 49 4E \n46 4F 20 " + com2, "line break inside the record"},
        {"empty record", "\nCOM1 10:15:30.042: \nCOM1 10:15:30.042: 49 4E 46 4F 20 " + com2, "without bytes"},
        {"empty log", "", "0 of 5"},
    };
    for (const Case& c : cases)
    {
        const TVerifyResult r = VerifyLogText(c.log, true, Feeds());
        EXPECT_FALSE(r.ok) << c.what;
        // Matching the message as well makes sure that the log was refused for the fault meant and
        // not for another.
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.what << ": " << r.error;
    }
}

TEST(VerifyLog, ReadsBinRecordsAsUtf8)
{
    // 7F is the last value written as one character and 80 the first written as two. 00 and 0A are
    // left out, being the special cases of BIN.
    const std::vector<uint8_t> data = {0x41, 0xE9, 0x80, 0xFF, 0x0D, 0x7F};
    const std::vector<TPortFeed> feeds = {{"COM20", &data}};
    // E9, 80 and FF are written as C3 A9, C2 80 and C3 BF. The data is split after 80, between two
    // whole characters.
    const std::string good = "\nCOM20 01:02:03.004: A\xC3\xA9\xC2\x80"
                             "\nCOM20 01:02:03.005: \xC3\xBF\r\x7F";
    const TVerifyResult r = VerifyLogText(good, false, feeds);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 2u);

    // A line feed in the data is the byte 0A: the capture wrote no breaks.
    const std::vector<uint8_t> lines = {0x41, 0x0A, 0x0A, 0x42};
    // Neither line feed has a record head after it, so both count as data: 20 characters of head
    // and name, then four bytes.
    const TVerifyResult withLineFeeds = VerifyLogText("\nCOM20 01:02:03.004: A\n\nB", false, {{"COM20", &lines}});
    EXPECT_TRUE(withLineFeeds.ok) << withLineFeeds.error;

    // The raw byte instead of its UTF-8 form, and a character beyond U+00FF.
    for (const std::string& bad : {std::string("\nCOM20 01:02:03.004: A\xE9\x80\xFF\r\x7F"),
                                   std::string("\nCOM20 01:02:03.004: A\xC4\xA9\xC2\x80\xC3\xBF\r\x7F")})
    {
        const TVerifyResult b = VerifyLogText(bad, false, feeds);
        EXPECT_FALSE(b.ok);
        // C4 A9 is well-formed UTF-8, but for U+0129, which no single byte can stand for; it has
        // to fail just as the raw bytes do.
        EXPECT_NE(b.error.find("UTF-8"), std::string::npos) << b.error;
    }
}

TEST(VerifyLog, AFileThatCannotBeReadFails)
{
    // Fails when the reader opens the file, before any feed is looked at, so the result has no
    // ports.
    const TVerifyResult r = VerifyLogFile("/nonexistent/tamrisk-test/capture.log", true, Feeds());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot read"), std::string::npos) << r.error;
}

}  // namespace
