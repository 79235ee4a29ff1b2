// SPDX-License-Identifier: GPL-3.0-or-later
// Where the capture engine ends a record, fed as a serial line feeds it: each
// byte a character time after the one before (support/SerialLine.h), on both
// ports at once, at 600, 9600, 115200 and 921600 baud in 8N1, and at 9600
// and 115200 baud in 8E1 and 7E1, messages starting at scattered moments.
// The gap is 3.5 characters of the port's frame (start, data, parity and
// stop bits), and so is the line model's character time: a pseudo-terminal
// carries 8 data bits whatever frame it was opened with, but the engine's
// timing follows the frame asked for. A message is one record when it is shorter than 100 ms
// and than 4000 bytes and the pauses inside it are shorter than the gap; a
// pause of twice the gap ends a record; a longer message is cut 100 ms after
// a record's first byte or at 4000 bytes. Every byte is logged in order, and
// each record is stamped with its first byte's wire time (the log shows it to
// the millisecond). No display.
//
// A busy machine changes what is measured. A feeder that wakes late changes
// the line it feeds: a message it stalled in for a gap was really two, and a
// pause it shortened may have become too short. A reader that the machine
// holds up for longer than a pause lasts (waiting for a core, on a core that
// stands still, or for the kernel to hand it the bytes) finds the next bytes
// already there. A record that ends where the writes, as recorded, show such
// a stall, or a message joined, a record too long or a stamp late while the
// machine held the engine up that long (support/CoreWaits.h), is not held
// against the program; the test says how many messages it set aside, and
// fails when too many were to judge the program by.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture/EngineTestSupport.h"
#include "capture/TCommunication.h"
#include "serial/TPortConfig.h"
#include "serial/TSerialPort.h"
#include "support/CoreWaits.h"
#include "support/SerialLine.h"

namespace {

constexpr int64_t MS = 1'000'000;  // nanoseconds
constexpr int64_t DAY_MS = 24 * 60 * 60 * 1000;
// How late a stamp may be against its first byte's write: the reader waits for
// a core, which on a busy machine takes tens of milliseconds (as in
// CaptureEngineTest).
constexpr int64_t LAG_LIMIT_NS = 100 * MS;
// How far a cut may be from 100 ms of line time after the record's first
// byte: the reader's and the feeder's lateness, in time, plus two bytes.
constexpr int64_t CUT_SLACK_NS = 20 * MS;
// A reader sees a pause once the gap has passed after the look that found
// the last bytes, half a gap apart: it misses a pause only when held up for
// the pause less one and a half gaps. The machine's hold-ups are measured to
// within a look of a millisecond (support/CoreWaits.h).
constexpr int64_t HELD_TOLERANCE_NS = 1 * MS;
// Each message starts after a pause of twice the gap plus 2 ms, and every
// second one up to 100 ms later, so that the messages begin at every phase of
// whatever the readers do meanwhile.
constexpr int64_t PHASE_SPREAD_NS = 100 * MS;
// Each kind of message comes this many times per port.
constexpr int REPEATS = 2;

enum class TExpect
{
    OneRecord,  // shorter than 100 ms and than 4000 bytes
    CutByTime,  // longer than 100 ms: cut 100 ms after each record's first byte
    CutBySize,  // more than 4000 bytes, less than 100 ms a record: cut at 4000
};

const char* Describe(TExpect e)
{
    return e == TExpect::OneRecord ? "one record" : e == TExpect::CutByTime ? "cut by time" : "cut at 4000 bytes";
}

// A message of the test: line messages (fragments) that follow each other a
// pause just under the gap apart.
struct TTestMessage
{
    std::vector<size_t> fragments;
    TExpect expect = TExpect::OneRecord;
};

struct TRateCase
{
    const char* name;
    unsigned seed;  // of the messages' order, bytes and phases
    uint32_t rate;
    std::vector<TTestMessage> kinds;
    TLineFrame frame;  // 8N1 unless given
};

// A failure names the rate.
void PrintTo(const TRateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Where a message of the test lies in its line's bytes.
struct TPlaced
{
    TTestMessage kind;
    size_t from = 0;
    size_t to = 0;
    int64_t startNs = 0;  // its first start bit, after the origin
};

// The gap, and the pauses around it, in nanoseconds.
struct TPauses
{
    int64_t gap = 0;
    int64_t join = 0;   // the quiet the reader sees inside a joined message
    int64_t split = 0;  // the line's pause before a message
};

TPauses PausesAt(uint32_t rate, const TLineFrame& frame)
{
    TPauses p;
    p.gap = int64_t{ReadGapMs(rate, FrameHalfBits(frame))} * MS;
    p.join = p.gap - std::max<int64_t>(MS * 3 / 10, p.gap / 10);
    p.split = 2 * p.gap + 2 * MS;
    return p;
}

// One port's line: REPEATS of each kind in a shuffled order.
std::vector<TPlaced> BuildLine(const TRateCase& c, unsigned seed, TLineSchedule& schedule)
{
    const TPauses pauses = PausesAt(c.rate, c.frame);
    std::mt19937 random(seed);
    std::vector<TTestMessage> order;
    for (int r = 0; r < REPEATS; ++r)
        order.insert(order.end(), c.kinds.begin(), c.kinds.end());
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<int64_t> spread(0, PHASE_SPREAD_NS);
    std::vector<TPlaced> placed;
    unsigned fill = seed * 1000;
    for (size_t m = 0; m < order.size(); ++m)
    {
        TPlaced p;
        p.kind = order[m];
        p.from = schedule.Bytes().size();
        const int64_t pause = pauses.split + (m % 2 ? spread(random) : 0);
        for (size_t f = 0; f < p.kind.fragments.size(); ++f)
        {
            // The reader sees the pause plus a character between two bytes.
            const int64_t quiet = f == 0 ? pause : pauses.join - schedule.CharacterNs();
            schedule.AddAfter(std::chrono::nanoseconds(quiet), FeedBytes(p.kind.fragments[f], ++fill));
            if (f == 0)
                p.startNs = schedule.Messages().back().startNs;
        }
        p.to = schedule.Bytes().size();
        placed.push_back(p);
    }
    return placed;
}

// a - b in milliseconds of the day, across midnight too.
int64_t DayDiffMs(int64_t a, int64_t b)
{
    return ((a - b) % DAY_MS + DAY_MS + DAY_MS / 2) % DAY_MS - DAY_MS / 2;
}

class RecordRule : public EngineTest, public ::testing::WithParamInterface<TRateCase>
{
protected:
    // The most and the least quiet the reader could have seen between bytes
    // i and i + 1, from the writes as they happened.
    static int64_t MostQuiet(const TSerialLine& line, size_t i)
    {
        return line.WriteOf(i + 1)->endedNs - line.WriteOf(i)->beganNs;
    }
    static int64_t LeastQuiet(const TSerialLine& line, size_t i)
    {
        return line.WriteOf(i + 1)->beganNs - line.WriteOf(i)->endedNs;
    }

    // A record boundary that the line as really fed explains: the feeder
    // stalled for a gap before byte i, which really was a pause.
    static std::string StallBefore(const TSerialLine& line, size_t i, const TPauses& pauses)
    {
        if (i == 0 || line.WriteOf(i) == line.WriteOf(i - 1) || MostQuiet(line, i - 1) < pauses.gap)
            return {};
        return "the feeder stalled " + std::to_string(MostQuiet(line, i - 1) / 1000) + " us before byte " +
               std::to_string(i);
    }

    // Checks one port's records against its line; returns how many messages
    // were set aside because the machine did not keep to the line.
    size_t CheckPort(const std::string& port, const std::vector<TReadBackRecord>& all, const TSerialLine& line,
                     const std::vector<TPlaced>& placed, const TRateCase& c, const TCoreWaits& waits)
    {
        const TPauses pauses = PausesAt(c.rate, c.frame);
        const TLineSchedule& s = line.Schedule();
        // Where each of the port's records begins in the line's bytes.
        std::vector<size_t> starts;
        std::vector<const TReadBackRecord*> records;
        size_t at = 0;
        for (const TReadBackRecord& r : all)
        {
            if (r.port != port || r.isEvent)
                continue;
            starts.push_back(at);
            records.push_back(&r);
            at += r.bytes.size();
        }
        EXPECT_EQ(at, s.Bytes().size()) << port;
        const std::set<size_t> boundaries(starts.begin(), starts.end());

        // Stamps: never before the first byte came off the line (less the
        // millisecond the log cuts off), never long after it was written.
        for (size_t k = 0; k < records.size(); ++k)
        {
            const size_t first = starts[k];
            const int64_t wire = LocalMsOfDay(line.WireRealtimeNs(first));
            const TLineWrite* w = line.WriteOf(first);
            if (w == nullptr)
            {
                ADD_FAILURE() << port << " record " << k << " holds byte " << first << ", which was never written";
                continue;
            }
            const int64_t written = LocalMsOfDay(line.Origin().realtimeNs + w->endedNs);
            const int64_t stamp = records[k]->timeOfDayMs;
            EXPECT_GE(DayDiffMs(stamp, wire), -1)
                << port << " record " << k << " (byte " << first << ") is stamped before its first byte came";
            const int64_t lateNs = DayDiffMs(stamp, written) * MS;
            if (lateNs <= LAG_LIMIT_NS)
                continue;
            // Late, unless the machine held the engine up for about as long.
            const int64_t writtenMonotonic = line.Origin().monotonicNs + w->endedNs;
            const int64_t held = waits.LongestWaitBetween(writtenMonotonic, writtenMonotonic + lateNs);
            const std::string what = port + " record " + std::to_string(k) + " (byte " + std::to_string(first) +
                                     ") is stamped " + std::to_string(lateNs / MS) +
                                     " ms after its first byte was written";
            if (held >= lateNs - LAG_LIMIT_NS)
                std::printf("[   NOTE   ] not held against the program: %s; the machine held the engine up for %lld "
                            "ms meanwhile\n",
                            what.c_str(), static_cast<long long>(held / MS));
            else
                ADD_FAILURE() << what << "; the machine held the engine up for " << held / MS << " ms at most";
        }

        size_t setAside = 0;
        const int64_t limitNs = int64_t{RECORD_TIME_LIMIT_MS} * MS;
        for (size_t m = 0; m < placed.size(); ++m)
        {
            const TPlaced& p = placed[m];
            // The message's pieces: its start, every record that begins
            // inside it, its end. The first piece belongs to a record that
            // began before the message when the message was joined.
            const bool joined = !boundaries.count(p.from);
            const size_t joinedBytes = joined ? p.from - *std::prev(boundaries.lower_bound(p.from)) : 0;
            std::vector<size_t> pieces{p.from};
            for (auto b = boundaries.upper_bound(p.from); b != boundaries.end() && *b < p.to; ++b)
                pieces.push_back(*b);
            pieces.push_back(p.to);
            std::ostringstream what;
            what << port << " message " << m << " (" << p.to - p.from << " bytes in " << p.kind.fragments.size()
                 << " fragment(s), " << Describe(p.kind.expect) << ", starting " << p.startNs / 1000
                 << " us after the origin) became records of";
            for (size_t k = 0; k + 1 < pieces.size(); ++k)
                what << ' ' << pieces[k + 1] - pieces[k];

            // Each fault found, and what in the line as fed or in the machine
            // explains it (empty: nothing does, the program is at fault).
            std::vector<std::pair<std::string, std::string>> faults;
            if (joined)
            {
                const int64_t quiet = LeastQuiet(line, p.from - 1);
                const int64_t waited =
                    waits.LongestWaitBetween(line.Origin().monotonicNs + line.WriteOf(p.from - 1)->endedNs,
                                             line.Origin().monotonicNs + line.WriteOf(p.from)->beganNs);
                std::string why;
                if (quiet < pauses.split - MS)
                    why = "the feeder shortened the pause before it";
                else if (waited >= quiet - pauses.gap * 3 / 2 - HELD_TOLERANCE_NS)
                    why = "the machine kept the engine from running or from its bytes for " +
                          std::to_string(waited / 1000) + " us meanwhile";
                faults.push_back({"the first joined with the " + std::to_string(joinedBytes) +
                                      " bytes before it after a quiet of " + std::to_string(quiet / 1000) +
                                      " us, while the machine held the engine up for " + std::to_string(waited / 1000) +
                                      " us at most",
                                  why});
            }
            for (size_t k = 0; k + 1 < pieces.size(); ++k)
            {
                // The record's own first byte, before the message if joined.
                const size_t first = k == 0 ? p.from - joinedBytes : pieces[k];
                const size_t end = pieces[k + 1];
                const int64_t span = s.WireNs(end - 1) - s.WireNs(first);
                const int64_t slack = CUT_SLACK_NS + 2 * s.CharacterNs();
                const std::string piece = "record " + std::to_string(k) + " (" + std::to_string(end - first) +
                                          " bytes over " + std::to_string(span / 1000) + " us of the line)";
                // No record holds more than 100 ms of the line: a stalled
                // feeder only makes records hold less. A machine that held
                // up the record's first byte, so that the bytes after it came
                // all the closer to it, makes it hold more.
                if (span > limitNs + slack)
                {
                    const int64_t held =
                        waits.LongestWaitBetween(line.Origin().monotonicNs + line.WriteOf(first)->beganNs,
                                                 line.Origin().monotonicNs + line.WriteOf(end - 1)->endedNs);
                    faults.push_back({piece + " is too long", held >= span - limitNs - slack
                                                                  ? "the machine held the engine up for " +
                                                                        std::to_string(held / 1000) + " us meanwhile"
                                                                  : ""});
                }
                if (end == p.to)
                    continue;
                // A record may end inside a message at its limits only: 4000
                // bytes, or about 100 ms of the line after its first byte.
                const bool atLimit = end - first == READ_CHUNK || span >= limitNs - slack;
                if (!atLimit)
                    faults.push_back({piece + " ends inside the message", StallBefore(line, end, pauses)});
            }
            if (faults.empty())
                continue;
            const bool explained =
                std::all_of(faults.begin(), faults.end(), [](const auto& f) { return !f.second.empty(); });
            for (const auto& f : faults)
                what << "; " << f.first << (f.second.empty() ? "" : " (" + f.second + ")");
            if (explained)
            {
                ++setAside;
                std::printf("[   NOTE   ] set aside: %s\n", what.str().c_str());
            }
            else
                ADD_FAILURE() << what.str();
        }
        return setAside;
    }
};

TEST_P(RecordRule, MessagesAreRecordsCutOnlyAtTheLimits)
{
    const TRateCase& c = GetParam();
    TLineSchedule schedule3(c.rate, c.frame);
    TLineSchedule schedule4(c.rate, c.frame);
    const std::vector<TPlaced> placed3 = BuildLine(c, 3 + c.seed * 10, schedule3);
    const std::vector<TPlaced> placed4 = BuildLine(c, 4 + c.seed * 10, schedule4);
    TSerialLine line3(schedule3);
    TSerialLine line4(schedule4);

    // The feeders stand for the line, which waits for no processor.
    line3.RaisePriority(true);
    line4.RaisePriority(true);
    const std::set<pid_t> before = ThreadIds();
    Start(0, true, true, false);
    // Both ports at the case's rate and frame, which the pseudo-terminals
    // accept although they keep 8N1.
    for (unsigned port = 0; port < 2; ++port)
    {
        TPortConfig config = m_engine->Port(port);
        config.baudRate = c.rate;
        config.frame = c.frame;
        m_engine->SetPort(port, config);
    }
    ASSERT_TRUE(m_engine->OpenPorts());
    std::set<pid_t> engineThreads;
    for (const pid_t t : ThreadIds())
        if (!before.count(t))
            engineThreads.insert(t);
    ASSERT_FALSE(engineThreads.empty());
    TCoreWaits waits(engineThreads);
    const TLineTime origin = TLineTime::In(std::chrono::milliseconds(50));
    ASSERT_TRUE(line3.StartThread(m_com3.Master(), origin)) << line3.Error();
    ASSERT_TRUE(line4.StartThread(m_com4.Master(), origin)) << line4.Error();
    const auto lineTime = std::chrono::nanoseconds(std::max(schedule3.EndNs(), schedule4.EndNs()));
    ASSERT_TRUE(line3.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(lineTime) + 30s)) << line3.Error();
    ASSERT_TRUE(line4.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(lineTime) + 30s)) << line4.Error();
    waits.Stop();
    const uint64_t total = schedule3.Bytes().size() + schedule4.Bytes().size();
    ASSERT_TRUE(WaitForSaved(total)) << "saved " << m_engine->SavedBytes() << " of " << total;

    // Every byte, in order, in its port's records.
    const std::string log = Log();
    const TVerifyResult verified =
        VerifyLogText(log, true, {{"COM3", &schedule3.Bytes()}, {"COM4", &schedule4.Bytes()}});
    ASSERT_TRUE(verified.ok) << verified.error;

    std::vector<TReadBackRecord> records;
    std::string error;
    ASSERT_TRUE(ReadLog(log, TLogForm::Hex, records, error)) << error;
    // The two ports' records in the order of their stamps.
    for (size_t k = 1; k < records.size(); ++k)
        EXPECT_GE(DayDiffMs(records[k].timeOfDayMs, records[k - 1].timeOfDayMs), 0) << "record " << k;

    const size_t aside =
        CheckPort("COM3", records, line3, placed3, c, waits) + CheckPort("COM4", records, line4, placed4, c, waits);
    const size_t messages = placed3.size() + placed4.size();
    std::printf("[   NOTE   ] %u baud %s: %zu records of %zu messages; %zu set aside for the machine's lateness\n",
                c.rate, FrameText(c.frame).c_str(), records.size(), messages, aside);
    // Enough left to judge the program by.
    EXPECT_LE(aside * 4, messages) << "the machine kept to the line for too few messages to judge the program by";
}

// The kinds of message per rate. A character takes 16.7 ms at 600 baud, 1.04
// ms at 9600, 87 us at 115200 and 10.9 us at 921600; 100 ms of the line are 6,
// 96, 1152 and 9216 characters. Joined fragments are a quiet just under the
// gap apart (59, 4, 1 and 1 ms).
INSTANTIATE_TEST_SUITE_P(Rates, RecordRule,
                         ::testing::Values(TRateCase{"Baud600",
                                                     0,
                                                     600,
                                                     {{{1}},
                                                      {{3}},
                                                      {{5}},  // 83 ms
                                                      {{2, 2}},
                                                      {{15}, TExpect::CutByTime}},
                                                     TLineFrame{}},
                                           TRateCase{"Baud9600",
                                                     4,
                                                     9600,
                                                     {{{1}},
                                                      {{8}},  // a Modbus request
                                                      {{40}},
                                                      {{94}},  // 98 ms
                                                      {{20, 20}},
                                                      {{8, 8, 8}},
                                                      {{250}, TExpect::CutByTime}},
                                                     TLineFrame{}},
                                           TRateCase{"Baud115200",
                                                     9,
                                                     115200,
                                                     {{{8}},
                                                      {{256}},
                                                      {{1100}},  // 95 ms
                                                      {{100, 100}},
                                                      {{3000}, TExpect::CutByTime}},
                                                     TLineFrame{}},
                                           TRateCase{"Baud921600",
                                                     14,
                                                     921600,
                                                     {{{8}},
                                                      {{1000}},
                                                      {{3999}},
                                                      {{4000}},
                                                      {{500, 500}},
                                                      {{4001}, TExpect::CutBySize},
                                                      {{9000}, TExpect::CutBySize}},
                                                     TLineFrame{}},
                                           // 8E1: 11 bits a character, 1.15 ms at 9600 (87 characters
                                           // in 100 ms, a gap of 5 ms) and 95 us at 115200 (1047).
                                           TRateCase{"Baud9600_8E1",
                                                     20,
                                                     9600,
                                                     {{{1}},
                                                      {{8}},
                                                      {{40}},
                                                      {{85}},  // 97 ms
                                                      {{20, 20}},
                                                      {{8, 8, 8}},
                                                      {{250}, TExpect::CutByTime}},
                                                     {8, LINE_PARITY_EVEN, STOP_BITS_ONE}},
                                           TRateCase{"Baud115200_8E1",
                                                     21,
                                                     115200,
                                                     {{{8}},
                                                      {{256}},
                                                      {{1000}},  // 95 ms
                                                      {{100, 100}},
                                                      {{3000}, TExpect::CutByTime}},
                                                     {8, LINE_PARITY_EVEN, STOP_BITS_ONE}},
                                           // 7E1: 10 bits, as long as 8N1's, from 7 data bits and parity.
                                           TRateCase{"Baud9600_7E1",
                                                     22,
                                                     9600,
                                                     {{{1}},
                                                      {{8}},
                                                      {{94}},  // 98 ms
                                                      {{20, 20}},
                                                      {{250}, TExpect::CutByTime}},
                                                     {7, LINE_PARITY_EVEN, STOP_BITS_ONE}},
                                           TRateCase{"Baud115200_7E1",
                                                     23,
                                                     115200,
                                                     {{{8}},
                                                      {{1100}},  // 95 ms
                                                      {{100, 100}},
                                                      {{3000}, TExpect::CutByTime}},
                                                     {7, LINE_PARITY_EVEN, STOP_BITS_ONE}}),
                         [](const ::testing::TestParamInfo<TRateCase>& info) { return std::string(info.param.name); });

}  // namespace
