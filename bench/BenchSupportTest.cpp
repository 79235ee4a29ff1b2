// The pieces the benchmarks' figures rest on: the log read-back (a verifier
// that let a lost or reordered byte pass would make "0 bytes lost"
// meaningless), the literal baseline record, and the pseudo-terminal feeders.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <wx/datetime.h>
#include <wx/init.h>

#include "LiteralRecord.h"
#include "LogVerifier.h"
#include "ProcessCpu.h"
#include "PtyFeed.h"

namespace
{
const std::vector<uint8_t> COM1_DATA = {0x49, 0x4E, 0x46, 0x4F, 0x20};
const std::vector<uint8_t> COM2_DATA = {0x4F, 0x4B, 0x0D, 0x0A};

std::vector<TPortFeed> Feeds()
{
    return {{"COM1", &COM1_DATA}, {"COM2", &COM2_DATA}};
}

TEST(LogVerifierTest, AcceptsInterleavedRecordsSplitAnywhere)
{
    const std::string log =
        "\nCOM1 10:15:30.042: 49 4E "
        "\nCOM2 10:15:30.150: 4F "
        "\nCOM1 10:15:30.151: 46 4F 20 "
        "\nCOM2 23:59:59.999: 4B 0D 0A ";
    const TVerifyResult r = VerifyLogText(log, true, Feeds());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 4u);
    EXPECT_EQ(r.ports[0].captured, 5u);
    EXPECT_EQ(r.ports[1].captured, 4u);
    EXPECT_EQ(r.Missing(Feeds()), 0u);
}

TEST(LogVerifierTest, RejectsEveryKindOfFault)
{
    struct Case
    {
        const char* what;
        std::string log;
        const char* errorPart;
    };
    const std::string com2 = "\nCOM2 10:15:30.150: 4F 4B 0D 0A ";
    const Case cases[] = {
        {"byte lost", "\nCOM1 10:15:30.042: 49 4E 4F 20 " + com2, "byte 2 is 4F, fed 46"},
        {"bytes swapped", "\nCOM1 10:15:30.042: 49 4E 4F 46 20 " + com2, "byte 2"},
        {"byte doubled", "\nCOM1 10:15:30.042: 49 49 4E 46 4F 20 " + com2, "byte 1"},
        {"tail missing", "\nCOM1 10:15:30.042: 49 4E 46 4F " + com2, "COM1: 4 of 5"},
        {"extra byte", "\nCOM1 10:15:30.042: 49 4E 46 4F 20 21 " + com2, "more bytes than were fed"},
        {"ports mixed", "\nCOM1 10:15:30.042: 49 4E 46 4F 20 4F " + com2, "more bytes"},
        {"wrong port", "\nCOM3 10:15:30.042: 49 4E 46 4F 20 " + com2, "unknown port"},
        {"lower-case digits", "\nCOM1 10:15:30.042: 49 4e 46 4F 20 " + com2, "upper-case"},
        {"no space after a byte", "\nCOM1 10:15:30.042: 49 4E 46 4F 20" + com2, "two digits and a space"},
        {"hour 24", "\nCOM1 24:15:30.042: 49 4E 46 4F 20 " + com2, "time stamp"},
        {"seconds without milliseconds", "\nCOM1 10:15:30: 49 4E 46 4F 20 " + com2, "time stamp"},
        {"no line feed first", "COM1 10:15:30.042: 49 4E 46 4F 20 " + com2, "line feed"},
        {"empty record", "\nCOM1 10:15:30.042: \nCOM1 10:15:30.042: 49 4E 46 4F 20 " + com2, "without bytes"},
        {"empty log", "", "0 of 5"},
    };
    for (const Case& c : cases)
    {
        const TVerifyResult r = VerifyLogText(c.log, true, Feeds());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.what << ": " << r.error;
    }
}

TEST(LogVerifierTest, ReadsBinRecordsAsUtf8)
{
    const std::vector<uint8_t> data = {0x41, 0xE9, 0x80, 0xFF, 0x0D, 0x7F};
    const std::vector<TPortFeed> feeds = {{"COM20", &data}};
    const std::string good = "\nCOM20 01:02:03.004: A\xC3\xA9\xC2\x80"
                             "\nCOM20 01:02:03.005: \xC3\xBF\r\x7F";
    const TVerifyResult r = VerifyLogText(good, false, feeds);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 2u);

    // The raw byte instead of its UTF-8 form, and a character beyond U+00FF.
    for (const std::string& bad : {std::string("\nCOM20 01:02:03.004: A\xE9\x80\xFF\r\x7F"),
                                  std::string("\nCOM20 01:02:03.004: A\xC4\xA9\xC2\x80\xC3\xBF\r\x7F")})
    {
        const TVerifyResult b = VerifyLogText(bad, false, feeds);
        EXPECT_FALSE(b.ok);
        EXPECT_NE(b.error.find("UTF-8"), std::string::npos) << b.error;
    }
}

TEST(FeedDataTest, IsReproducibleAndTextSafeWhenAsked)
{
    EXPECT_EQ(MakeFeedData(1000, 7), MakeFeedData(1000, 7));
    EXPECT_NE(MakeFeedData(1000, 7), MakeFeedData(1000, 8));

    const std::vector<uint8_t> any = MakeFeedData(100000, 3);
    bool seen[256] = {};
    for (uint8_t b : any)
        seen[b] = true;
    EXPECT_TRUE(seen[0x00] && seen[0x0A] && seen[0xFF]);

    for (uint8_t b : MakeFeedData(100000, 3, true))
        ASSERT_TRUE(b != 0x00 && b != 0x0A) << int(b);
}

class LiteralRecordTest : public testing::Test
{
protected:
    wxInitializer m_wx;
    // 10:15:30.042 local time.
    wxDateTime m_time{wxDateTime::Now().ResetTime() + wxTimeSpan(10, 15, 30, 42)};
};

TEST_F(LiteralRecordTest, WritesHexAndBinLikeTheLog)
{
    ASSERT_TRUE(m_wx.IsOk());
    const unsigned char info[] = {0x49, 0x4E, 0x46, 0x4F, 0x20};
    const unsigned char ok[] = {0x4F, 0x4B, 0x0D, 0x0A, 0x00, 0xE9};
    int32_t match = 0;
    TLiteralBreak off;
    off.match = &match;

    const std::string hex = BuildLiteralRecord("COM3", m_time, info, sizeof info, true, off);
    EXPECT_EQ(hex, "\nCOM3 10:15:30.042: 49 4E 46 4F 20 ");

    const std::string bin = BuildLiteralRecord("COM4", m_time, ok, sizeof ok, false, off);
    EXPECT_EQ(bin, "\nCOM4 10:15:30.042: OK\r\n\xC3\xA9");
}

TEST_F(LiteralRecordTest, BreaksAfterThePatternAndCarriesTheMatch)
{
    ASSERT_TRUE(m_wx.IsOk());
    const uint8_t pattern[] = {'a', 'b'};
    int32_t match = 0;
    TLiteralBreak brk;
    brk.enabled = true;
    brk.pattern = pattern;
    brk.patternLen = 2;
    brk.match = &match;

    // "aab" does not complete the pattern: the second a is not a new start.
    const unsigned char first[] = {'a', 'a', 'b', 'a'};
    const std::string r1 = BuildLiteralRecord("COM1", m_time, first, sizeof first, false, brk);
    EXPECT_EQ(r1, "\nCOM1 10:15:30.042: aaba");
    EXPECT_EQ(match, 1);

    // The a at the end of the last record and this b complete it.
    const unsigned char second[] = {'b', 'c'};
    const std::string r2 = BuildLiteralRecord("COM2", m_time, second, sizeof second, true, brk);
    EXPECT_EQ(r2, "\nCOM2 10:15:30.042: 62 \n63 ");
    EXPECT_EQ(match, 0);
}

// Reads from `fd` until `size` bytes came or nothing more arrives for 10 s.
std::vector<uint8_t> ReadAll(int fd, size_t size)
{
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(65536);
    while (got.size() < size)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    return got;
}

TEST(PtyFeedTest, UnpacedFeederDeliversEveryByteUnchanged)
{
    TPtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.Open(error)) << error;
    // All byte values, including the ones a cooked line would translate
    // (CR, LF, ^C, ^D) or echo.
    const std::vector<uint8_t> data = MakeFeedData(200000, 11);
    const pid_t feeder = StartFeeder(pty.Master(), data, 0);
    ASSERT_GT(feeder, 0);
    const std::vector<uint8_t> got = ReadAll(pty.Slave(), data.size());
    EXPECT_TRUE(WaitChild(feeder, std::chrono::seconds(30)));
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or changed";
}

TEST(PtyFeedTest, PacedFeederKeepsToItsRate)
{
    TPtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.Open(error)) << error;
    // 0.3 s worth at 20000 bytes/s. A paced feed can only be late, never early,
    // so only the lower bound is checked.
    const std::vector<uint8_t> data = MakeFeedData(6000, 5);
    const double start = MonotonicSeconds();
    const pid_t feeder = StartFeeder(pty.Master(), data, 20000.0);
    ASSERT_GT(feeder, 0);
    const std::vector<uint8_t> got = ReadAll(pty.Slave(), data.size());
    const double took = MonotonicSeconds() - start;
    EXPECT_TRUE(WaitChild(feeder, std::chrono::seconds(30)));
    EXPECT_TRUE(got == data);
    EXPECT_GE(took, 0.25);
}

TEST(PtyFeedTest, CatCopiesTheSlaveIntoAFile)
{
    TPtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.Open(error)) << error;
    char dir[] = "/tmp/tamrisk-bench-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/copy";
    const std::vector<uint8_t> data = MakeFeedData(100000, 9);

    const pid_t cat = StartCat(pty.Slave(), out);
    ASSERT_GT(cat, 0);
    const pid_t feeder = StartFeeder(pty.Master(), data, 0);
    ASSERT_GT(feeder, 0);
    EXPECT_TRUE(WaitChild(feeder, std::chrono::seconds(30)));
    const double deadline = MonotonicSeconds() + 30;
    while (FileSize(out) < data.size() && MonotonicSeconds() < deadline)
        usleep(2000);
    StopChild(cat);

    EXPECT_EQ(FileSize(out), data.size());
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> copied(data.size() + 1);
    copied.resize(std::fread(copied.data(), 1, copied.size(), f));
    std::fclose(f);
    EXPECT_TRUE(copied == data);
    unlink(out.c_str());
    rmdir(dir);
}
}  // namespace
