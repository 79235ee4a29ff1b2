// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line model that the record and stamp tests and the fidelity
// benchmark measure against: its wire times follow the character time, its
// writes are never early, an adapter delivers whole batches within its
// limits, every byte arrives on the slave as written, and a feed whose
// reader stopped reading still ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/CoreTestSupport.h"
#include "support/PtyPair.h"
#include "support/SerialLine.h"

namespace {

using namespace std::chrono_literals;

// What one read of the slave got, and when (monotonic).
struct TArrival
{
    size_t total = 0;  // bytes read so far, these included
    int64_t atNs = 0;
};

// Reads the slave until `size` bytes have come or nothing has come for
// `quiet`; `arrivals` gets each read.
std::vector<uint8_t> ReadSlave(const TPtyPair& pty, size_t size, std::vector<TArrival>* arrivals = nullptr,
                               std::chrono::milliseconds quiet = 5s)
{
    std::vector<uint8_t> got(size);
    size_t done = 0;
    while (done < size)
    {
        pollfd p{pty.Slave(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
            break;
        const ssize_t n = read(pty.Slave(), got.data() + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
        if (arrivals)
            arrivals->push_back({done, MonotonicNs()});
    }
    got.resize(done);
    return got;
}

// The writes cover every byte once, in order.
void ExpectWritesCoverAll(const TSerialLine& line)
{
    size_t at = 0;
    for (const TLineWrite& w : line.Writes())
    {
        ASSERT_EQ(w.from, at);
        ASSERT_GT(w.to, w.from);
        at = w.to;
    }
    EXPECT_EQ(at, line.Schedule().Bytes().size());
}

// ---------------------------------------------------------------------------
// The schedule's truth.

struct FrameCase
{
    const char* frame;  // its short form
    int64_t halfBits;   // a character on the line, in half bits, counted by hand
};

// Every frame a port may carry that changes the character's length, from the
// shortest to the longest.
const FrameCase FRAMES[] = {{"8N1", 20}, {"8E1", 22}, {"7E1", 20},   {"8N2", 22},
                            {"7O2", 22}, {"5N1", 14}, {"5N1.5", 15}, {"8M1.5", 23}};

TEST(LineSchedule, WireTimesFollowTheCharacterTimeAtEveryRateAndFrame)
{
    for (const FrameCase& f : FRAMES)
        for (const uint32_t rate : {600u, 9600u, 115200u, 921600u})
        {
            SCOPED_TRACE(std::string(f.frame) + " at " + std::to_string(rate));
            const std::optional<TLineFrame> frame = ParseFrame(f.frame);
            ASSERT_TRUE(frame);
            // Exact to the nanosecond times twice the rate, so a whole number
            // here.
            const auto characters = [&](int64_t n) { return n * f.halfBits * 1'000'000'000 / (2 * int64_t{rate}); };
            TLineSchedule s(rate, *frame);
            EXPECT_EQ(s.Frame(), *frame);
            EXPECT_EQ(s.CharacterNs(), characters(1));
            s.AddAfter(0ms, {1, 2, 3});
            s.AddAfter(5ms, {4, 5});
            ASSERT_TRUE(s.AddAt(1s, {6}));
            // A message may not start before the one before it has ended.
            EXPECT_FALSE(s.AddAt(1s, {7}));
            EXPECT_FALSE(s.AddAt(2s, {}));
            ASSERT_EQ(s.Messages().size(), 3u);
            EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

            // The first byte is there when its stop bit has ended, one
            // character after the first start bit; each next byte a character
            // later.
            EXPECT_EQ(s.WireNs(0), characters(1));
            EXPECT_EQ(s.WireNs(2), characters(3));
            // After the pause: the pause, then a whole character.
            EXPECT_EQ(s.WireNs(3), characters(3) + 5'000'000 + characters(1));
            EXPECT_EQ(s.WireNs(4) - s.Messages()[1].startNs, characters(2));
            EXPECT_EQ(s.WireNs(5), 1'000'000'000 + characters(1));
            EXPECT_EQ(s.EndNs(), s.WireNs(5));
            EXPECT_EQ(s.MessageOf(2), 0u);
            EXPECT_EQ(s.MessageOf(3), 1u);
            EXPECT_EQ(s.MessageOf(5), 2u);
            // A message placed right after another starts at its last stop bit.
            EXPECT_FALSE(s.AddAt(std::chrono::nanoseconds(s.EndNs() - 1), {8}));
            EXPECT_TRUE(s.AddAt(std::chrono::nanoseconds(s.EndNs()), {8}));
        }

    // Without a frame a schedule is 8N1.
    EXPECT_EQ(TLineSchedule(9600).CharacterNs(), 1'041'666);

    // A long message does not drift where a character is no whole number of
    // nanoseconds (86,805.55... at 115200 baud 8N1, 95,486.11... 8E1).
    TLineSchedule s(115200);
    s.AddAfter(0ms, std::vector<uint8_t>(100000, 0x55));
    EXPECT_EQ(s.WireNs(99999), 8'680'555'555);
    TLineSchedule even(115200, *ParseFrame("8E1"));
    even.AddAfter(0ms, std::vector<uint8_t>(100000, 0x55));
    EXPECT_EQ(even.WireNs(99999), 9'548'611'111);
}

TEST(LineTime, BothClocksAreTakenTogether)
{
    const auto steady =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const auto wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const TLineTime now = TLineTime::Now();
    // The engine's clocks are these two.
    EXPECT_GE(now.monotonicNs, steady);
    EXPECT_LT(now.monotonicNs - steady, 1'000'000'000);
    EXPECT_GE(now.realtimeNs, wall);
    EXPECT_LT(now.realtimeNs - wall, 1'000'000'000);

    TLineSchedule s(9600);
    s.AddAfter(3ms, {1, 2});
    TSerialLine line(s);
    EXPECT_EQ(line.WireRealtimeNs(1) - line.WireMonotonicNs(1), line.Origin().realtimeNs - line.Origin().monotonicNs);
}

// ---------------------------------------------------------------------------
// The feeder on real pseudo-terminals.

class SerialLineDirect : public ::testing::TestWithParam<const char*>
{};

TEST_P(SerialLineDirect, WritesEachByteNoEarlierThanItsWireTime)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    // 2400 baud: a byte every 4.2 ms (8N1) to 4.6 ms (8E1), far apart enough
    // to come one by one; a longer frame puts every wire time later.
    TLineSchedule s(2400, *ParseFrame(GetParam()));
    for (int m = 0; m < 3; ++m)
        s.AddAfter(20ms, FeedBytes(6, static_cast<unsigned>(m)));
    TSerialLine line(s);
    ASSERT_TRUE(line.StartThread(pty.Master(), TLineTime::In(20ms))) << line.Error();
    std::vector<TArrival> arrivals;
    const std::vector<uint8_t> got = ReadSlave(pty, s.Bytes().size(), &arrivals);
    ASSERT_TRUE(line.Wait(10s)) << line.Error();
    EXPECT_EQ(got, s.Bytes());
    ExpectWritesCoverAll(line);

    // No byte arrives before it is off the line, and each write goes out
    // once its first byte's wire time has passed, with every byte in it due.
    size_t read = 0;
    for (const TArrival& a : arrivals)
    {
        EXPECT_GE(a.atNs, line.WireMonotonicNs(a.total - 1)) << "byte " << a.total - 1 << " arrived early";
        read = a.total;
    }
    EXPECT_EQ(read, s.Bytes().size());
    std::vector<int64_t> lateness;
    size_t alone = 0;
    for (const TLineWrite& w : line.Writes())
    {
        EXPECT_EQ(w.dueNs, s.WireNs(w.from));
        EXPECT_GE(w.beganNs, s.WireNs(w.to - 1)) << "bytes " << w.from << " to " << w.to << " went early";
        EXPECT_GE(w.endedNs, w.beganNs);
        lateness.push_back(w.beganNs - w.dueNs);
        alone += w.to - w.from == 1 ? 1 : 0;
    }
    // A write holds more than one byte only when the feeder woke a whole
    // character late, which even a busy machine seldom makes it.
    std::sort(lateness.begin(), lateness.end());
    EXPECT_LT(lateness[lateness.size() / 2], s.CharacterNs()) << "the median write is a character late";
    EXPECT_GE(alone * 2, line.Writes().size());
    // The reads follow the line: the last byte comes at least the line time
    // of the whole feed after the origin.
    EXPECT_GE(arrivals.back().atNs - line.Origin().monotonicNs, s.EndNs());
}

INSTANTIATE_TEST_SUITE_P(Frames, SerialLineDirect, ::testing::Values("8N1", "8E1", "5N1"),
                         [](const auto& info) { return std::string(info.param); });

struct BatchCase
{
    const char* name;
    uint32_t rate;
    size_t batchBytes;
    std::chrono::microseconds latency;
    std::vector<size_t> messages;  // their sizes, 30 ms apart
    std::vector<size_t> batches;   // the sizes the adapter delivers
};

class SerialLineBatching : public ::testing::TestWithParam<BatchCase>
{};

TEST_P(SerialLineBatching, DeliversWholeBatchesWithinItsLimits)
{
    const BatchCase& c = GetParam();
    TLineSchedule s(c.rate);
    for (size_t i = 0; i < c.messages.size(); ++i)
        s.AddAfter(30ms, FeedBytes(c.messages[i], static_cast<unsigned>(i)));
    TSerialLine line(s, TLineAdapter::Batching(c.batchBytes, c.latency));

    // The plan: N bytes or the latency after the first held byte, whichever
    // comes first, and no byte delivered before it is off the line.
    const std::vector<TLineDelivery> plan = line.Plan();
    std::vector<size_t> sizes;
    std::set<size_t> boundaries{0};
    size_t from = 0;
    for (const TLineDelivery& d : plan)
    {
        sizes.push_back(d.end - from);
        EXPECT_LE(d.end - from, c.batchBytes);
        EXPECT_GE(d.dueNs, s.WireNs(d.end - 1));
        EXPECT_LE(d.dueNs, s.WireNs(from) + std::chrono::nanoseconds(c.latency).count());
        boundaries.insert(d.end);
        from = d.end;
    }
    EXPECT_EQ(sizes, c.batches);

    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    ASSERT_TRUE(line.StartChild(pty.Master(), TLineTime::In(20ms))) << line.Error();
    std::vector<TArrival> arrivals;
    const std::vector<uint8_t> got = ReadSlave(pty, s.Bytes().size(), &arrivals);
    ASSERT_TRUE(line.Wait(10s)) << line.Error();
    EXPECT_EQ(got, s.Bytes());
    ExpectWritesCoverAll(line);

    // Each write is whole batches (several only when the feeder woke late),
    // never before the first one was due; the reader never sees part of one.
    for (const TLineWrite& w : line.Writes())
    {
        EXPECT_TRUE(boundaries.count(w.from) && boundaries.count(w.to))
            << "a write of bytes " << w.from << " to " << w.to;
        EXPECT_GE(w.beganNs, w.dueNs);
    }
    for (const TArrival& a : arrivals)
        EXPECT_TRUE(boundaries.count(a.total)) << "a read ended inside a batch, after byte " << a.total;
}

INSTANTIATE_TEST_SUITE_P(Adapters, SerialLineBatching,
                         ::testing::Values(
                             // 1.04 ms a byte: the latency runs out after five.
                             BatchCase{"ByTime", 9600, 8, 5000us, {12, 3}, {5, 5, 2, 3}},
                             // 87 us a byte: 62 bytes fill a batch long before 16 ms; the rest of
                             // a message waits out the latency.
                             BatchCase{"ByCount", 115200, 62, 16000us, {150, 3}, {62, 62, 26, 3}},
                             // The same adapter with its latency lowered to 1 ms: 12 bytes a batch.
                             BatchCase{"LowLatency", 115200, 62, 1000us, {30}, {12, 12, 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeliveryCase
{
    const char* name;
    uint32_t rate;
    TLineAdapter adapter;
    bool child;
};

class SerialLineDelivery : public ::testing::TestWithParam<DeliveryCase>
{};

TEST_P(SerialLineDelivery, WhatTheMasterWroteArrivesOnTheSlaveByteForByte)
{
    const DeliveryCase& c = GetParam();
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    TLineSchedule s(c.rate);
    for (unsigned m = 0; m < 5; ++m)
        s.AddAfter(2ms, FeedBytes(1000 + 500 * m, m + 1));
    TSerialLine line(s, c.adapter);

    // A descriptor this process holds: a child feeder must not keep it open.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const bool started = c.child ? line.StartChild(pty.Master(), TLineTime::In(20ms))
                                 : line.StartThread(pty.Master(), TLineTime::In(20ms));
    close(pipeEnds[1]);
    ASSERT_TRUE(started) << line.Error();
    char none;
    EXPECT_EQ(read(pipeEnds[0], &none, 1), 0) << "the feeder holds the pipe's write end open";
    close(pipeEnds[0]);

    const std::vector<uint8_t> got = ReadSlave(pty, s.Bytes().size());
    ASSERT_TRUE(line.Wait(10s)) << line.Error();
    EXPECT_TRUE(line.Complete());
    ASSERT_EQ(got.size(), s.Bytes().size());
    EXPECT_EQ(got, s.Bytes());
    ExpectWritesCoverAll(line);
    for (size_t i : {size_t{0}, s.Bytes().size() / 2, s.Bytes().size() - 1})
    {
        const TLineWrite* w = line.WriteOf(i);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->from <= i && i < w->to);
    }
    EXPECT_EQ(line.WriteOf(s.Bytes().size()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Feeders, SerialLineDelivery,
                         ::testing::Values(DeliveryCase{"ThreadDirect115200", 115200, TLineAdapter::Direct(), false},
                                           DeliveryCase{"ChildDirect921600", 921600, TLineAdapter::Direct(), true},
                                           DeliveryCase{"ChildBatching921600", 921600, TLineAdapter::Batching(62, 1ms),
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

class SerialLineStop : public ::testing::TestWithParam<bool>
{};

TEST_P(SerialLineStop, AFeedWhoseReaderStoppedReadingEndsAtTheTimeOut)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    // Far more than the pseudo-terminal holds, and nobody reads.
    TLineSchedule s(921600);
    s.AddAfter(0ms, FeedBytes(400000, 9));
    TSerialLine line(s);
    ASSERT_TRUE(GetParam() ? line.StartChild(pty.Master(), TLineTime::Now())
                           : line.StartThread(pty.Master(), TLineTime::Now()))
        << line.Error();
    ASSERT_TRUE(pty.WaitForWaiting(1, 5s));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(line.Wait(300ms));
    // It ended: Wait returned, generously after its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_FALSE(line.Complete());
    EXPECT_EQ(line.Error(), "the feed did not end in time");
    EXPECT_EQ(line.Child(), 0);
    // What it wrote before is recorded, and fewer than all of it.
    ASSERT_FALSE(line.Writes().empty());
    EXPECT_LT(line.Writes().back().to, s.Bytes().size());
}

INSTANTIATE_TEST_SUITE_P(Feeders, SerialLineStop, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Child" : "Thread"); });

}  // namespace
