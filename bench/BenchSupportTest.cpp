// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces the benchmarks' figures rest on: the literal baseline record and
// the pseudo-terminal feeders. (The log read-back is tested with the
// test-support library.)
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <wx/datetime.h>
#include <wx/init.h>

#include "LiteralRecord.h"
#include "ProcessCpu.h"
#include "PtyFeed.h"
#include "support/PtyPair.h"
#include "support/ReferenceBreaks.h"
#include "support/TempDir.h"

namespace {
// Size and seed alone fix the data, so a feed can be made again later and compared with what
// arrived.
TEST(FeedDataTest, IsReproducibleAndTextSafeWhenAsked)
{
    EXPECT_EQ(MakeFeedData(1000, 7), MakeFeedData(1000, 7));
    EXPECT_NE(MakeFeedData(1000, 7), MakeFeedData(1000, 8));

    // At 100000 bytes, an even spread gives each of the 256 values about 390 places, and the fixed
    // seed makes the outcome the same on each run.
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
    // Declared before m_time because members are built in declaration order: the library is then
    // initialised before the time is computed.
    wxInitializer m_wx;
    // 10:15:30.042 local time.
    wxDateTime m_time{wxDateTime::Now().ResetTime() + wxTimeSpan(10, 15, 30, 42)};
};

TEST_F(LiteralRecordTest, WritesHexAndBinLikeTheLog)
{
    ASSERT_TRUE(m_wx.IsOk());
    const unsigned char info[] = {0x49, 0x4E, 0x46, 0x4F, 0x20};
    const unsigned char ok[] = {0x4F, 0x4B, 0x0D, 0x0A, 0x00, 0xE9};
    // Without a search set, the record is expected to hold no line breaks but its leading one and
    // those in the data.
    const TLiteralBreak off;

    const std::string hex = BuildLiteralRecord("COM3", m_time, info, sizeof info, true, off);
    EXPECT_EQ(hex, "\nCOM3 10:15:30.042: 49 4E 46 4F 20 ");

    // In text form CR and LF pass through, the 00 leaves no trace, and E9 becomes the two UTF-8
    // bytes C3 A9.
    const std::string bin = BuildLiteralRecord("COM4", m_time, ok, sizeof ok, false, off);
    EXPECT_EQ(bin, "\nCOM4 10:15:30.042: OK\r\n\xC3\xA9");
}

TEST_F(LiteralRecordTest, BreaksAfterEveryOccurrenceWithinEachPort)
{
    ASSERT_TRUE(m_wx.IsOk());
    // One search object serves all three records, because a partial match has to survive from one
    // record of a port to its next.
    TReferenceBreaks search({'a', 'b'});
    TLiteralBreak brk;
    brk.search = &search;

    // The second a starts the pattern again.
    const unsigned char first[] = {'a', 'a', 'b', 'a'};
    EXPECT_EQ(BuildLiteralRecord("COM1", m_time, first, sizeof first, false, brk), "\nCOM1 10:15:30.042: aab\na");

    // COM1's last a is not COM2's: this b completes nothing.
    const unsigned char second[] = {'b', 'c'};
    // COM1 still has its last a pending here. In the third record b completes it, so the break
    // falls after "62 " and before "63 ".
    EXPECT_EQ(BuildLiteralRecord("COM2", m_time, second, sizeof second, true, brk), "\nCOM2 10:15:30.042: 62 63 ");

    // With COM1's next record it does.
    EXPECT_EQ(BuildLiteralRecord("COM1", m_time, second, sizeof second, true, brk), "\nCOM1 10:15:30.042: 62 \n63 ");
}

// Reads from `fd` until `size` bytes came or nothing more arrives for 10 s.
std::vector<uint8_t> ReadAll(int fd, size_t size)
{
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(65536);
    while (got.size() < size)
    {
        pollfd p{fd, POLLIN, 0};
        // The 10 s start afresh with each poll, so they limit silence and not the whole read. A
        // time-out or an error returns what came so far, and the caller's comparison then fails.
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        // A read may bring fewer bytes than the buffer holds, so only the first n count. The last
        // one may also go past `size`, which callers see as a mismatch.
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    return got;
}

TEST(PtyFeedTest, UnpacedFeederDeliversEveryByteUnchanged)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    // All byte values, including the ones a cooked line would translate
    // (CR, LF, ^C, ^D) or echo.
    const std::vector<uint8_t> data = MakeFeedData(200000, 11);
    const pid_t feeder = StartFeeder(pty.Master(), data, 0);
    ASSERT_GT(feeder, 0);
    // Drained before waiting for the feeder: it blocks once the pseudo-terminal is full, so
    // waiting first would only run into the time-out.
    const std::vector<uint8_t> got = ReadAll(pty.Slave(), data.size());
    EXPECT_TRUE(WaitChild(feeder, std::chrono::seconds(30)));
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or changed";
}

TEST(PtyFeedTest, PacedFeederKeepsToItsRate)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    // 0.3 s worth at 20000 bytes/s. A paced feed can only be late, never early,
    // so only the lower bound is checked.
    const std::vector<uint8_t> data = MakeFeedData(6000, 5);
    // Taken before the feeder starts, so that none of its sending time is missed.
    const double start = MonotonicSeconds();
    const pid_t feeder = StartFeeder(pty.Master(), data, 20000.0);
    ASSERT_GT(feeder, 0);
    const std::vector<uint8_t> got = ReadAll(pty.Slave(), data.size());
    const double took = MonotonicSeconds() - start;
    EXPECT_TRUE(WaitChild(feeder, std::chrono::seconds(30)));
    EXPECT_TRUE(got == data);
    // 6000 bytes at 20000 bytes/s take 0.3 s; the bound leaves 0.05 s of slack, worth 1000 bytes.
    EXPECT_GE(took, 0.25);
}

TEST(PtyFeedTest, CatCopiesTheSlaveIntoAFile)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    const TTempDir dir("tamrisk-bench");
    ASSERT_TRUE(dir.IsValid()) << dir.Error();
    const std::string out = dir.File("copy");
    const std::vector<uint8_t> data = MakeFeedData(100000, 9);

    const pid_t cat = StartCat(pty.Slave(), out);
    ASSERT_GT(cat, 0);
    const pid_t feeder = StartFeeder(pty.Master(), data, 0);
    ASSERT_GT(feeder, 0);
    EXPECT_TRUE(WaitChild(feeder, std::chrono::seconds(30)));
    // The feeder's end only means that its bytes are in the pseudo-terminal; cat may still be
    // copying them, so the file's size decides.
    const double deadline = MonotonicSeconds() + 30;
    while (FileSize(out) < data.size() && MonotonicSeconds() < deadline)
        usleep(2000);
    StopChild(cat);

    EXPECT_EQ(FileSize(out), data.size());
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than expected, so that a file that is too long gives a longer vector and fails
    // the comparison.
    std::vector<uint8_t> copied(data.size() + 1);
    copied.resize(std::fread(copied.data(), 1, copied.size(), f));
    std::fclose(f);
    EXPECT_TRUE(copied == data);
}

// Spends processor time on the calling thread (or process, with `clock`)
// until `seconds` have been counted.
void Spin(clockid_t clock, double seconds)
{
    // These clocks count from the start of the thread or process, not from this call, so `seconds`
    // is a total that includes time already spent.
    for (;;)
    {
        timespec t{};
        clock_gettime(clock, &t);
        if (static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 >= seconds)
            return;
    }
}

TEST(ProcessCpuTest, TellsABusyThreadApart)
{
    // Taken before the two threads exist, so they have no earlier figure to subtract and must
    // still be listed.
    const std::vector<TThreadCpu> before = ThreadsCpuTimes();
    std::atomic<bool> stop{false};
    std::atomic<bool> spent{false};
    std::atomic<pid_t> busyTid{0};
    std::atomic<pid_t> idleTid{0};
    std::thread busy([&] {
        busyTid = static_cast<pid_t>(syscall(SYS_gettid));
        Spin(CLOCK_THREAD_CPUTIME_ID, 0.3);
        spent = true;
        // The thread stays alive, asleep, until it has been sampled: an ended thread leaves the
        // process's thread list.
        while (!stop)
            usleep(1000);
    });
    std::thread idle([&] {
        idleTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!stop)
            usleep(1000);
    });
    const double deadline = MonotonicSeconds() + 60;
    while ((!spent || idleTid == 0) && MonotonicSeconds() < deadline)
        usleep(1000);
    const std::vector<TThreadCpu> threads = ThreadsCpuSpent(before, ThreadsCpuTimes());
    // Both threads are joined before any ASSERT can return from the test, since destroying a
    // joinable std::thread terminates the program.
    stop = true;
    busy.join();
    idle.join();
    ASSERT_TRUE(spent);

    auto find = [&](pid_t tid) {
        return std::find_if(threads.begin(), threads.end(), [&](const TThreadCpu& t) { return t.tid == tid; });
    };
    const auto busyEntry = find(busyTid);
    const auto idleEntry = find(idleTid);
    ASSERT_NE(busyEntry, threads.end());
    ASSERT_NE(idleEntry, threads.end());
    // On Linux the main thread's id equals the process id.
    ASSERT_NE(find(getpid()), threads.end());
    EXPECT_FALSE(busyEntry->name.empty());
    // Counted in clock ticks of 10 ms.
    EXPECT_GE(busyEntry->times.Total(), 0.25);
    // The idle thread only wakes each millisecond to look at the flag, which should stay far below
    // the busy thread's 0.3 s.
    EXPECT_LT(idleEntry->times.Total(), 0.1);
    EXPECT_EQ(threads.front().tid, busyTid) << "busiest first";
}

TEST(ProcessCpuTest, StopChildReportsTheChildsProcessorTime)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // A forked child's processor clock starts at zero, so the 0.2 s are its own.
        Spin(CLOCK_PROCESS_CPUTIME_ID, 0.2);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        // Sleeping costs no processor time, so the total stays near 0.2 s until the parent stops
        // the child.
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies early ends the poll at once instead of
    // after 30 s.
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    // EXPECT and not ASSERT, so that a failure here still reaches StopChild and leaves no child
    // behind.
    EXPECT_EQ(poll(&wait, 1, 30000), 1);
    close(ready[0]);
    TCpuTimes used;
    StopChild(child, &used);
    // The lower bound allows for coarse counting; the upper one would catch a wrong unit, such as
    // 200 for milliseconds.
    EXPECT_GE(used.Total(), 0.15);
    EXPECT_LT(used.Total(), 30.0);
}
}  // namespace
