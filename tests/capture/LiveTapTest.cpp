// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's tap between the log writer and the view, without a window:
// records that do not fit are skipped and counted exactly, bytes that wrap
// round the ring's end come back whole, the writer and the GUI thread at
// once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/TLiveTap.h"

namespace {

using Clock = std::chrono::system_clock;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct TDrained
{
    std::string port;
    std::string bytes;
    Clock::time_point stamp;
};

std::vector<TDrained> DrainAll(TLiveTap& tap)
{
    std::vector<TDrained> out;
    tap.Drain([&](const TLiveTapRecord& r) {
        TDrained d;
        d.port = std::string(r.portName, r.portName + r.portNameLength);
        d.bytes.assign(reinterpret_cast<const char*>(r.first), r.firstLength);
        d.bytes.append(reinterpret_cast<const char*>(r.second), r.secondLength);
        d.stamp = r.stamp;
        out.push_back(d);
    });
    return out;
}

void Push(TLiveTap& tap, const char* port, const std::string& bytes, Clock::time_point stamp = Clock::now())
{
    const std::vector<uint8_t> data = Bytes(bytes);
    tap.Push(wxString(port), stamp, data.data(), data.size());
}

// A step of a tap scenario: push a record, or drain and expect these payloads.
struct TTapStep
{
    enum
    {
        PUSH,
        DRAIN
    } what;
    std::string bytes;                  // PUSH: the payload
    std::vector<std::string> expected;  // DRAIN: the payloads handed over
    uint64_t skipped = 0;               // DRAIN: records skipped since the last drain
};

TTapStep P(const std::string& bytes)
{
    return {TTapStep::PUSH, bytes, {}, 0};
}
TTapStep D(std::vector<std::string> expected, uint64_t skipped)
{
    return {TTapStep::DRAIN, "", expected, skipped};
}

TEST(LiveTap, RecordsThatDoNotFitAreSkippedAndCountedExactly)
{
    const struct
    {
        const char* what;
        size_t records;
        size_t bytes;
        std::vector<TTapStep> steps;
    } cases[] = {
        {"everything fits", 4, 64, {P("ab"), P("cd"), D({"ab", "cd"}, 0)}},
        {"out of record slots: the newer ones are skipped",
         2,
         64,
         {P("a"), P("b"), P("c"), P("d"), D({"a", "b"}, 2), P("e"), D({"e"}, 0)}},
        {"out of bytes", 8, 6, {P("abcd"), P("ef"), P("g"), D({"abcd", "ef"}, 1)}},
        {"a record larger than the whole ring", 8, 4, {P("abcde"), P("abcd"), D({"abcd"}, 1)}},
        {"room comes back after a drain",
         2,
         4,
         {P("ab"), P("cd"), P("x"), D({"ab", "cd"}, 1), P("ef"), P("gh"), D({"ef", "gh"}, 0)}},
        {"bytes wrap round the end of the ring",
         8,
         10,
         {P("0123456"), D({"0123456"}, 0), P("abcdef"), D({"abcdef"}, 0), P("ABCDEFGHIJ"), P("z"),
          D({"ABCDEFGHIJ"}, 1)}},
        {"slots wrap round too",
         3,
         100,
         {P("1"), P("2"), D({"1", "2"}, 0), P("3"), P("4"), P("5"), P("6"), D({"3", "4", "5"}, 1)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TLiveTap tap(c.records, c.bytes);
        tap.Start();
        int drain = 0;
        for (const TTapStep& step : c.steps)
        {
            if (step.what == TTapStep::PUSH)
            {
                Push(tap, "COM1", step.bytes);
                continue;
            }
            SCOPED_TRACE("drain " + std::to_string(++drain));
            std::vector<std::string> payloads;
            for (const TDrained& d : DrainAll(tap))
                payloads.push_back(d.bytes);
            EXPECT_EQ(payloads, step.expected);
            EXPECT_EQ(tap.TakeSkipped(), step.skipped);
        }
    }
}

TEST(LiveTap, KeepsThePortNameAndStampOfEachRecord)
{
    TLiveTap tap(8, 64);
    tap.Start();
    const Clock::time_point t1 = Clock::now();
    const Clock::time_point t2 = t1 + std::chrono::milliseconds(7);
    Push(tap, "COM3", "req", t1);
    Push(tap, "COM20", "answer", t2);
    // Longer names than the slot holds are cut, not spilled into the bytes.
    Push(tap, std::string(40, 'N').c_str(), "x", t2);
    const std::vector<TDrained> out = DrainAll(tap);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].port, "COM3");
    EXPECT_EQ(out[0].stamp, t1);
    EXPECT_EQ(out[1].port, "COM20");
    EXPECT_EQ(out[1].bytes, "answer");
    EXPECT_EQ(out[1].stamp, t2);
    EXPECT_EQ(out[2].port, std::string(TLiveTap::PORT_NAME_MAX, 'N'));
    EXPECT_EQ(out[2].bytes, "x");
}

TEST(LiveTap, WhileStoppedItTakesNothingAndCountsNothing)
{
    TLiveTap tap(2, 16);
    Push(tap, "COM1", "before start");
    EXPECT_FALSE(tap.IsStarted());
    EXPECT_EQ(DrainAll(tap).size(), 0u);

    tap.Start();
    Push(tap, "COM1", "kept");
    Push(tap, "COM1", "left");
    tap.Stop();
    Push(tap, "COM1", "after stop");
    EXPECT_EQ(tap.TakeSkipped(), 0u);

    // Starting again begins empty: what was not drained went with the stop.
    tap.Start();
    Push(tap, "COM2", "new");
    const std::vector<TDrained> out = DrainAll(tap);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, "new");
}

// A reader pushes numbered records as fast as it can while the GUI thread
// drains now and then: every record is either drained, whole and in order,
// or counted as skipped.
TEST(LiveTap, AReaderAndTheGuiThreadAtOnceLoseNoCount)
{
    constexpr uint32_t RECORDS = 200000;
    TLiveTap tap(64, 4096);
    tap.Start();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<uint8_t> data(200);
        for (uint32_t n = 0; n < RECORDS; ++n)
        {
            // Lengths from 4 to 199, each byte tied to the record's number.
            const size_t length = 4 + n % 196;
            std::memcpy(data.data(), &n, sizeof n);
            for (size_t i = sizeof n; i < length; ++i)
                data[i] = static_cast<uint8_t>(n + i);
            tap.Push(wxString("COM1"), Clock::now(), data.data(), length);
        }
        done = true;
    });

    uint64_t drained = 0;
    uint64_t skipped = 0;
    int64_t lastNumber = -1;
    bool intact = true;
    auto drain = [&] {
        drained += tap.Drain([&](const TLiveTapRecord& r) {
            std::vector<uint8_t> bytes(r.first, r.first + r.firstLength);
            bytes.insert(bytes.end(), r.second, r.second + r.secondLength);
            uint32_t n = 0;
            std::memcpy(&n, bytes.data(), sizeof n);
            intact = intact && static_cast<int64_t>(n) > lastNumber && bytes.size() == 4 + n % 196;
            for (size_t i = sizeof n; intact && i < bytes.size(); ++i)
                intact = bytes[i] == static_cast<uint8_t>(n + i);
            lastNumber = n;
        });
        skipped += tap.TakeSkipped();
    };
    while (!done)
    {
        drain();
        std::this_thread::yield();
    }
    reader.join();
    drain();

    EXPECT_TRUE(intact) << "a record came out of order or changed, after record " << lastNumber;
    EXPECT_EQ(drained + skipped, RECORDS) << drained << " drained, " << skipped << " skipped";
    EXPECT_GT(drained, 0u);
}

}  // namespace
