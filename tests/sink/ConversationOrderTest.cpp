// The conversation as it happened: two pseudo-terminal ports read by the real
// main window, a request on one and its answer on the other a few
// milliseconds later. Every record is stamped with the time its first byte was
// fed and the records stand in that order, also while the simulated trigger or
// a failing log file holds a chunk back. A continuous stream still fills whole
// 4000-byte records.
#include <time.h>

#include <chrono>
#include <thread>

#include "support/PtyPair.h"
#include "capture/TCommunication.h"
#include "sink/SinkTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TWallClock = std::chrono::system_clock;

constexpr int64_t DAY_MS = 24 * 60 * 60 * 1000;
// How late a stamp may be against the moment its first byte was written.
constexpr int64_t LAG_LIMIT_MS = 25;

// Milliseconds since local midnight, as the log's time stamps count.
int64_t LocalMsOfDay(TWallClock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * int64_t{1000} + ms % 1000;
}

int64_t StampMsOfDay(const std::string& text)  // "HH:MM:SS.mmm"
{
    return ((std::stoi(text.substr(0, 2)) * 60 + std::stoi(text.substr(3, 2))) * 60 + std::stoi(text.substr(6, 2))) *
               int64_t{1000} +
           std::stoi(text.substr(9, 3));
}

// One message as the test fed it and as the log must show it.
struct Fed
{
    std::string port;
    std::string bytes;
    TWallClock::time_point at;
};

class ConversationOrder : public SinkFrameTest
{
protected:
    // Both ports on pseudo-terminals at `baudIndex`, a BIN log, ports open.
    void Start(unsigned baudIndex)
    {
        ASSERT_TRUE(m_com3.IsOpen() && m_com4.IsOpen());
        ASSERT_TRUE(MakeFrame("[Connection]\nComm1Port=2\nComm2Port=3\nBaudRate=" + std::to_string(baudIndex) +
                  "\n[Devices]\nCOM3=" + m_com3.SlavePath() + "\nCOM4=" + m_com4.SlavePath() + "\n"));
        ASSERT_NE(gComm1, nullptr);
        ASSERT_NE(gComm2, nullptr);
        m_path = m_dir.File("conversation.log");
        ASSERT_TRUE(m_frame->CreateLogFile(m_path));
        ASSERT_NE(gLogFile.load(), nullptr);
        m_frame->m_hexMode = false;
        m_frame->OpenPorts();
        ASSERT_TRUE(gComm1->m_opened);
        ASSERT_TRUE(gComm2->m_opened);
    }

    TPtyPair& Pty(const std::string& port) { return port == "COM3" ? m_com3 : m_com4; }

    // Writes a message at its far end and notes when.
    void Feed(const std::string& port, const std::string& bytes)
    {
        m_fed.push_back({port, bytes, TWallClock::now()});
        ASSERT_TRUE(Pty(port).Send(bytes));
    }

    // Waits until the reader of `port` holds a chunk that is not yet written.
    // The device's count of waiting bytes alone does not tell: it stays 0
    // until the system has moved freshly written bytes across.
    bool Holding(const std::string& port)
    {
        const unsigned slot = port == "COM3" ? gComm1->m_orderSlot : gComm2->m_orderSlot;
        return WaitFor([&] { return m_frame->m_arrivalOrder.IsHolding(slot) && Pty(port).Waiting() == 0; });
    }

    std::vector<TReadBackRecord> WaitForLog(size_t bytes)
    {
        EXPECT_TRUE(WaitFor([&] { return m_frame->m_savedBytes.load() >= bytes; }, 60s))
            << "saved " << m_frame->m_savedBytes.load() << " of " << bytes;
        std::vector<TReadBackRecord> records;
        std::string error;
        EXPECT_TRUE(ReadLog(ReadWholeFile(m_path), TLogForm::Bin, records, error)) << error;
        return records;
    }

    // The log holds one record per fed message, in the order they were fed.
    std::vector<TReadBackRecord> ExpectFedOrder()
    {
        size_t total = 0;
        for (const Fed& fed : m_fed)
            total += fed.bytes.size();
        const std::vector<TReadBackRecord> records = WaitForLog(total);
        std::vector<std::string> want, got;
        for (const Fed& fed : m_fed)
            want.push_back(fed.port + " " + fed.bytes);
        for (const TReadBackRecord& record : records)
            got.push_back(record.port + " " + std::string(record.bytes.begin(), record.bytes.end()));
        EXPECT_EQ(got, want);
        return records;
    }

    TPtyPair m_com3;
    TPtyPair m_com4;
    std::string m_path;
    std::vector<Fed> m_fed;
};

class RequestAndAnswer : public ConversationOrder, public ::testing::WithParamInterface<int> {};

TEST_P(RequestAndAnswer, EveryAnswerFollowsItsRequestAndEveryStampItsFirstByte)
{
    const auto answerAfter = std::chrono::milliseconds(GetParam());
    Start(9);  // 115200 baud: the line counts as quiet after 1 ms
    constexpr int EXCHANGES = 20;
    for (int i = 0; i < EXCHANGES; ++i)
    {
        const std::string asker = i % 2 == 0 ? "COM3" : "COM4";
        const std::string answerer = i % 2 == 0 ? "COM4" : "COM3";
        const std::string n = std::to_string(100 + i);
        Feed(asker, "Q" + n + ";");
        std::this_thread::sleep_for(answerAfter);
        Feed(answerer, "A" + n + ";");
        std::this_thread::sleep_for(40ms);  // the next exchange stands apart
    }

    const std::vector<TReadBackRecord> records = ExpectFedOrder();
    ASSERT_EQ(records.size(), m_fed.size());
    int64_t worstLag = 0;
    for (size_t i = 0; i < records.size(); ++i)
    {
        // Modulo a day, so that a run across midnight still compares.
        const int64_t lag = ((StampMsOfDay(records[i].time) - LocalMsOfDay(m_fed[i].at)) % DAY_MS + DAY_MS + DAY_MS / 2) % DAY_MS - DAY_MS / 2;
        EXPECT_GE(lag, 0) << "record " << i << " stamped before its first byte was fed";
        EXPECT_LE(lag, LAG_LIMIT_MS) << "record " << i << " stamped " << lag << " ms after its first byte";
        worstLag = std::max(worstLag, lag);
    }
    RecordProperty("worst_stamp_lag_ms", std::to_string(worstLag));
}

INSTANTIATE_TEST_SUITE_P(AnswerAfter, RequestAndAnswer, ::testing::Values(3, 10, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "ms";
                         });

TEST_F(ConversationOrder, AContinuousStreamStillFillsWholeRecords)
{
    // 600 baud: the line counts as quiet only after 59 ms. Pieces with 2 ms
    // between them are one stream, cut by size into records of 4000 bytes.
    Start(0);
    constexpr size_t PIECE = 200;
    constexpr size_t RECORDS = 10;
    std::string stream;
    for (size_t i = 0; i < RECORDS * READ_CHUNK; ++i)
        stream += static_cast<char>('a' + i % 26);
    for (size_t at = 0; at < stream.size(); at += PIECE)
    {
        ASSERT_TRUE(m_com3.Send(stream.substr(at, PIECE)));
        std::this_thread::sleep_for(2ms);
    }

    const std::vector<TReadBackRecord> records = WaitForLog(stream.size());
    std::string logged;
    size_t whole = 0;
    for (const TReadBackRecord& record : records)
    {
        EXPECT_LE(record.bytes.size(), READ_CHUNK);
        whole += record.bytes.size() == READ_CHUNK;
        logged.append(record.bytes.begin(), record.bytes.end());
    }
    EXPECT_TRUE(logged == stream) << "the stream arrived altered";
    // A far end held up by the machine for longer than the gap may end one
    // record early; a read that ended at every pause would give none whole.
    EXPECT_GE(whole, RECORDS - 2) << records.size() << " records";
}

TEST_F(ConversationOrder, AChunkHeldByTheTriggerKeepsItsPlace)
{
    Start(9);
    // The level is set by hand: the timer would drop it again within ticks.
    m_frame->StopPollTimer();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const std::string first = round % 2 == 0 ? "COM3" : "COM4";
        const std::string second = round % 2 == 0 ? "COM4" : "COM3";
        m_frame->m_rtsSimEnabled = true;
        m_frame->m_rtsLevel = true;
        Feed(first, "early" + std::to_string(round) + ";");
        ASSERT_TRUE(Holding(first));
        // The other reader reads its chunk meanwhile, and must wait for the
        // held one whatever the race for the log lock would give.
        Feed(second, "later" + std::to_string(round) + ";");
        ASSERT_TRUE(Holding(second));
        m_frame->m_rtsLevel = false;
        m_frame->m_rtsSimEnabled = false;
        ExpectFedOrder();
    }
}

TEST_F(ConversationOrder, AChunkHeldByAFailingWriteKeepsItsPlace)
{
    Start(9);
    Feed("COM3", "opening;");
    ExpectFedOrder();
    {
        FileSizeLimit limit;
        ASSERT_TRUE(limit.Set(ReadWholeFile(m_path).size() + 10));  // no room for another record
        Feed("COM4", "refused;");
        ASSERT_TRUE(Holding("COM4"));
        ASSERT_TRUE(WaitFor([&] { return m_frame->m_logWriteFailed.load(); }));
        Feed("COM3", "waiting;");
        ASSERT_TRUE(Holding("COM3"));
    }
    ExpectFedOrder();
    EXPECT_FALSE(m_frame->m_logWriteFailed.load());
}

} // namespace
