// SPDX-License-Identifier: GPL-3.0-or-later
// The capture engine on two pseudo-terminals, without a window: the records it
// writes, the order of a request and its answer, every hold (the simulated
// trigger, no log file, a failed write) keeping order, stamps and every byte,
// the bound of its queues, a new log file, a stop while the log takes no
// more, and the event lines among the records (on a device that counts line
// errors for those).
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/EngineTestSupport.h"
#include "capture/PortRows.h"
#include "capture/TCommunication.h"
#include "capture/TLogWriter.h"
#include "format/TLogReader.h"
#include "format/TRecordBuilder.h"
#include "support/FuzzSeeds.h"

namespace {

using TWallClock = std::chrono::system_clock;

constexpr unsigned BAUD_115200 = 9;
constexpr unsigned BAUD_921600 = 14;

// How late a stamp may be against the moment its first byte was written: the
// reader waits for a core to take it, which on a busy machine can take tens
// of milliseconds. A hold lasts well beyond it, so a stamp taken at the
// hold's end instead of the first byte's arrival still shows.
constexpr int64_t LAG_LIMIT_MS = 100;
constexpr auto HOLD_TIME = std::chrono::milliseconds(300);
constexpr int64_t DAY_MS = 24 * 60 * 60 * 1000;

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

// How much later `stamp` is than `fed`, across midnight too.
int64_t LagMs(const std::string& stamp, TWallClock::time_point fed)
{
    return ((StampMsOfDay(stamp) - LocalMsOfDay(fed)) % DAY_MS + DAY_MS + DAY_MS / 2) % DAY_MS - DAY_MS / 2;
}

// ---------------------------------------------------------------------------
// The records.

struct RecordCase
{
    const char* name;
    bool hex;
    const char* breakText;  // null: no break detection
    const char* expected;   // the log with its time stamps masked as "T"
};

class EngineRecords : public EngineTest, public ::testing::WithParamInterface<RecordCase>
{};

TEST_P(EngineRecords, EachChunkIsOneRecordOfItsPort)
{
    const RecordCase& c = GetParam();
    Start(BAUD_115200, c.hex);
    if (c.breakText)
    {
        KeepFuzzSeed("break_pattern", c.breakText);
        m_engine->SetBreakPattern(std::vector<uint8_t>(c.breakText, c.breakText + std::strlen(c.breakText)));
        m_engine->SetBreakEnabled(true);
    }
    ASSERT_TRUE(m_com3.Send(std::string("AT\r")));
    ASSERT_TRUE(WaitForSaved(3));
    ASSERT_TRUE(m_com4.Send(std::string("OK\r\n\xE9")));
    ASSERT_TRUE(WaitForSaved(8));
    EXPECT_EQ(MaskTimes(Log()).text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EngineRecords,
    ::testing::Values(RecordCase{"Hex", true, nullptr, "\nCOM3 T: 41 54 0D \nCOM4 T: 4F 4B 0D 0A E9 "},
                      RecordCase{"Bin", false, nullptr, "\nCOM3 T: AT\r\nCOM4 T: OK\r\n\xC3\xA9"},
                      // Each port matches within its own bytes: COM3's 0D does not begin a
                      // match that COM4's bytes could end.
                      RecordCase{"HexBreak", true, "\r\n", "\nCOM3 T: 41 54 0D \nCOM4 T: 4F 4B 0D 0A \nE9 "},
                      RecordCase{"BinBreak", false, "T\r", "\nCOM3 T: AT\r\n\nCOM4 T: OK\r\n\xC3\xA9"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Order and stamps.

struct Fed
{
    unsigned port;  // 0: COM3, 1: COM4
    std::string bytes;
    TWallClock::time_point at;
};

class EngineOrder : public EngineTest
{
protected:
    TPtyPair& Pty(unsigned port) { return port == 0 ? m_com3 : m_com4; }

    void Feed(unsigned port, const std::string& bytes)
    {
        m_fed.push_back({port, bytes, TWallClock::now()});
        ASSERT_TRUE(Pty(port).Send(bytes));
    }

    // The log holds one record per fed message, in the order they were fed,
    // each stamped with the time its first byte was fed.
    void ExpectFedOrderAndStamps()
    {
        size_t total = 0;
        for (const Fed& fed : m_fed)
            total += fed.bytes.size();
        ASSERT_TRUE(WaitForSaved(total)) << "saved " << m_engine->SavedBytes() << " of " << total;
        std::vector<TReadBackRecord> records;
        std::string error;
        ASSERT_TRUE(ReadLog(Log(), TLogForm::Bin, records, error)) << error;
        std::vector<std::string> want, got;
        for (const Fed& fed : m_fed)
            want.push_back((fed.port == 0 ? "COM3 " : "COM4 ") + fed.bytes);
        for (const TReadBackRecord& record : records)
            got.push_back(record.port + " " + std::string(record.bytes.begin(), record.bytes.end()));
        ASSERT_EQ(got, want);
        for (size_t i = 0; i < records.size(); ++i)
        {
            const int64_t lag = LagMs(records[i].time, m_fed[i].at);
            EXPECT_GE(lag, -1) << "record " << i << " stamped before it was fed";
            EXPECT_LE(lag, LAG_LIMIT_MS) << "record " << i << " stamped late";
        }
    }

    std::vector<Fed> m_fed;
};

class RequestAndAnswer : public EngineOrder, public ::testing::WithParamInterface<int>
{};

TEST_P(RequestAndAnswer, EveryAnswerFollowsItsRequestAndEveryStampItsFirstByte)
{
    Start(BAUD_115200, false);
    const auto answerAfter = std::chrono::milliseconds(GetParam());
    size_t fed = 0;
    for (int round = 0; round < 6; ++round)
    {
        const unsigned asker = static_cast<unsigned>(round % 2);
        const std::string request = "request" + std::to_string(round) + ";";
        const std::string answer = "answer" + std::to_string(round) + ";";
        Feed(asker, request);
        std::this_thread::sleep_for(answerAfter);
        Feed(1 - asker, answer);
        // The next round starts once both are written.
        fed += request.size() + answer.size();
        ASSERT_TRUE(WaitForSaved(fed));
    }
    ExpectFedOrderAndStamps();
}

INSTANTIATE_TEST_SUITE_P(AnswerAfter, RequestAndAnswer, ::testing::Values(3, 10, 30),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// Every hold happens in the writer: the readers go on reading and stamping,
// so a request that comes during the hold is logged before the answer that
// came after it, stamped when it came.
enum class Hold
{
    Trigger,
    NoLogFile,
    FailedWrite,
};

class HeldLog : public EngineOrder, public ::testing::WithParamInterface<Hold>
{
protected:
    void StartHeld()
    {
        Start(BAUD_115200, false, GetParam() != Hold::NoLogFile);
        if (GetParam() == Hold::Trigger)
            m_engine->SetTrigger(true, 1, 2);  // a pulse longer than its period never drops
        if (GetParam() == Hold::FailedWrite)
        {
            Feed(0, "opening;");
            ExpectFedOrderAndStamps();
            // No room for another record.
            ASSERT_TRUE(m_limit.Set(Log().size() + 10));
        }
    }

    bool HoldsBack() const { return GetParam() != Hold::FailedWrite || m_engine->Snapshot().logWriteFailed; }

    void Release()
    {
        switch (GetParam())
        {
        case Hold::Trigger: m_engine->SetTrigger(false, 1, 2); break;
        case Hold::NoLogFile: ASSERT_TRUE(m_engine->OpenLogFile(m_log)); break;
        case Hold::FailedWrite:
            m_limit.Lift();  // the writer tries again by itself
            break;
        }
    }

    FileSizeLimit m_limit;
};

TEST_P(HeldLog, ARequestDuringTheHoldIsLoggedFirstAndStampedWhenItCame)
{
    StartHeld();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        const unsigned asker = static_cast<unsigned>(round);
        const uint64_t queued = m_engine->QueuedBytes(asker);
        Feed(asker, "request" + std::to_string(round) + ";");
        ASSERT_TRUE(WaitForQueued(asker, queued + 9));
        std::this_thread::sleep_for(10ms);
        Feed(1 - asker, "answer" + std::to_string(round) + ";");
        ASSERT_TRUE(WaitForQueued(1 - asker, 8));
    }
    ASSERT_TRUE(WaitUntil([&] { return HoldsBack(); }));
    // Held, not written: a while later the log has none of them.
    std::this_thread::sleep_for(HOLD_TIME);
    EXPECT_EQ(m_engine->SavedBytes(), GetParam() == Hold::FailedWrite ? 8u : 0u);
    Release();
    ExpectFedOrderAndStamps();
    EXPECT_FALSE(m_engine->Snapshot().logWriteFailed);
}

TEST_P(HeldLog, AStreamHeldBackLosesNothing)
{
    StartHeld();
    m_engine->SetHexMode(true);  // a BIN record does not show 0x00
    const std::vector<uint8_t> first = FeedBytes(300000, 1);
    const std::vector<uint8_t> second = FeedBytes(200000, 2);
    std::thread feeder([&] { EXPECT_TRUE(m_com3.Send(first)); });
    EXPECT_TRUE(m_com4.Send(second));
    feeder.join();
    ASSERT_TRUE(WaitForQueued(0, first.size()));
    ASSERT_TRUE(WaitForQueued(1, second.size()));
    Release();
    const uint64_t before = GetParam() == Hold::FailedWrite ? 8 : 0;
    ASSERT_TRUE(WaitForSaved(before + first.size() + second.size()));
    std::string log = Log();
    if (before)
        log.erase(0, log.find("\nCOM", 1));  // the opening record
    const TVerifyResult result = VerifyLogText(log, true, {{"COM3", &first}, {"COM4", &second}});
    EXPECT_TRUE(result.ok) << result.error;
}

// The front ends hear of an event as it happens, also while the log holds
// back more records than one write takes.
TEST_P(HeldLog, AnEventBehindABacklogReachesTheFrontEndsDuringTheHold)
{
    StartHeld();
    const uint64_t saved = m_engine->SavedBytes();
    m_engine->TakeEvents();
    const std::vector<uint8_t> backlog = FeedBytes(2 * TLogWriter::BATCH_BYTES, 1);
    ASSERT_TRUE(m_com3.Send(backlog));
    ASSERT_TRUE(WaitForQueued(0, backlog.size()));
    m_engine->ClosePort(1);
    std::vector<TCaptureEvent> events;
    ASSERT_TRUE(WaitUntil([&] {
        for (TCaptureEvent& event : m_engine->TakeEvents())
            events.push_back(std::move(event));
        return !events.empty();
    })) << "COM4's close was not told while the log was held";
    EXPECT_EQ(events[0].port, "COM4");
    EXPECT_EQ(events[0].kind, TEventKind::Stopped);
    EXPECT_TRUE(HoldsBack());
    EXPECT_EQ(m_engine->SavedBytes(), saved) << "told during the hold, not after it";
    Release();
    ASSERT_TRUE(WaitForSaved(saved + backlog.size()));
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldLog, ::testing::Values(Hold::Trigger, Hold::NoLogFile, Hold::FailedWrite),
                         [](const ::testing::TestParamInfo<Hold>& info) {
                             switch (info.param)
                             {
                             case Hold::Trigger: return "Trigger";
                             case Hold::NoLogFile: return "NoLogFile";
                             case Hold::FailedWrite: return "FailedWrite";
                             }
                             return "";
                         });

// ---------------------------------------------------------------------------
// Bounds, line rate, log files, stopping.

// Makes the FIFO `name` in the test's folder the log to come and opens it for
// reading without waiting; -1 where it could not be made. A FIFO whose
// reader went is a failed write, as the programs have it (SIGPIPE ignored).
int MakeFifoLog(const TTempDir& dir, const char* name, std::string& log)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string fifo = dir.File(name);
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return -1;
    log = fifo;
    return open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// A write that hangs (a FIFO whose reader reads nothing) shows how long it has
// waited, and a new log file ends the wait at once: every record goes to the
// new file, in order. The write left behind ends with its file once the FIFO
// is read.
TEST_F(EngineTest, AHungWriteIsSeenAndANewLogFileTakesWhatItHeld)
{
    std::string fifo;
    const int reader = MakeFifoLog(m_dir, "fifo", fifo);
    ASSERT_GE(reader, 0);
    // Held until the FIFO is the log, then written in one write of three
    // times as much HEX text as a pipe holds.
    Start(BAUD_921600, true, false);
    const std::vector<uint8_t> first = FeedBytes(60000, 6);
    ASSERT_TRUE(m_com3.Send(first));
    ASSERT_TRUE(WaitForQueued(0, first.size()));
    ASSERT_TRUE(m_engine->OpenLogFile(fifo));
    ASSERT_TRUE(WaitUntil([&] { return m_engine->Snapshot().logUnansweredSeconds >= 2; }));

    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    ASSERT_TRUE(WaitForSaved(first.size()));
    const std::vector<uint8_t> second = FeedBytes(1000, 7);
    ASSERT_TRUE(m_com4.Send(second));
    ASSERT_TRUE(WaitForSaved(first.size() + second.size()));
    EXPECT_EQ(m_engine->Snapshot().logUnansweredSeconds, 0u);
    const TVerifyResult result = VerifyLogText(Log(), true, {{"COM3", &first}, {"COM4", &second}});
    EXPECT_TRUE(result.ok) << result.error;

    // The write left behind returns once the FIFO is read, and its file is
    // closed: the reader sees the end.
    bool ended = false;
    EXPECT_TRUE(WaitUntil([&] {
        char buffer[65536];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        ended = n == 0;
        return ended;
    }));
    close(reader);
}

// A write left behind in a hung file may still land in it, or cut a partial
// write back: that file, by any path, is not taken as a new log until the
// write has returned and its file is closed.
TEST_F(EngineTest, AFileThatAHungWriteStillHoldsIsNotChosenAgain)
{
    std::string fifo;
    const int reader = MakeFifoLog(m_dir, "fifo", fifo);
    ASSERT_GE(reader, 0);
    const std::string link = m_dir.File("fifo-link");
    std::filesystem::create_symlink(fifo, link);
    Start(BAUD_921600, true, false);
    const std::vector<uint8_t> first = FeedBytes(60000, 6);
    ASSERT_TRUE(m_com3.Send(first));
    ASSERT_TRUE(WaitForQueued(0, first.size()));
    ASSERT_TRUE(m_engine->OpenLogFile(fifo));
    ASSERT_TRUE(WaitUntil([&] { return m_engine->Snapshot().logUnansweredSeconds >= 1; }));
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));  // leaves the hung write behind
    ASSERT_TRUE(WaitForSaved(first.size()));

    for (const std::string& path : {fifo, link})
    {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_FALSE(m_engine->OpenLogFile(path));
        EXPECT_EQ(errno, EBUSY);
    }
    // The write returns once the FIFO is read; its file closes, and the FIFO
    // may be the log again.
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[65536];
        return read(reader, buffer, sizeof buffer) == 0;
    }));
    EXPECT_TRUE(WaitUntil([&] { return m_engine->OpenLogFile(fifo); }));
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    close(reader);
}

// A TCP connection to a peer that reads nothing, with bytes still to send and
// SO_LINGER on: closing it waits for them, as closing a file on storage that
// no longer answers waits for its data. `peer` is the far end: closing it
// ends that wait.
bool LingeringConnection(int* fd, int* peer)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = *fd >= 0 && setsockopt(*fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0 &&
                           connect(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    *peer = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    if (*peer < 0)
        return false;
    // Filled until the peer's window and the send buffer are full.
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
    const std::string block(4096, 'x');
    const auto end = std::chrono::steady_clock::now() + 10s;
    int unsent = 0;
    for (;;)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (write(*fd, block.data(), block.size()) >= 0)
            continue;
        if (errno != EAGAIN)
            return false;
        if (ioctl(*fd, SIOCOUTQ, &unsent) == 0 && unsent > 0)
            break;
    }
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    const linger wait{1, 120};
    return unsent > 0 && setsockopt(*fd, SOL_SOCKET, SO_LINGER, &wait, sizeof wait) == 0;
}

// Closing a log file whose close does not return leaves the close behind on
// the file's thread: the next log file takes the records at once.
TEST_F(EngineTest, AHungCloseDoesNotHoldTheNextLogFileBack)
{
    int connection = -1;
    int peer = -1;
    ASSERT_TRUE(LingeringConnection(&connection, &peer));
    Start(BAUD_115200, false, false);
    m_engine->UseLogFile(TLogFile::Adopt(connection));
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));  // closes the connection first
    ASSERT_TRUE(m_com3.Send(std::string("after")));
    const bool saved = WaitForSaved(5, 30s);
    close(peer);  // the close left behind returns
    ASSERT_TRUE(saved) << "the new log file waited for the old one's close";
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM3 T: after");
}

TEST_F(EngineTest, AFullQueueStopsItsReaderAndTheSystemKeepsTheRest)
{
    constexpr size_t BOUND = 64 * 1024;
    Start(BAUD_921600, true, true, true, BOUND);
    m_engine->SetTrigger(true, 1, 2);
    const std::vector<uint8_t> stream = FeedBytes(1000000, 3);
    std::atomic<bool> sent{false};
    std::thread feeder([&] { sent = m_com3.Send(stream); });
    // The reader fills its queue up to the bound and stops reading: the far
    // end then waits on a full line.
    ASSERT_TRUE(WaitForQueued(0, BOUND - READ_CHUNK - 2 * 1024));
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(m_engine->QueuedBytes(0), BOUND);
    EXPECT_FALSE(sent.load());
    m_engine->SetTrigger(false, 1, 2);
    feeder.join();
    ASSERT_TRUE(sent.load());
    ASSERT_TRUE(WaitForSaved(stream.size()));
    const TVerifyResult result = VerifyLogText(Log(), true, {{"COM3", &stream}});
    EXPECT_TRUE(result.ok) << result.error;
}

TEST_F(EngineTest, BothPortsAtFullSpeedEveryByteOnce)
{
    Start(15, true);  // 1843200 baud
    const std::vector<uint8_t> first = FeedBytes(4000000, 4);
    const std::vector<uint8_t> second = FeedBytes(4000000, 5);
    std::thread feeder([&] { EXPECT_TRUE(m_com3.Send(first)); });
    EXPECT_TRUE(m_com4.Send(second));
    feeder.join();
    ASSERT_TRUE(WaitForSaved(first.size() + second.size(), 120s));
    const TVerifyResult result = VerifyLogText(Log(), true, {{"COM3", &first}, {"COM4", &second}});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(m_engine->SavedBytes(), first.size() + second.size());
}

TEST_F(EngineTest, ANewLogFileOnTheSamePathStartsEmptyAndCountsAgain)
{
    Start(BAUD_115200, false);
    ASSERT_TRUE(m_com3.Send(std::string("first")));
    ASSERT_TRUE(WaitForSaved(5));
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    ASSERT_TRUE(WaitUntil([&] { return m_engine->SavedBytes() == 0 && Log().empty(); }));
    ASSERT_TRUE(m_com4.Send(std::string("second")));
    ASSERT_TRUE(WaitForSaved(6));
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM4 T: second");
}

TEST_F(EngineTest, ALogFileThatDoesNotOpenClosesTheOldOne)
{
    Start(BAUD_115200, false);
    ASSERT_TRUE(m_com3.Send(std::string("kept")));
    ASSERT_TRUE(WaitForSaved(4));
    EXPECT_FALSE(m_engine->OpenLogFile(m_dir.File("no/such/folder/x.log")));
    ASSERT_TRUE(WaitUntil([&] { return !m_engine->Snapshot().hasLogFile; }));
    ASSERT_TRUE(m_com3.Send(std::string("waits")));
    ASSERT_TRUE(WaitForQueued(0, 5));
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM3 T: kept");
}

TEST_F(EngineTest, StopWritesWhatTheTriggerHolds)
{
    Start(BAUD_115200, false);
    m_engine->SetTrigger(true, 1, 2);
    ASSERT_TRUE(m_com3.Send(std::string("held")));
    ASSERT_TRUE(WaitForQueued(0, 4));
    EXPECT_TRUE(m_engine->Stop());
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM3 T: held");
    EXPECT_TRUE(DeviceIsFree(m_com3.SlavePath()));
    EXPECT_TRUE(DeviceIsFree(m_com4.SlavePath()));
}

TEST_F(EngineTest, StopEndsInTimeWhileTheLogIsAFifoThatNobodyReads)
{
    // Open for reading, never read: the pipe fills and the writer's write hangs.
    const int reader = MakeFifoLog(m_dir, "log.fifo", m_log);
    ASSERT_GE(reader, 0);
    Start(BAUD_921600, true);
    const std::vector<uint8_t> stream = FeedBytes(200000, 6);
    ASSERT_TRUE(m_com3.Send(stream));
    ASSERT_TRUE(WaitUntil([&] { return m_engine->QueuedBytes(0) > 0 || m_engine->SavedBytes() > 0; }));
    // The records fill the pipe's buffer long before all of them are written.
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(m_engine->SavedBytes(), stream.size());

    // The designed bound: the readers' second, then half a second without
    // progress; with two seconds to spare for a loaded machine.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_engine->Stop(500ms));
    m_engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, TCaptureEngine::READERS_WAIT + 500ms + 2s);
    EXPECT_TRUE(DeviceIsFree(m_com3.SlavePath()));
    close(reader);  // the writer left behind now fails its write and ends
}

// A slow output that keeps taking bytes is progress, also within one long
// write: a batch of 200,000 bytes is some 600 KB of HEX, which a reader that
// takes 8 KiB every 50 ms needs seconds for, far beyond the stop's half
// second without progress. The stop waits for it, and the log is whole.
TEST_F(EngineTest, StopWaitsForASlowOutputThatKeepsTakingBytes)
{
    const int reader = MakeFifoLog(m_dir, "slow.fifo", m_log);
    ASSERT_GE(reader, 0);
    Start(BAUD_921600, true);
    // Read once the capture has the FIFO open: before, it reads as ended.
    std::string text;
    std::atomic<bool> readerEnded{false};
    std::atomic<bool> giveUp{false};
    std::thread slowReader([&] {
        while (!giveUp.load())
        {
            pollfd p{reader, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[8192];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(50ms);  // the pace of the slow output
        }
        readerEnded = true;
    });
    struct TJoin
    {
        std::atomic<bool>& giveUp;
        std::thread& thread;
        ~TJoin()
        {
            giveUp = true;
            if (thread.joinable())
                thread.join();
        }
    } join{giveUp, slowReader};
    const std::vector<uint8_t> stream = FeedBytes(200000, 8);
    ASSERT_TRUE(m_com3.Send(stream));
    ASSERT_TRUE(WaitUntil([&] { return m_com3.Waiting() == 0; })) << "the capture did not take the bytes";

    const bool written = m_engine->Stop(500ms);
    m_engine.reset();  // closes the FIFO: the reader sees its end
    EXPECT_TRUE(WaitUntil([&] { return readerEnded.load(); }, 60s));
    giveUp = true;
    slowReader.join();
    close(reader);
    EXPECT_TRUE(written) << "the stop gave up on an output that was still taking bytes";
    // Into a FIFO each record's line is ended as it is written.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    const TVerifyResult result = VerifyLogText("\n" + text, true, {{"COM3", &stream}});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.Missing({{"COM3", &stream}}), 0u);
}

// ---------------------------------------------------------------------------
// Event lines: COM3's adapter unplugged and plugged in again during a capture.

class EngineEvents : public EngineTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_link = m_dir.File("adapter");
        PlugIn();
        ASSERT_TRUE(SetPortDevicePath(COM3, m_link));
    }

    // The line hangs up and the device node goes.
    void Unplug()
    {
        m_adapter->CloseMaster();
        std::filesystem::remove(m_link);
    }

    // A new adapter under the same name.
    void PlugIn()
    {
        m_adapter = std::make_unique<TPtyPair>();
        ASSERT_TRUE(m_adapter->IsOpen());
        std::filesystem::create_symlink(m_adapter->SlavePath(), m_link);
    }

    // The log's entries in file order, "PORT -- TEXT --" for an event and
    // "PORT: bytes" for a port's bytes (its consecutive records joined, since
    // a burst may come in more than one read), each with its time of day.
    bool ReadEntries(std::vector<std::string>& entries, std::vector<uint32_t>& times, std::string& error)
    {
        const std::string log = Log();
        TLogReader reader;
        reader.OpenMemory(log.data(), log.size());
        TLogRecord record;
        TLogError logError;
        bool lastWasBytes = false;
        std::string lastPort;
        for (;;)
        {
            switch (reader.Next(record, logError))
            {
            case TLogReader::TStep::End: return true;
            case TLogReader::TStep::Failed: error = DescribeLogError("log", logError); return false;
            case TLogReader::TStep::Record: break;
            }
            times.push_back(record.timeOfDayMs);
            if (record.isEvent)
                entries.push_back(record.port + " -- " + record.event + " --");
            else if (lastWasBytes && lastPort == record.port)
                entries.back().append(record.bytes.begin(), record.bytes.end());
            else
                entries.push_back(record.port + ": " + std::string(record.bytes.begin(), record.bytes.end()));
            lastWasBytes = !record.isEvent;
            lastPort = record.port;
        }
    }

    std::string m_link;
    std::unique_ptr<TPtyPair> m_adapter;
};

// With the option, the log marks both ports started, COM3's device lost and
// back, and both stopped, each where it happened among the records, in the
// order of time; without it, the same capture is the records alone.
TEST_P(EngineEvents, LostAndBackStandAmongTheRecordsInTheirPlace)
{
    const bool markEvents = GetParam();
    Start(BAUD_115200, false, true, false);
    m_engine->SetMarkEvents(markEvents);
    EXPECT_EQ(m_engine->MarkEvents(), markEvents);
    ASSERT_TRUE(m_engine->OpenPorts());

    ASSERT_TRUE(m_adapter->Send(std::string("before")));
    ASSERT_TRUE(WaitForSaved(6));
    Unplug();
    ASSERT_TRUE(WaitUntil([&] { return m_engine->Snapshot().port[0].lost; }));
    ASSERT_TRUE(m_com4.Send(std::string("during")));
    ASSERT_TRUE(WaitForSaved(12));
    PlugIn();
    ASSERT_TRUE(WaitUntil([&] { return !m_engine->Snapshot().port[0].lost; }));
    ASSERT_TRUE(m_adapter->Send(std::string("after")));
    ASSERT_TRUE(WaitForSaved(17));
    ASSERT_TRUE(m_engine->Stop());

    std::vector<std::string> entries;
    std::vector<uint32_t> times;
    std::string error;
    ASSERT_TRUE(ReadEntries(entries, times, error)) << error << "\n" << Log();
    const std::vector<std::string> expected =
        markEvents ? std::vector<std::string>{"COM3 -- capture started --",
                                              "COM4 -- capture started --",
                                              "COM3: before",
                                              "COM3 -- lost --",
                                              "COM4: during",
                                              "COM3 -- back --",
                                              "COM3: after",
                                              "COM3 -- capture stopped --",
                                              "COM4 -- capture stopped --"}
                   : std::vector<std::string>{"COM3: before", "COM4: during", "COM3: after"};
    EXPECT_EQ(entries, expected) << Log();
    // Stamped in the order they stand (unless the capture crossed midnight).
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_TRUE(times[i - 1] <= times[i] || times[i - 1] - times[i] > DAY_MS / 2) << Log();
    if (!markEvents)
    {
        EXPECT_EQ(Log().find(" -- "), std::string::npos) << "the log is as it was without the option";
    }
}

INSTANTIATE_TEST_SUITE_P(Option, EngineEvents, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Choosing the ports anew while they are open closes each under its old name
// and opens it under the new one; a port that fails to open marks nothing.
TEST_F(EngineTest, ReopeningUnderAnotherNameMarksTheCloseAndTheOpen)
{
    Start(BAUD_115200, true, true, false);
    m_engine->SetMarkEvents(true);
    ASSERT_TRUE(m_engine->OpenPorts());
    ASSERT_TRUE(SetPortDevicePath(COM3 + 2, m_com3.SlavePath()));  // COM5
    SetPortRow(*m_engine, 0, COM3 + 2);
    ASSERT_TRUE(m_engine->OpenPort(0));
    ASSERT_TRUE(SetPortDevicePath(COM4, m_dir.File("missing")));
    RefreshRowDevices(*m_engine);
    EXPECT_FALSE(m_engine->OpenPort(1));
    m_engine->ClosePort(1);  // closed already: nothing more to mark
    ASSERT_TRUE(m_engine->Stop());
    SetPortDevicePath(COM3 + 2, DefaultPortDevicePath(COM3 + 2));
    EXPECT_EQ(MaskTimes(Log()).text,
              "\nCOM3 T -- capture started --\nCOM4 T -- capture started --\nCOM3 T -- capture stopped --"
              "\nCOM5 T -- capture started --\nCOM4 T -- capture stopped --\nCOM5 T -- capture stopped --");
}

// A serial device whose driver counts line errors as the test sets them and
// which the test can take away: pseudo-terminals count none. Its reads wait
// a little and get nothing, like a quiet line. Any thread.
class TCountingLayer : public TSerialLayerInterface
{
public:
    void SetCounts(const TLineErrorCounts& counts)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts = counts;
    }
    void SetGone(bool gone)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_gone = gone;
    }
    // How often the counts were taken.
    uint64_t Looks()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_looks;
    }

    TSerialHandle OpenDevice(const char*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_gone ? INVALID_SERIAL_HANDLE : ++m_lastHandle;
    }
    bool GetLineSettings(TSerialHandle, TLineSettings* settings) override
    {
        *settings = TLineSettings{};
        return true;
    }
    bool SetLineSettings(TSerialHandle, const TLineSettings&) override { return true; }
    bool WaitForByte(TSerialHandle, uint32_t, uint8_t*, bool* got) override
    {
        *got = false;
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> guard(m_lock);
        return !m_gone;
    }
    bool TakeAvailable(TSerialHandle, void*, int32_t, int32_t* bytesRead) override
    {
        *bytesRead = 0;
        std::lock_guard<std::mutex> guard(m_lock);
        return !m_gone;
    }
    bool GetLineErrors(TSerialHandle, TLineErrorCounts* counts) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_looks;
        *counts = m_counts;
        return true;
    }
    bool RequestLowLatency(TSerialHandle) override { return false; }
    void CloseDevice(TSerialHandle) override {}

private:
    std::mutex m_lock;
    TLineErrorCounts m_counts;
    bool m_gone = false;
    uint64_t m_looks = 0;
    TSerialHandle m_lastHandle = 10;
};

// A device lost and back within one look of a front end: the engine's own
// events tell both, in the log's order and with the log's times, whether or
// not the log marks them.
TEST_F(EngineTest, AQuickLossAndReturnReachTheFrontEndsWithTheLogsTimes)
{
    for (const bool marked : {true, false})
    {
        SCOPED_TRACE(marked ? "marked in the log" : "not marked in the log");
        std::filesystem::remove(m_log);
        TCountingLayer layer;
        m_engine = std::make_unique<TCaptureEngine>(TCaptureEngine::DEFAULT_QUEUE_BYTES,
                                                    std::chrono::steady_clock::now(), &layer);
        SetPortRow(*m_engine, 0, COM3);
        m_engine->SetMarkEvents(marked);
        ASSERT_TRUE(m_engine->OpenLogFile(m_log));
        ASSERT_TRUE(m_engine->OpenPort(0));
        ASSERT_TRUE(m_engine->Start());
        layer.SetGone(true);
        ASSERT_TRUE(WaitUntil([&] { return m_engine->Snapshot().port[0].lost; }));
        layer.SetGone(false);  // the reader tries again every 100 ms
        std::vector<TCaptureEvent> events;
        ASSERT_TRUE(WaitUntil([&] {
            for (TCaptureEvent& event : m_engine->TakeEvents())
                events.push_back(std::move(event));
            return events.size() >= 3;
        }));
        ASSERT_EQ(events.size(), 3u);
        const TEventKind kinds[] = {TEventKind::Started, TEventKind::Lost, TEventKind::Back};
        std::string expected;
        for (size_t i = 0; i < events.size(); ++i)
        {
            EXPECT_EQ(events[i].kind, kinds[i]) << i;
            EXPECT_EQ(events[i].port, "COM3");
            expected += "\nCOM3 " + std::string(RecordTime(events[i].stamp).Format("%H:%M:%S.%l").utf8_str()) + " -- " +
                        LogEventText(kinds[i], {}) + " --";
        }
        EXPECT_LE(events[0].stamp, events[1].stamp);
        EXPECT_LE(events[1].stamp, events[2].stamp);
        m_engine->Stop();
        const std::string log = Log();
        if (marked)
        {
            EXPECT_EQ(log.substr(0, expected.size()), expected);
            EXPECT_EQ(MaskTimes(log.substr(expected.size())).text, "\nCOM3 T -- capture stopped --");
        }
        else
        {
            EXPECT_EQ(log, "");
        }
        m_engine.reset();
    }
}

// Line errors are marked each time the driver counts more, with the counts
// since the port was opened (a device that returns starts from zero again),
// never while they stay the same; the counts taken as the device goes come
// before it is lost.
TEST_F(EngineTest, LineErrorsAreMarkedWhenTheDriverCountsMore)
{
    TCountingLayer layer;
    layer.SetCounts({5, 0, 0, 0, 0});  // counted before the port was opened
    m_engine =
        std::make_unique<TCaptureEngine>(TCaptureEngine::DEFAULT_QUEUE_BYTES, std::chrono::steady_clock::now(), &layer);
    SetPortRow(*m_engine, 0, COM3);
    m_engine->SetMarkEvents(true);
    ASSERT_TRUE(m_engine->Start());
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    ASSERT_TRUE(m_engine->OpenPort(0));
    const auto logHas = [&](const std::string& text) {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; });
    };

    layer.SetCounts({7, 0, 1, 0, 0});
    ASSERT_TRUE(logHas("line errors: 2 overrun 1 framing --")) << Log();
    // The same counts, looked at three more times, are no event.
    const uint64_t looks = layer.Looks();
    ASSERT_TRUE(WaitUntil([&] { return layer.Looks() >= looks + 3; }));
    layer.SetCounts({8, 0, 1, 0, 0});
    ASSERT_TRUE(logHas("line errors: 3 overrun 1 framing --")) << Log();
    layer.SetCounts({8, 0, 1, 0, 1});
    layer.SetGone(true);
    ASSERT_TRUE(logHas("-- lost --")) << Log();
    layer.SetCounts({});
    layer.SetGone(false);
    ASSERT_TRUE(logHas("-- back --")) << Log();
    layer.SetCounts({0, 0, 0, 1, 0});
    ASSERT_TRUE(logHas("line errors: 1 parity --")) << Log();
    ASSERT_TRUE(m_engine->Stop());
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM3 T -- capture started --"
                                     "\nCOM3 T -- line errors: 2 overrun 1 framing --"
                                     "\nCOM3 T -- line errors: 3 overrun 1 framing --"
                                     "\nCOM3 T -- line errors: 3 overrun 1 framing 1 break --"
                                     "\nCOM3 T -- lost --"
                                     "\nCOM3 T -- back --"
                                     "\nCOM3 T -- line errors: 1 parity --"
                                     "\nCOM3 T -- capture stopped --");
}

}  // namespace
