// SPDX-License-Identifier: GPL-3.0-or-later
// How faithfully the capture engine records a conversation as a serial line
// carries it: the line model of the test-support library (support/
// SerialLine.h) feeds two pseudo-terminals from child processes, a byte per
// character time, directly or through an adapter that batches, and the
// engine (two readers and the log writer, in this process, no window)
// captures them into a real log file. Reports
//   - boundaries: messages shorter than 100 ms and than 4000 bytes at random
//     phases, on both ports at once: how many were split into several
//     records, and how many joined with the one before; the same in 8E1 (11
//     bits a character, so a longer gap) at 9600 and 115200 baud, and on
//     eight ports fed at once at 115200 baud 8E1. A pseudo-terminal keeps 8
//     data bits and no parity, but opens with any frame asked, and the
//     engine's timing (its gap) follows the frame asked for, as the line
//     model's character time does;
//   - stamps: each message's record stamp against its first byte's wire
//     time, to the microsecond (the engine's own stamp, as the live view's
//     tap hands it over; the log shows it cut to the millisecond, which is
//     checked against it), on a direct line and through adapters that batch
//     62 bytes or 1 ms and 62 bytes or 16 ms;
//   - turnaround: a request on port 1 and its answer on port 2 a gap and a
//     millisecond after it: answers logged before their request;
//   - processor: a continuous stream into both ports at 115200 and 921600
//     baud, bytes as the line delivers them, the engine's processor time
//     against `cat` of the same two ports fed the same way in the same run,
//     and every byte checked in the log.
// Every log is read back and compared byte for byte with what was fed. The
// feeders run in child processes, so this process's processor time is the
// program's alone; the line model also records each of its writes, so that a
// split where the feeder itself stalled for a gap on a busy machine is told
// apart from the program's own, and the machine's hold-ups of the engine
// (support/CoreWaits.h: its threads waiting for a core, a core standing
// still, a terminal's bytes delivered late) are shown beside the misses they
// may explain. No display.
//
// Usage: tamrisk_fidelity_bench [--messages N] [--seconds S] [--rate BAUD]
//   --messages  messages (and request-answer pairs) per port and rate, 40
//   --seconds   length of each processor-time feed, 10
//   --rate      one rate only, for every measurement (the frames and ports
//               at that rate only)
// Exit status: 0 every goal met, 2 a goal missed, 1 a measurement failed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "ProcessCpu.h"
#include "PtyFeed.h"
#include "capture/TCaptureEngine.h"
#include "capture/TCommunication.h"
#include "serial/TPortConfig.h"
#include "serial/TSerialPort.h"
#include "support/CoreWaits.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/SerialLine.h"

namespace {
constexpr int64_t MS = 1'000'000;  // nanoseconds

// Goals the figures are held against.
constexpr int64_t GOAL_STAMP_DIRECT_NS = 1 * MS;   // p99 over one character time, direct line
constexpr int64_t GOAL_STAMP_BATCHED_NS = 3 * MS;  // the same through a 62-byte/1 ms adapter
constexpr double GOAL_CPU_RATIO = 1.0;             // of `cat`'s processor time

// The longest message that still stays clear of the 100 ms limit.
constexpr int64_t MESSAGE_LINE_TIME_NS = 95 * MS;

const uint32_t ALL_RATES[] = {600, 9600, 115200, 921600};
const uint32_t CPU_RATES[] = {115200, 921600};

constexpr TLineFrame FRAME_8N1{};
constexpr TLineFrame FRAME_8E1{8, LINE_PARITY_EVEN, STOP_BITS_ONE};

// Boundaries on a direct line in other frames and with more ports than the
// window's two.
struct TFrameCase
{
    uint32_t rate;
    TLineFrame frame;
    unsigned ports;
};
const TFrameCase FRAME_CASES[] = {{9600, FRAME_8E1, 2}, {115200, FRAME_8E1, 2}, {115200, FRAME_8E1, MAX_CAPTURE_PORTS}};

struct TOptions
{
    int messages = 40;
    double seconds = 10.0;
    uint32_t rate = 0;  // 0: every rate
};

bool ParseOptions(int argc, char** argv, TOptions& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        char* end = nullptr;
        const double value = std::strtod(argv[++i], &end);
        if (end == argv[i] || *end != '\0' || !(value > 0))
            return false;
        if (arg == "--messages")
            options.messages = std::max(1, static_cast<int>(value));
        else if (arg == "--seconds")
            options.seconds = value;
        else if (arg == "--rate")
            options.rate = static_cast<uint32_t>(value);
        else
            return false;
    }
    return true;
}

struct TStats
{
    size_t count = 0;
    double min = 0;  // milliseconds
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Median, 99th percentile (interpolated between ranks) and maximum of
// durations in nanoseconds, as milliseconds.
TStats StatsOf(std::vector<int64_t> ns)
{
    TStats s;
    s.count = ns.size();
    if (ns.empty())
        return s;
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) {
        const double pos = q * static_cast<double>(ns.size() - 1);
        const size_t lo = static_cast<size_t>(pos);
        const size_t hi = std::min(lo + 1, ns.size() - 1);
        const double frac = pos - static_cast<double>(lo);
        return (static_cast<double>(ns[lo]) * (1 - frac) + static_cast<double>(ns[hi]) * frac) / 1e6;
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.min = static_cast<double>(ns.front()) / 1e6;
    s.max = static_cast<double>(ns.back()) / 1e6;
    return s;
}

std::string Describe(const TStats& s)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "median %.3f ms, 99th percentile %.3f ms, max %.3f ms (%zu)", s.median, s.p99, s.max,
                  s.count);
    return buf;
}

std::string DescribeAdapter(const TLineAdapter& a)
{
    if (!a.Batches())
        return "direct line";
    char buf[80];
    std::snprintf(buf, sizeof buf, "adapter %zu bytes/%g ms", a.batchBytes,
                  static_cast<double>(a.latency.count()) / 1e6);
    return buf;
}

// The port (0 for COM1, ..) whose records carry `name`.
template <typename TText>
unsigned PortOfName(const TText& name)
{
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i)
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    return n > 0 ? n - 1 : 0;
}

// A record as the engine handed it to the live view's tap: its port (0 for
// COM1, ..), its stamp to the nanosecond and its bytes.
struct TTapRecord
{
    unsigned port = 0;
    int64_t stampNs = 0;
    size_t size = 0;
};

// The engine on pseudo-terminals (COM1, COM2, .. in order) at one rate and
// frame, writing a HEX log.
class TEngineRun
{
public:
    TEngineRun(const std::vector<const TPtyPair*>& ptys, uint32_t rate, const TLineFrame& frame, const std::string& log,
               bool tap)
        : m_log(log)
    {
        if (!IsValidBaudRate(rate))
        {
            m_error = "no port takes " + std::to_string(rate) + " baud";
            return;
        }
        if (!m_engine.SetPortCount(static_cast<unsigned>(ptys.size())))
        {
            m_error = "the engine takes no " + std::to_string(ptys.size()) + " ports";
            return;
        }
        for (size_t i = 0; i < ptys.size(); ++i)
        {
            TPortConfig config;
            config.name = "COM" + std::to_string(i + 1);
            config.path = ptys[i]->SlavePath();
            config.baudRate = rate;
            config.frame = frame;
            m_engine.SetPort(static_cast<unsigned>(i), config);
        }
        m_engine.SetHexMode(true);
        if (!m_engine.Start())
        {
            m_error = "the engine did not start";
            return;
        }
        m_started = true;
        if (tap)
            m_engine.LiveTap().Start();
        if (!m_engine.OpenLogFile(log))
            m_error = "cannot open the log " + log;
        else if (!m_engine.OpenPorts())
            m_error = "cannot open the ports";
    }

    ~TEngineRun() { Stop(); }

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    TCaptureEngine& Engine() { return m_engine; }

    // Waits until `bytes` received bytes are in the log; false after `timeout`
    // seconds, or 20 s without progress.
    bool WaitForSaved(uint64_t bytes, double timeout)
    {
        const double start = MonotonicSeconds();
        uint64_t seen = 0;
        double progress = start;
        for (;;)
        {
            const uint64_t saved = m_engine.SavedBytes();
            const double now = MonotonicSeconds();
            if (saved >= bytes)
                return true;
            if (saved != seen)
            {
                seen = saved;
                progress = now;
            }
            if (now - start > timeout || now - progress > 20)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Takes what the tap holds; false when it had to skip a record.
    bool Drain(std::vector<TTapRecord>& records)
    {
        m_engine.LiveTap().Drain([&](const TLiveTapRecord& r) {
            const std::wstring name(r.portName, r.portNameLength);
            TTapRecord t;
            t.port = PortOfName(name);
            t.stampNs = std::chrono::duration_cast<std::chrono::nanoseconds>(r.stamp.time_since_epoch()).count();
            t.size = r.firstLength + r.secondLength;
            records.push_back(t);
        });
        return m_engine.LiveTap().TakeSkipped() == 0;
    }

    // Stops the engine: everything it holds is in the log afterwards.
    void Stop()
    {
        if (!m_started)
            return;
        m_started = false;
        m_engine.ClosePorts();
        if (m_engine.LiveTap().IsStarted())
            m_engine.LiveTap().Stop();
        m_engine.Stop();
    }

private:
    std::string m_log;
    TCaptureEngine m_engine;
    bool m_started = false;
    std::string m_error;
};

// The most and the least quiet the reader could have seen between bytes i and
// i + 1, from the feeder's writes as they happened.
int64_t MostQuiet(const TSerialLine& line, size_t i)
{
    return line.WriteOf(i + 1)->endedNs - line.WriteOf(i)->beganNs;
}
int64_t LeastQuiet(const TSerialLine& line, size_t i)
{
    return line.WriteOf(i + 1)->beganNs - line.WriteOf(i)->endedNs;
}

// A schedule of `count` messages shorter than 100 ms and than 4000 bytes, of
// lengths spread evenly on a log scale, each after a random pause.
TLineSchedule RandomMessages(uint32_t rate, const TLineFrame& frame, int count, uint32_t seed)
{
    TLineSchedule s(rate, frame);
    std::mt19937 random(seed);
    const size_t longest = std::max<size_t>(
        1, std::min<size_t>(READ_CHUNK - 1, static_cast<size_t>(MESSAGE_LINE_TIME_NS / s.CharacterNs())));
    std::uniform_real_distribution<double> logSize(0, std::log(static_cast<double>(longest) + 1));
    // Long pauses at low rates, where a message is long; every pause far
    // over the gap, and the phases against whatever the readers do spread.
    const bool slow = rate <= 9600;
    std::uniform_int_distribution<int64_t> pause(slow ? 150 * MS : 20 * MS, slow ? 350 * MS : 120 * MS);
    for (int m = 0; m < count; ++m)
    {
        const size_t size = std::clamp<size_t>(static_cast<size_t>(std::exp(logSize(random))), 1, longest);
        s.AddAfter(std::chrono::nanoseconds(pause(random)), MakeFeedData(size, seed * 7919 + static_cast<uint32_t>(m)));
    }
    return s;
}

// The log as written matches the tap's records: the same records, ports and
// sizes, each stamped with the tap's stamp cut to the millisecond. So the
// microsecond figures are those of the records in the log.
bool LogMatchesTap(const std::string& logPath, const std::vector<TTapRecord>& tap, std::string& error)
{
    std::vector<TReadBackRecord> records;
    if (!ReadLog(ReadWholeFile(logPath), TLogForm::Hex, records, error))
        return false;
    if (records.size() != tap.size())
    {
        error = "the log has " + std::to_string(records.size()) + " records, the tap " + std::to_string(tap.size());
        return false;
    }
    for (size_t k = 0; k < records.size(); ++k)
    {
        const unsigned port = PortOfName(records[k].port);
        if (port != tap[k].port || records[k].bytes.size() != tap[k].size ||
            records[k].timeOfDayMs != LocalMsOfDay(tap[k].stampNs))
        {
            error = "record " + std::to_string(k) + " differs between the log and the tap";
            return false;
        }
    }
    return true;
}

// Runs the lines (one a port, in order) into a new engine and collects the
// tap's records; checks every byte in the log. `waits` gets how long the
// engine's threads waited for a core during the feed. False, with `error`,
// when the run failed.
bool CaptureLines(uint32_t rate, const TLineFrame& frame, const std::vector<TSerialLine*>& lines,
                  const std::string& dir, std::vector<TTapRecord>& records, std::unique_ptr<TCoreWaits>& waits,
                  std::string& error)
{
    std::vector<std::unique_ptr<TPtyPair>> ptys;
    std::vector<const TPtyPair*> devices;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        ptys.push_back(std::make_unique<TPtyPair>());
        if (!ptys.back()->IsOpen())
        {
            error = ptys.back()->Error();
            return false;
        }
        devices.push_back(ptys.back().get());
    }
    const std::string log = dir + "/fidelity.log";
    const std::set<pid_t> before = ThreadIds();
    TEngineRun run(devices, rate, frame, log, true);
    if (!run.Ok())
    {
        error = run.Error();
        return false;
    }
    std::set<pid_t> engineThreads;
    for (const pid_t t : ThreadIds())
        if (!before.count(t))
            engineThreads.insert(t);
    waits = std::make_unique<TCoreWaits>(engineThreads);
    const TLineTime origin = TLineTime::In(std::chrono::milliseconds(100));
    int64_t lineTime = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        lines[i]->RaisePriority(true);
        if (!lines[i]->StartChild(ptys[i]->Master(), origin))
        {
            error = lines[i]->Error();
            return false;
        }
        lineTime = std::max(lineTime, lines[i]->Schedule().EndNs());
        total += lines[i]->Schedule().Bytes().size();
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(lineTime)) +
                      std::chrono::seconds(30);
    for (TSerialLine* line : lines)
        if (!line->Wait(wait))
        {
            error = "feeder: " + line->Error();
            return false;
        }
    waits->Stop();
    if (!run.WaitForSaved(total, 60))
    {
        error =
            "the log holds " + std::to_string(run.Engine().SavedBytes()) + " of " + std::to_string(total) + " bytes";
        return false;
    }
    // The tap gets each record just after the log has it.
    uint64_t tapped = 0;
    const double drainStart = MonotonicSeconds();
    while (tapped < total && MonotonicSeconds() - drainStart < 10)
    {
        const size_t before = records.size();
        if (!run.Drain(records))
        {
            error = "the live view's tap skipped records";
            return false;
        }
        for (size_t k = before; k < records.size(); ++k)
            tapped += records[k].size;
        if (tapped < total)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.Stop();
    if (tapped != total)
    {
        error = "the live view's tap holds " + std::to_string(tapped) + " of " + std::to_string(total) + " bytes";
        return false;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < lines.size(); ++i)
        names.push_back("COM" + std::to_string(i + 1));
    std::vector<TPortFeed> feeds;
    for (size_t i = 0; i < lines.size(); ++i)
        feeds.push_back({names[i], &lines[i]->Schedule().Bytes()});
    const TVerifyResult verified = VerifyLogFile(log, true, feeds);
    if (!verified.ok)
    {
        error = "log: " + verified.error;
        return false;
    }
    if (!LogMatchesTap(log, records, error))
        return false;
    unlink(log.c_str());
    return true;
}

// Where each record of `port` begins in its line's bytes, and which record
// (index into `records`) that is.
std::vector<std::pair<size_t, size_t>> RecordStarts(const std::vector<TTapRecord>& records, unsigned port)
{
    std::vector<std::pair<size_t, size_t>> starts;
    size_t at = 0;
    for (size_t k = 0; k < records.size(); ++k)
    {
        if (records[k].port != port)
            continue;
        starts.push_back({at, k});
        at += records[k].size;
    }
    return starts;
}

// The record (index into `records`) that holds byte `i` of the port's line.
size_t RecordOf(const std::vector<std::pair<size_t, size_t>>& starts, size_t i)
{
    const auto after = std::upper_bound(starts.begin(), starts.end(), std::make_pair(i, ~size_t{0}));
    return std::prev(after)->second;
}

// What the boundary and stamp measurement found on one line variant.
struct TBoundaryFigures
{
    uint32_t rate = 0;
    TLineFrame frame;
    unsigned ports = 2;
    TLineAdapter adapter;
    size_t messages = 0;
    size_t split = 0;                 // into several records
    size_t joined = 0;                // with the bytes before
    size_t splitByLine = 0;           // of those split: every cut where the writes left a gap of quiet
    size_t joinedByLine = 0;          // of those joined: the feeder shortened the pause to under two gaps
    size_t joinedWhileHeld = 0;       // of the others: the machine held the engine up for about the pause
    std::vector<int64_t> lag;         // stamp - first byte's wire time
    std::vector<int64_t> held;        // the first byte's delivery as planned - its wire time (the adapter's hold)
    std::vector<int64_t> feederLate;  // the first byte's write - its delivery as planned
    bool raised = true;               // the feeders ran at a raised priority
    std::vector<int64_t> overWrite;   // stamp - the first byte's write
    size_t lateStamps = 0;            // stamped more than 1 ms after the first byte's write
    size_t lateWhileHeld = 0;         // of those: the machine held the engine up for about as long
    bool ok = false;
    std::string error;

    size_t ProgramFaults() const { return split - splitByLine + joined - joinedByLine; }
};

TBoundaryFigures MeasureBoundaries(uint32_t rate, const TLineFrame& frame, unsigned ports, TLineAdapter adapter,
                                   int messages, const std::string& dir)
{
    TBoundaryFigures f;
    f.rate = rate;
    f.frame = frame;
    f.ports = ports;
    f.adapter = adapter;
    std::vector<std::unique_ptr<TSerialLine>> owned;
    std::vector<TSerialLine*> lines;
    for (unsigned port = 0; port < ports; ++port)
    {
        owned.push_back(std::make_unique<TSerialLine>(RandomMessages(rate, frame, messages, rate + 1 + port), adapter));
        lines.push_back(owned.back().get());
    }
    std::vector<TTapRecord> records;
    std::unique_ptr<TCoreWaits> waits;
    if (!CaptureLines(rate, frame, lines, dir, records, waits, f.error))
        return f;
    f.raised = std::all_of(lines.begin(), lines.end(), [](const TSerialLine* l) { return l->PriorityRaised(); });
    const int64_t gap = int64_t{ReadGapMs(rate, FrameHalfBits(frame))} * MS;
    for (unsigned port = 0; port < ports; ++port)
    {
        const TSerialLine& line = *lines[port];
        const auto starts = RecordStarts(records, port);
        std::set<size_t> boundaries;
        for (const auto& s : starts)
            boundaries.insert(s.first);
        for (const TLineMessage& m : line.Schedule().Messages())
        {
            ++f.messages;
            const size_t from = m.first;
            const size_t to = m.first + m.size;
            if (!boundaries.count(from))
            {
                ++f.joined;
                if (from > 0 && LeastQuiet(line, from - 1) < 2 * gap + MS)
                {
                    ++f.joinedByLine;
                }
                else if (from > 0)
                {
                    const int64_t pauseFrom = line.Origin().monotonicNs + line.WriteOf(from - 1)->endedNs;
                    const int64_t pauseTo = line.Origin().monotonicNs + line.WriteOf(from)->beganNs;
                    // A reader sees a pause a gap after the look that found the
                    // last bytes, half a gap apart.
                    if (waits->LongestWaitBetween(pauseFrom, pauseTo) >= pauseTo - pauseFrom - gap * 3 / 2 - MS)
                        ++f.joinedWhileHeld;
                }
                continue;
            }
            bool split = false;
            bool byLine = true;
            for (auto b = boundaries.upper_bound(from); b != boundaries.end() && *b < to; ++b)
            {
                split = true;
                byLine = byLine && line.WriteOf(*b) != line.WriteOf(*b - 1) && MostQuiet(line, *b - 1) >= gap;
            }
            if (split)
            {
                ++f.split;
                f.splitByLine += byLine ? 1 : 0;
            }
            const TTapRecord& r = records[RecordOf(starts, from)];
            const TLineWrite* w = line.WriteOf(from);
            f.lag.push_back(r.stampNs - line.WireRealtimeNs(from));
            f.held.push_back(w->dueNs - line.Schedule().WireNs(from));
            f.feederLate.push_back(w->beganNs - w->dueNs);
            const int64_t overWrite = r.stampNs - (line.Origin().realtimeNs + w->beganNs);
            f.overWrite.push_back(overWrite);
            if (overWrite > MS)
            {
                ++f.lateStamps;
                const int64_t written = line.Origin().monotonicNs + w->beganNs;
                if (waits->LongestWaitBetween(written, written + overWrite) >= overWrite - MS)
                    ++f.lateWhileHeld;
            }
        }
    }
    f.ok = true;
    return f;
}

// Request on port 1, answer on port 2.
struct TTurnaroundFigures
{
    uint32_t rate = 0;
    size_t pairs = 0;
    size_t answerFirst = 0;               // answers logged before their request
    size_t answerFirstByLine = 0;         // of those: the feeder wrote the answer before the request
    std::vector<int64_t> margin;          // answer stamp - request stamp, less the same on the line
    std::vector<std::string> inversions;  // each answer logged first, described
    bool ok = false;
    std::string error;
};

TTurnaroundFigures MeasureTurnaround(uint32_t rate, int pairs, const std::string& dir)
{
    TTurnaroundFigures f;
    f.rate = rate;
    TLineSchedule requests(rate);
    TLineSchedule answers(rate);
    std::mt19937 random(rate + 3);
    const int64_t gap = int64_t{ReadGapMs(rate)} * MS;
    const int64_t character = requests.CharacterNs();
    const size_t longest =
        std::max<size_t>(1, std::min<size_t>(256, static_cast<size_t>(MESSAGE_LINE_TIME_NS / character)));
    std::uniform_int_distribution<size_t> answerSize(1, longest);
    const bool slow = rate <= 9600;
    std::uniform_int_distribution<int64_t> pause(slow ? 150 * MS : 20 * MS, slow ? 350 * MS : 120 * MS);
    int64_t at = 0;
    for (int p = 0; p < pairs; ++p)
    {
        const int64_t requestStart = at + pause(random);
        const size_t requestSize = std::min<size_t>(8, longest);
        const size_t size = answerSize(random);
        // The answer's first start bit a gap and a millisecond after the
        // request's last stop bit.
        const int64_t answerStart = requestStart + static_cast<int64_t>(requestSize) * 10'000'000'000 / rate + gap + MS;
        if (!requests.AddAt(std::chrono::nanoseconds(requestStart), MakeFeedData(requestSize, 100 + p)) ||
            !answers.AddAt(std::chrono::nanoseconds(answerStart), MakeFeedData(size, 200 + p)))
        {
            f.error = "the pairs overlap";
            return f;
        }
        at = answers.EndNs();
    }
    TSerialLine line1(requests);
    TSerialLine line2(answers);
    std::vector<TTapRecord> records;
    std::unique_ptr<TCoreWaits> waits;
    if (!CaptureLines(rate, FRAME_8N1, {&line1, &line2}, dir, records, waits, f.error))
        return f;
    const auto starts1 = RecordStarts(records, 0);
    const auto starts2 = RecordStarts(records, 1);
    for (size_t p = 0; p < requests.Messages().size(); ++p)
    {
        ++f.pairs;
        const size_t request = requests.Messages()[p].first;
        const size_t answer = answers.Messages()[p].first;
        const size_t r = RecordOf(starts1, request);
        const size_t a = RecordOf(starts2, answer);
        if (a < r)
        {
            ++f.answerFirst;
            const int64_t requestWritten = line1.Origin().monotonicNs + line1.WriteOf(request)->beganNs;
            const int64_t answerWritten = line2.Origin().monotonicNs + line2.WriteOf(answer)->beganNs;
            if (answerWritten < line1.Origin().monotonicNs + line1.WriteOf(request)->endedNs)
                ++f.answerFirstByLine;
            const int64_t requestLate =
                records[r].stampNs - (line1.Origin().realtimeNs + line1.WriteOf(request)->beganNs);
            const int64_t answerLate =
                records[a].stampNs - (line2.Origin().realtimeNs + line2.WriteOf(answer)->beganNs);
            char what[1600];
            std::snprintf(what, sizeof what,
                          "pair %zu: the answer's first byte written %.3f ms after the request's; the request stamped "
                          "%.3f ms after its write, the answer %.3f ms after its own; the machine held the engine up "
                          "for %.3f ms at most meanwhile",
                          p, static_cast<double>(answerWritten - requestWritten) / 1e6,
                          static_cast<double>(requestLate) / 1e6, static_cast<double>(answerLate) / 1e6,
                          static_cast<double>(waits->LongestWaitBetween(requestWritten, requestWritten + requestLate)) /
                              1e6);
            f.inversions.push_back(what);
        }
        f.margin.push_back((records[a].stampNs - records[r].stampNs) -
                           (line2.WireRealtimeNs(answer) - line1.WireRealtimeNs(request)));
    }
    f.ok = true;
    return f;
}

// A continuous stream into both ports: the engine's processor time against
// `cat`'s on the same feed.
struct TCpuFigures
{
    uint32_t rate = 0;
    uint64_t bytes = 0;  // both ports
    TCpuTimes program;
    TCpuTimes copy;
    double programSeconds = 0;
    double copySeconds = 0;
    uint64_t missing = 0;
    size_t writes = 0;  // the feeders' writes, both ports, in the program's run
    std::vector<TThreadCpu> threads;
    bool ok = false;
    std::string error;
};

TCpuFigures MeasureProcessor(uint32_t rate, double seconds, const std::string& dir)
{
    TCpuFigures f;
    f.rate = rate;
    const size_t perPort = static_cast<size_t>(static_cast<double>(rate) / 10 * seconds);
    TLineSchedule stream1(rate);
    TLineSchedule stream2(rate);
    stream1.AddAfter(std::chrono::nanoseconds(0), MakeFeedData(perPort, rate + 5));
    stream2.AddAfter(std::chrono::nanoseconds(0), MakeFeedData(perPort, rate + 6));
    f.bytes = 2 * perPort;
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)) + std::chrono::seconds(30);

    // `cat` of both ports, fed the same way.
    {
        TPtyPair pty1;
        TPtyPair pty2;
        if (!pty1.IsOpen() || !pty2.IsOpen())
        {
            f.error = pty1.IsOpen() ? pty2.Error() : pty1.Error();
            return f;
        }
        const std::string out1 = dir + "/cat1.bin";
        const std::string out2 = dir + "/cat2.bin";
        const pid_t cat1 = StartCat(pty1.Slave(), out1);
        const pid_t cat2 = StartCat(pty2.Slave(), out2);
        TSerialLine line1(stream1);
        TSerialLine line2(stream2);
        line1.RaisePriority(true);
        line2.RaisePriority(true);
        const double t0 = MonotonicSeconds();
        const TLineTime origin = TLineTime::In(std::chrono::milliseconds(100));
        const bool fed = cat1 > 0 && cat2 > 0 && line1.StartChild(pty1.Master(), origin) &&
                         line2.StartChild(pty2.Master(), origin) && line1.Wait(wait) && line2.Wait(wait);
        while (fed && FileSize(out1) + FileSize(out2) < f.bytes && MonotonicSeconds() - t0 < seconds + 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.copySeconds = MonotonicSeconds() - t0;
        const uint64_t copied = FileSize(out1) + FileSize(out2);
        TCpuTimes times1;
        TCpuTimes times2;
        StopChild(cat1, &times1);
        StopChild(cat2, &times2);
        f.copy = {times1.user + times2.user, times1.system + times2.system};
        unlink(out1.c_str());
        unlink(out2.c_str());
        if (!fed || copied != f.bytes)
        {
            f.error =
                "cat copied " + std::to_string(copied) + " of " + std::to_string(f.bytes) + " bytes" +
                (line1.Error().empty() && line2.Error().empty() ? "" : "; feeder: " + line1.Error() + line2.Error());
            return f;
        }
    }

    // The program.
    TPtyPair pty1;
    TPtyPair pty2;
    if (!pty1.IsOpen() || !pty2.IsOpen())
    {
        f.error = pty1.IsOpen() ? pty2.Error() : pty1.Error();
        return f;
    }
    const std::string log = dir + "/processor.log";
    TSerialLine line1(stream1);
    TSerialLine line2(stream2);
    line1.RaisePriority(true);
    line2.RaisePriority(true);
    {
        TEngineRun run({&pty1, &pty2}, rate, FRAME_8N1, log, false);
        if (!run.Ok())
        {
            f.error = run.Error();
            return f;
        }
        const std::vector<TThreadCpu> threads0 = ThreadsCpuTimes();
        const TCpuTimes cpu0 = ProcessCpuTimes();
        const double t0 = MonotonicSeconds();
        const TLineTime origin = TLineTime::In(std::chrono::milliseconds(100));
        if (!line1.StartChild(pty1.Master(), origin) || !line2.StartChild(pty2.Master(), origin))
        {
            f.error = line1.Error().empty() ? line2.Error() : line1.Error();
            return f;
        }
        const bool saved = run.WaitForSaved(f.bytes, seconds + 60);
        f.program = ProcessCpuTimes() - cpu0;
        f.programSeconds = MonotonicSeconds() - t0;
        f.threads = ThreadsCpuSpent(threads0, ThreadsCpuTimes());
        if (!line1.Wait(wait) || !line2.Wait(wait))
        {
            f.error = "feeder: " + (line1.Error().empty() ? line2.Error() : line1.Error());
            return f;
        }
        if (!saved)
        {
            f.error = "the log holds " + std::to_string(run.Engine().SavedBytes()) + " of " + std::to_string(f.bytes) +
                      " bytes";
            return f;
        }
    }
    f.writes = line1.Writes().size() + line2.Writes().size();
    const std::vector<TPortFeed> feeds = {{"COM1", &stream1.Bytes()}, {"COM2", &stream2.Bytes()}};
    const TVerifyResult verified = VerifyLogFile(log, true, feeds);
    f.missing = verified.Missing(feeds);
    unlink(log.c_str());
    if (!verified.ok)
    {
        f.error = "log: " + verified.error;
        return f;
    }
    f.ok = true;
    return f;
}

class TBench
{
public:
    explicit TBench(const TOptions& options) : m_options(options) {}

    int Run()
    {
        char dirTemplate[] = "/tmp/tamrisk-fidelity-bench-XXXXXX";
        if (!mkdtemp(dirTemplate))
        {
            std::printf("ERROR cannot create a work directory\n");
            return 1;
        }
        m_dir = dirTemplate;
        std::vector<uint32_t> rates;
        if (m_options.rate > 0)
            rates.push_back(m_options.rate);
        else
            rates.assign(std::begin(ALL_RATES), std::end(ALL_RATES));
        std::vector<uint32_t> cpuRates;
        if (m_options.rate > 0)
            cpuRates.push_back(m_options.rate);
        else
            cpuRates.assign(std::begin(CPU_RATES), std::end(CPU_RATES));

        std::printf("Fidelity benchmark: %d messages per port and rate, processor feeds of %.0f s\n",
                    m_options.messages, m_options.seconds);
        for (const uint32_t rate : rates)
        {
            if (!IsValidBaudRate(rate))
            {
                Fail("no port takes " + std::to_string(rate) + " baud");
                continue;
            }
            const int64_t character = 10'000'000'000 / rate;
            std::printf("\n[%u baud] a character %.3f ms, the gap %u ms\n", rate, static_cast<double>(character) / 1e6,
                        ReadGapMs(rate));
            const TLineAdapter adapters[] = {TLineAdapter::Direct(),
                                             TLineAdapter::Batching(62, std::chrono::milliseconds(1)),
                                             TLineAdapter::Batching(62, std::chrono::milliseconds(16))};
            for (const TLineAdapter& adapter : adapters)
                ReportBoundaries(MeasureBoundaries(rate, FRAME_8N1, 2, adapter, m_options.messages, m_dir), character);
            ReportTurnaround(MeasureTurnaround(rate, m_options.messages, m_dir));
        }
        for (const TFrameCase& c : FRAME_CASES)
        {
            if (m_options.rate > 0 && c.rate != m_options.rate)
                continue;
            const int64_t character = TLineSchedule(c.rate, c.frame).CharacterNs();
            std::printf("\n[%u baud %s, %u ports] a character %.3f ms, the gap %u ms\n", c.rate,
                        FrameText(c.frame).c_str(), c.ports, static_cast<double>(character) / 1e6,
                        ReadGapMs(c.rate, FrameHalfBits(c.frame)));
            ReportBoundaries(
                MeasureBoundaries(c.rate, c.frame, c.ports, TLineAdapter::Direct(), m_options.messages, m_dir),
                character);
        }
        for (const uint32_t rate : cpuRates)
        {
            if (IsValidBaudRate(rate))
                ReportProcessor(MeasureProcessor(rate, m_options.seconds, m_dir));
        }
        rmdir(m_dir.c_str());

        std::printf("\n");
        for (const std::string& line : m_summary)
            std::printf("%s\n", line.c_str());
        return m_failed ? 1 : m_missed ? 2 : 0;
    }

private:
    void Fail(const std::string& what)
    {
        m_failed = true;
        m_summary.push_back("ERROR " + what);
        std::printf("  ERROR %s\n", what.c_str());
    }

    void Goal(bool met, const std::string& what)
    {
        m_missed = m_missed || !met;
        m_summary.push_back((met ? "PASS " : "MISS ") + what);
    }

    void ReportBoundaries(const TBoundaryFigures& f, int64_t character)
    {
        const std::string adapter = DescribeAdapter(f.adapter);
        // 8N1 on two ports goes unnamed, as the figures of every rate.
        const std::string variant = f.frame == FRAME_8N1 && f.ports == 2
                                        ? std::string()
                                        : " " + FrameText(f.frame) + ", " + std::to_string(f.ports) + " ports";
        if (!f.ok)
        {
            Fail(std::to_string(f.rate) + " baud" + variant + ", " + adapter + ": " + f.error);
            return;
        }
        std::printf("  %s: %zu messages, %zu split (%zu where the line itself paused for a gap), %zu joined (%zu "
                    "after the feeder shortened the pause, %zu while the machine held the engine up for about the "
                    "pause)\n",
                    adapter.c_str(), f.messages, f.split, f.splitByLine, f.joined, f.joinedByLine, f.joinedWhileHeld);
        const TStats lag = StatsOf(f.lag);
        std::printf("    stamp - first byte's wire time: %s\n", Describe(lag).c_str());
        if (f.adapter.Batches())
            std::printf("    of which held by the adapter:   %s\n", Describe(StatsOf(f.held)).c_str());
        std::printf("    of which the feeder's lateness: %s%s\n", Describe(StatsOf(f.feederLate)).c_str(),
                    f.raised ? "" : " (feeders at ordinary priority)");
        std::printf("    stamp - the first byte's write:  %s\n", Describe(StatsOf(f.overWrite)).c_str());
        std::printf("    stamped over 1 ms after the write: %zu, %zu of them while the machine held the engine up for "
                    "about as long\n",
                    f.lateStamps, f.lateWhileHeld);
        char what[300];
        if (!f.adapter.Batches())
        {
            std::snprintf(what, sizeof what,
                          "boundaries at %u baud%s, direct line: %zu split, %zu joined of %zu messages by the program "
                          "(%zu split, %zu joined in all) (goal 0 and 0)",
                          f.rate, variant.c_str(), f.split - f.splitByLine, f.joined - f.joinedByLine, f.messages,
                          f.split, f.joined);
            Goal(f.ProgramFaults() == 0, what);
        }
        const bool oneMs = f.adapter.Batches() && f.adapter.latency == std::chrono::milliseconds(1);
        if (!f.adapter.Batches() || oneMs)
        {
            const double goal =
                static_cast<double>(character + (oneMs ? GOAL_STAMP_BATCHED_NS : GOAL_STAMP_DIRECT_NS)) / 1e6;
            std::snprintf(what, sizeof what,
                          "stamps at %u baud%s, %s: 99th percentile %.3f ms after the first byte's wire time, max %.3f "
                          "ms (goal <= %.3f ms)",
                          f.rate, variant.c_str(), adapter.c_str(), lag.p99, lag.max, goal);
            Goal(lag.p99 <= goal, what);
        }
    }

    void ReportTurnaround(const TTurnaroundFigures& f)
    {
        if (!f.ok)
        {
            Fail(std::to_string(f.rate) + " baud, turnaround: " + f.error);
            return;
        }
        std::printf("  turnaround of the gap + 1 ms: %zu pairs, %zu answers logged before their request (%zu "
                    "written so by the feeder)\n",
                    f.pairs, f.answerFirst, f.answerFirstByLine);
        const TStats margin = StatsOf(f.margin);
        std::printf("    (answer stamp - request stamp) - the same on the line: min %.3f ms, %s\n", margin.min,
                    Describe(margin).c_str());
        for (const std::string& inversion : f.inversions)
            std::printf("    %s\n", inversion.c_str());
        char what[200];
        std::snprintf(what, sizeof what,
                      "turnaround at %u baud: %zu of %zu answers logged before their request (goal 0)", f.rate,
                      f.answerFirst - f.answerFirstByLine, f.pairs);
        Goal(f.answerFirst == f.answerFirstByLine, what);
    }

    void ReportProcessor(const TCpuFigures& f)
    {
        std::printf("\n[processor] 2 x %u baud for %.0f s, a continuous stream on each port\n", f.rate,
                    m_options.seconds);
        if (!f.ok)
        {
            Fail("processor at 2 x " + std::to_string(f.rate) + " baud: " + f.error);
            return;
        }
        std::printf("  cat:     processor %.3f s (user %.3f s, system %.3f s) in %.2f s\n", f.copy.Total(), f.copy.user,
                    f.copy.system, f.copySeconds);
        std::printf("  program: processor %.3f s (user %.3f s, system %.3f s) in %.2f s; busiest threads",
                    f.program.Total(), f.program.user, f.program.system, f.programSeconds);
        for (size_t t = 0; t < f.threads.size() && t < 4; ++t)
            std::printf(" %.2f", f.threads[t].times.Total());
        std::printf(" s\n");
        std::printf("  the feeders wrote %.1f bytes a write on average (%zu writes)\n",
                    f.writes ? static_cast<double>(f.bytes) / static_cast<double>(f.writes) : 0.0, f.writes);
        const double ratio = f.copy.Total() > 0 ? f.program.Total() / f.copy.Total() : 0;
        char what[200];
        std::snprintf(what, sizeof what, "processor at 2 x %u baud: %.3f s = %.2fx cat's %.3f s (goal <= %.1fx)",
                      f.rate, f.program.Total(), ratio, f.copy.Total(), GOAL_CPU_RATIO);
        Goal(f.copy.Total() > 0 && ratio <= GOAL_CPU_RATIO, what);
        std::snprintf(what, sizeof what, "every byte at 2 x %u baud: %llu of %llu missing (goal 0)", f.rate,
                      static_cast<unsigned long long>(f.missing), static_cast<unsigned long long>(f.bytes));
        Goal(f.missing == 0, what);
    }

    TOptions m_options;
    std::string m_dir;
    std::vector<std::string> m_summary;
    bool m_failed = false;
    bool m_missed = false;
};

}  // namespace

int main(int argc, char** argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr, "usage: %s [--messages N] [--seconds S] [--rate BAUD]\n", argv[0]);
        return 1;
    }
    wxInitializer toolkit;  // wxBase, for the engine's strings and stamps
    if (!toolkit.IsOk())
    {
        std::printf("ERROR the toolkit did not start\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return TBench(options).Run();
}
