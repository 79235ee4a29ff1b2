// The main window's byte sink on a real window and a real log file: record
// format, break matching across chunks and ports, the simulated trigger, the
// refusals (no file, lock held, failed write) and two readers at once.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <wx/log.h>

#include "sink/SinkTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk
{
    const char* port;
    std::string bytes;
};

struct SinkCase
{
    const char* name;
    bool hex;
    const char* breakText;  // null: break detection off
    std::vector<Chunk> chunks;
    std::string log;  // the whole file, time stamps replaced by T
    uint32_t savedBytes;
};

class SinkRecords : public SinkFrameTest, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(SinkRecords, WritesTheLogFile)
{
    const SinkCase& c = GetParam();
    const std::string path = StartLog("capture.log", c.hex, c.breakText);

    for (const Chunk& chunk : c.chunks)
        EXPECT_EQ(Offer(chunk.port, chunk.bytes), static_cast<int>(chunk.bytes.size()));

    // Each record reaches the file before ProcessByte returns.
    const TMaskedLog log = MaskTimes(ReadWholeFile(path));
    EXPECT_EQ(log.text, c.log);
    EXPECT_EQ(log.times.size(), c.chunks.size());
    EXPECT_EQ(m_frame->m_savedBytes.load(), c.savedBytes);
    EXPECT_FALSE(gLogBusy.load());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SinkRecords,
    ::testing::Values(
        SinkCase{"TwoPortsHex", true, nullptr, {{"COM3", "INFO "}, {"COM4", "OK\r\n"}},
                 "\nCOM3 T: 49 4E 46 4F 20 \nCOM4 T: 4F 4B 0D 0A ", 9},
        SinkCase{"TwoPortsBin", false, nullptr, {{"COM3", "INFO "}, {"COM4", "OK\r\n"}},
                 "\nCOM3 T: INFO \nCOM4 T: OK\r\n", 9},
        SinkCase{"BinNulCountedNotWritten", false, nullptr, {{"COM1", std::string("A\0\xE9", 3)}},
                 "\nCOM1 T: A\xC3\xA9", 3},
        // The break rules belong to the record builder's tests; this case
        // shows that the sink hands them the window's options and one match
        // shared by both ports.
        SinkCase{"PatternAcrossPorts", true, "AB", {{"COM3", "xA"}, {"COM4", "By"}},
                 "\nCOM3 T: 78 41 \nCOM4 T: 42 \n79 ", 4}),
    [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

class SinkTime : public SinkFrameTest {};

TEST_F(SinkTime, StampLiesBetweenClockReadingsAroundTheCall)
{
    const std::string path = StartLog("time.log", true);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const wxDateTime before = wxDateTime::UNow();
        ASSERT_EQ(Offer("COM1", "t"), 1) << m_frame->FileNameText();
        const wxDateTime after = wxDateTime::UNow();
        if (before.GetDay() != after.GetDay())
            continue;  // the call straddled midnight; take the next one
        const TMaskedLog log = MaskTimes(ReadWholeFile(path));
        ASSERT_FALSE(log.times.empty());
        const std::string& stamp = log.times.back();
        wxDateTime stamped = before;
        stamped.SetHour(static_cast<wxDateTime::wxDateTime_t>(std::stoi(stamp.substr(0, 2))));
        stamped.SetMinute(static_cast<wxDateTime::wxDateTime_t>(std::stoi(stamp.substr(3, 2))));
        stamped.SetSecond(static_cast<wxDateTime::wxDateTime_t>(std::stoi(stamp.substr(6, 2))));
        stamped.SetMillisecond(static_cast<wxDateTime::wxDateTime_t>(std::stoi(stamp.substr(9, 3))));
        EXPECT_LE(before, stamped) << stamp;
        EXPECT_LE(stamped, after) << stamp;
        return;
    }
    FAIL() << "every call straddled midnight";
}

// --- simulated trigger ---------------------------------------------------------

class SinkTrigger : public SinkFrameTest {};

TEST_F(SinkTrigger, LowLevelWritesWithoutBreaksAndKeepsTheMatch)
{
    const std::string path = StartLog("trigger.log", false, "ab");

    ASSERT_EQ(Offer("COM1", "a"), 1);
    EXPECT_EQ(gBreakMatch, 1);
    m_frame->m_rtsSimEnabled = true;
    m_frame->m_rtsLevel = false;
    ASSERT_EQ(Offer("COM2", "abab"), 4);
    EXPECT_EQ(gBreakMatch, 1);
    m_frame->m_rtsSimEnabled = false;
    // The match kept from before the trigger completes with this b.
    ASSERT_EQ(Offer("COM1", "bc"), 2);

    EXPECT_EQ(MaskTimes(ReadWholeFile(path)).text, "\nCOM1 T: a\nCOM2 T: abab\nCOM1 T: b\nc");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 7u);
}

TEST_F(SinkTrigger, RaisedLevelHoldsTheChunkBackUntilItDrops)
{
    const std::string path = StartLog("held.log", true);
    ASSERT_EQ(Offer("COM1", "\x01"), 1);
    const std::string before = ReadWholeFile(path);

    m_frame->m_rtsSimEnabled = true;
    m_frame->m_rtsLevel = true;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Offer("COM2", "\x02\x03"), 0);
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(m_frame->m_savedBytes.load(), 1u);
    EXPECT_FALSE(gLogBusy.load());

    m_frame->m_rtsLevel = false;
    EXPECT_EQ(Offer("COM2", "\x02\x03"), 2);
    EXPECT_EQ(MaskTimes(ReadWholeFile(path)).text, "\nCOM1 T: 01 \nCOM2 T: 02 03 ");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 3u);
}

// --- refusals ------------------------------------------------------------------

class SinkRefusals : public SinkFrameTest {};

TEST_F(SinkRefusals, NoLogFileRefusesAfterAPauseWithoutTouchingTheLock)
{
    MakeFrame();
    ASSERT_EQ(gLogFile.load(), nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(Offer("COM1", "abc"), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(900));
    EXPECT_FALSE(gLogBusy.load());
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);
}

TEST_F(SinkRefusals, UnopenedLogFileIsLikeNone)
{
    MakeFrame();
    {
        wxLogNull quiet;  // the file layer reports the failed open through the toolkit's log
        // A directory in the way: the open fails, also for root.
        const std::string occupied = m_dir.File("occupied.log");
        ASSERT_EQ(mkdir(occupied.c_str(), 0700), 0);
        ASSERT_TRUE(m_frame->CreateLogFile(occupied));
    }
    ASSERT_NE(gLogFile.load(), nullptr);
    ASSERT_FALSE(gLogFile.load()->IsOpened());
    EXPECT_EQ(Offer("COM1", "abc"), 0);
    EXPECT_FALSE(gLogBusy.load());
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);

    // The chunk the reader kept becomes the first record of the next file.
    const std::string path = m_dir.File("later.log");
    ASSERT_TRUE(m_frame->CreateLogFile(path));
    EXPECT_EQ(Offer("COM1", "abc"), 3);
    EXPECT_EQ(MaskTimes(ReadWholeFile(path)).text, "\nCOM1 T: 61 62 63 ");
}

TEST_F(SinkRefusals, HeldLockRefusesAndStaysWithItsHolder)
{
    const std::string path = StartLog("locked.log", true);
    gLogBusy = true;  // as while the GUI thread replaces the file
    EXPECT_EQ(Offer("COM1", "abc"), 0);
    EXPECT_TRUE(gLogBusy.load()) << "the sink released a lock it did not take";
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_EQ(m_frame->m_savedBytes.load(), 0u);
    gLogBusy = false;
    EXPECT_EQ(Offer("COM1", "abc"), 3);
    EXPECT_EQ(m_frame->m_savedBytes.load(), 3u);
}

TEST_F(SinkRefusals, FailedWriteLeavesNoHalfRecordAndTheChunkLandsLater)
{
    const std::string path = StartLog("full.log", false, "ab");

    ASSERT_EQ(Offer("COM1", "xa"), 2);
    const std::string first = ReadWholeFile(path);
    ASSERT_EQ(MaskTimes(first).text, "\nCOM1 T: xa");

    const std::string chunk = "b0123456789012345678901234567890123456789";
    {
        FileSizeLimit limit;
        // Room for part of the next record only.
        ASSERT_TRUE(limit.Set(first.size() + 10));
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            EXPECT_EQ(Offer("COM2", chunk), 0);
            EXPECT_EQ(ReadWholeFile(path), first) << "attempt " << attempt;
            EXPECT_EQ(m_frame->m_savedBytes.load(), 2u);
            EXPECT_FALSE(gLogBusy.load());
            EXPECT_TRUE(m_frame->m_logWriteFailed.load());
        }
        EXPECT_TRUE(WaitFor([this] { return m_frame->Status(0).Contains("Error on writing log file"); }))
            << "status field 0: " << m_frame->Status(0);
    }

    // Writing works again: the held chunk lands once, matched from where the
    // pattern stood before it (the a of the first record).
    EXPECT_EQ(Offer("COM2", chunk), static_cast<int>(chunk.size()));
    EXPECT_EQ(MaskTimes(ReadWholeFile(path)).text, "\nCOM1 T: xa\nCOM2 T: b\n" + chunk.substr(1));
    EXPECT_EQ(m_frame->m_savedBytes.load(), 2u + chunk.size());
    EXPECT_FALSE(m_frame->m_logWriteFailed.load());
    EXPECT_TRUE(WaitFor([this] { return !m_frame->Status(0).Contains("Error on writing log file"); }));
}

// --- two readers at once ---------------------------------------------------------

// The bytes port `port` sends: printable, so BIN records hold no line feed.
std::vector<uint8_t> PortStream(int port, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0x20 + (i * (port == 1 ? 7 : 11) + port) % 0x5F);
    return bytes;
}

class SinkTwoReaders : public SinkFrameTest, public ::testing::WithParamInterface<bool> {};

// Two threads offer chunks at the same time, retrying refused ones as the
// readers do, while the GUI thread changes the break options (to patterns
// that never match) and switches the simulated trigger on and off at a low
// level. Every record holds one port's bytes; every byte arrives once, in order.
TEST_P(SinkTwoReaders, RecordsNeverMixAndNothingIsLost)
{
    const bool hex = GetParam();
    const std::string path = StartLog("two.log", hex);
    m_frame->SetBreakPattern("$FF$FE");

    constexpr size_t STREAM = 60000;
    std::atomic<int> running{2};
    auto feed = [this, &running](const char* name, int port) {
        NamedSource source(name);
        std::vector<uint8_t> stream = PortStream(port, STREAM);
        size_t pos = 0;
        size_t size = 1;
        while (pos < stream.size())
        {
            const unsigned n = static_cast<unsigned>(std::min(size, stream.size() - pos));
            const int taken = m_frame->ProcessByte(&source, stream.data() + pos, n,
                                                   TChunkOrigin{nullptr, std::chrono::system_clock::now()});
            if (taken != 0 && taken != static_cast<int>(n))
                ADD_FAILURE() << "consumed part of a chunk: " << taken << " of " << n;
            pos += static_cast<size_t>(taken);
            size = size % 997 + 1;
        }
        --running;
    };
    std::thread com1(feed, "COM1", 1);
    std::thread com2(feed, "COM2", 2);
    for (unsigned i = 0; running.load() > 0; ++i)
    {
        m_frame->m_breakEnabled = i % 2 == 0;
        m_frame->SetBreakPattern(i % 3 == 0 ? "$FF" : "$FE$FD$FC");
        m_frame->m_rtsSimEnabled = i % 5 == 0;
        std::this_thread::yield();
    }
    com1.join();
    com2.join();
    m_frame->m_rtsSimEnabled = false;
    m_frame->Menu(m_frame->GetCloseFileId());

    const std::vector<uint8_t> fed1 = PortStream(1, STREAM);
    const std::vector<uint8_t> fed2 = PortStream(2, STREAM);
    const TVerifyResult log = VerifyLogFile(path, hex, {{"COM1", &fed1}, {"COM2", &fed2}});
    EXPECT_TRUE(log.ok) << log.error;
    EXPECT_EQ(m_frame->m_savedBytes.load(), 2 * STREAM);
}

INSTANTIATE_TEST_SUITE_P(Forms, SinkTwoReaders, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Hex" : "Bin");
                         });

} // namespace
