// SPDX-License-Identifier: GPL-3.0-or-later
// The whole capture road under load: the real main window with its capture
// engine (two reader threads on pseudo-terminals and the log writer) and a
// real log file. Reports
//   - idle: no traffic, with both ports open and with both closed, as a
//     share of one core for the whole process;
//   - throughput: a burst into both ports at once, as fast as the
//     pseudo-terminals take it, against `cat` of the same feed into files;
//   - line rate: 184,320 bytes/s into each port, processor time against
//     `cat` of the same paced feed, and bytes lost;
//   - trigger hold: the same paced feed while the simulated trigger holds the
//     ports back, as a share of one core;
//   - live view: the paced feed and bursts again with the live view open and
//     following, against the same without it.
// With --soak MINUTES it runs only a long capture instead: the line rate into
// both ports for that long, the resident memory sampled each minute, every
// byte verified at the end.
// Every captured byte is read back from the log and compared with the feed.
// The feeders are child processes, so this process's processor time is the
// program's alone; `cat`'s comes from its own rusage. Runs under a display
// (xvfb-run -a).
//
// Usage: tamrisk_capture_bench [--mib N] [--seconds S] [--rate BYTES_PER_S]
//                              [--rounds R] [--keep] [--soak MINUTES]
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ProcessCpu.h"
#include "PtyFeed.h"
#include "app/GUIFrame.h"
#include "app/TamriskFrame.h"
#include "serial/PortTables.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/SettingsFileFixture.h"
#include "support/TestMainWindow.h"

namespace {
// Goals the figures are held against.
constexpr double GOAL_IDLE_CPU = 0.3;              // percent of one core, whole process
constexpr double GOAL_THROUGHPUT_RATIO = 0.9;      // of the plain copy
constexpr double GOAL_LINE_RATE_CPU_RATIO = 1.2;   // of the plain copy's processor time
constexpr double GOAL_TRIGGER_CPU = 2.0;           // percent of one core, whole process
constexpr double GOAL_LIVE_VIEW_CPU = 2.0;         // percent of one core above the capture without the view
constexpr double GOAL_LIVE_VIEW_THROUGHPUT = 0.9;  // of the throughput without the view

// The simulated trigger of the hold phase: raised every 10 ms for 3 ms.
constexpr uint32_t TRIGGER_TIME = 10;
constexpr uint32_t TRIGGER_DURATION = 3;

// How often the waiting loop looks at the saved-byte count: often during a
// burst, whose duration is the figure; seldom at line rate, where the check
// timer's own wake-ups are counted with the program's processor time.
constexpr int CHECK_MS = 20;
constexpr int PACED_CHECK_MS = 500;

struct TOptions
{
    uint64_t burstBytes = 20ull << 20;
    double seconds = 10.0;
    double lineRate = 184320.0;
    int rounds = 3;      // throughput: best of each, alternating copy and program
    int idleSlices = 5;  // idle: ports open and ports closed alternate in this many slices
    bool keep = false;
    double soakMinutes = 0;  // > 0: the long capture alone
};

bool ParseOptions(int argc, wxChar** argv, TOptions& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const wxString arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        if (arg == "--keep")
            options.keep = true;
        else if (hasValue && wxString(argv[i + 1]).ToCDouble(&value) && value > 0)
        {
            ++i;
            if (arg == "--mib")
                options.burstBytes = static_cast<uint64_t>(value * (1 << 20));
            else if (arg == "--seconds")
                options.seconds = value;
            else if (arg == "--rate")
                options.lineRate = value;
            else if (arg == "--rounds")
                options.rounds = std::max(1, static_cast<int>(value));
            else if (arg == "--soak")
                options.soakMinutes = value;
            else
                return false;
        }
        else
            return false;
    }
    return true;
}

// Runs the event loop until `done` holds (looked at every `checkMs`) or
// `timeout` seconds have passed; returns done(). With no condition it simply
// runs for `timeout` seconds and wakes only at their end, so that an idle
// measurement holds the program's own wake-ups alone.
bool RunEventLoop(double timeout, const std::function<bool()>& done = nullptr, int checkMs = CHECK_MS)
{
    if (done && done())
        return true;
    wxGUIEventLoop loop;
    wxTimer check;
    const double deadline = MonotonicSeconds() + timeout;
    auto msUntil = [](double t) { return std::max(1, static_cast<int>(std::ceil((t - MonotonicSeconds()) * 1000))); };
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if ((done && done()) || MonotonicSeconds() >= deadline)
            loop.Exit();
        else if (!done)
            check.StartOnce(msUntil(deadline));  // a timer may fire a little early
    });
    if (done)
        check.Start(checkMs);
    else
        check.StartOnce(msUntil(deadline));
    loop.Run();
    check.Stop();
    return done && done();
}

// Processor seconds this process spends over a stretch of wall time. The GUI
// thread's share is told apart because it runs the poll timer, while the
// readers and the log writer run on their own threads; `threads` splits the
// time by thread (to 10 ms).
struct TCpuSpan
{
    TCpuTimes process;
    TCpuTimes gui;
    std::vector<TThreadCpu> threads;
    double wall = 0;
    double cpu = 0;  // process.Total()
    double Rate() const { return wall > 0 ? cpu / wall : 0; }

    // Starts the span now; End closes it.
    void Begin()
    {
        m_threads0 = ThreadsCpuTimes();
        m_process0 = ProcessCpuTimes();
        m_gui0 = ThreadCpuTimes();
        m_wall0 = MonotonicSeconds();
    }
    void End()
    {
        wall = MonotonicSeconds() - m_wall0;
        process = ProcessCpuTimes() - m_process0;
        gui = ThreadCpuTimes() - m_gui0;
        cpu = process.Total();
        threads = ThreadsCpuSpent(m_threads0, ThreadsCpuTimes());
    }
    // Adds another span's times, for figures summed over several slices.
    TCpuSpan& operator+=(const TCpuSpan& o)
    {
        process = {process.user + o.process.user, process.system + o.process.system};
        gui = {gui.user + o.gui.user, gui.system + o.gui.system};
        wall += o.wall;
        cpu += o.cpu;
        threads.clear();  // thread ids do not carry over between windows
        return *this;
    }

    std::string Describe() const
    {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "processor %.3f s in %.2f s = %.2f %% of one core (user %.3f s, system %.3f s; "
                      "GUI thread %.3f s, other threads %.3f s)",
                      cpu, wall, 100 * Rate(), process.user, process.system, gui.Total(),
                      std::max(0.0, cpu - gui.Total()));
        return buf;
    }

    // The threads that spent processor time, busiest first: "GUI 0.12 s,
    // tamrisk_capture/1234 0.08 s, ...".
    std::string DescribeThreads() const
    {
        std::string text;
        for (const TThreadCpu& t : threads)
        {
            if (t.times.Total() <= 0)
                continue;
            char buf[120];
            const bool gui = t.tid == getpid();
            std::snprintf(buf, sizeof buf, "%s%s%s%s %.2f s (user %.2f, system %.2f)", text.empty() ? "" : ", ",
                          gui ? "GUI" : t.name.c_str(), gui ? "" : "/", gui ? "" : std::to_string(t.tid).c_str(),
                          t.times.Total(), t.times.user, t.times.system);
            text += buf;
        }
        return text.empty() ? "no thread counted a tick" : text;
    }

private:
    std::vector<TThreadCpu> m_threads0;
    TCpuTimes m_process0;
    TCpuTimes m_gui0;
    double m_wall0 = 0;
};

TCpuSpan MeasureIdle(double seconds)
{
    TCpuSpan span;
    span.Begin();
    RunEventLoop(seconds);
    span.End();
    return span;
}

std::string FormatMB(double bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", bytes / 1e6);
    return buf;
}

unsigned FastestBaudIndex()
{
    unsigned best = 0;
    for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
        if (BaudRates[i].rate > BaudRates[best].rate)
            best = i;
    return best;
}

// Creates (or replaces) the log file the way the user does: the menu command
// with its save dialog answered with `path`. The engine takes the new file a
// moment later; until then the saved-byte count is still the old file's.
bool CreateLogFile(TTestMainWindow* frame, const std::string& path)
{
    if (!frame->CreateLogFile(path))
        return false;
    return RunEventLoop(10.0, [frame] {
        const TCaptureSnapshot capture = frame->Engine().Snapshot();
        return capture.hasLogFile && capture.savedBytes == 0;
    });
}

struct TFeedResult
{
    TCpuSpan span;  // first byte fed to last byte in place
    double seconds = 0;
    uint64_t delivered = 0;
    bool complete = false;
};

// A feed that makes no progress for this long has stalled.
constexpr double STALL_SECONDS = 20;

// Feeds data1 into pty1 and data2 into pty2 at once and waits until
// `delivered()` reaches their total, `timeout` passes or nothing more arrives
// for STALL_SECONDS. At a paced rate the event loop looks less often.
TFeedResult Feed(const TPtyPair& pty1, const TPtyPair& pty2, const std::vector<uint8_t>& data1,
                 const std::vector<uint8_t>& data2, double rate, double timeout,
                 const std::function<uint64_t()>& delivered, bool runEventLoop)
{
    TFeedResult r;
    const uint64_t total = data1.size() + data2.size();
    r.span.Begin();
    const double t0 = MonotonicSeconds();
    const pid_t f1 = StartFeeder(pty1.Master(), data1, rate);
    const pid_t f2 = StartFeeder(pty2.Master(), data2, rate);
    uint64_t seen = 0;
    double progressAt = t0;
    auto over = [&] {
        const uint64_t now = delivered();
        const double t = MonotonicSeconds();
        if (now != seen)
        {
            seen = now;
            progressAt = t;
        }
        return now >= total || t - progressAt > STALL_SECONDS;
    };
    if (runEventLoop)
        RunEventLoop(timeout, over, rate > 0 ? PACED_CHECK_MS : CHECK_MS);
    else
    {
        while (!over() && MonotonicSeconds() - t0 < timeout)
            usleep(1000);
    }
    r.span.End();
    r.seconds = r.span.wall;
    r.delivered = delivered();
    r.complete = r.delivered >= total;
    // A feeder still blocked on a full pseudo-terminal is stopped here.
    std::string how1;
    std::string how2;
    const bool fed1 = WaitChild(f1, std::chrono::seconds(r.complete ? 30 : 1), &how1);
    const bool fed2 = WaitChild(f2, std::chrono::seconds(r.complete ? 30 : 1), &how2);
    if (!r.complete)
        std::printf("  note: %llu of %llu bytes arrived in %.1f s\n", static_cast<unsigned long long>(r.delivered),
                    static_cast<unsigned long long>(total), r.seconds);
    if (!fed1 || !fed2)
        std::printf("  note: feeder 1 %s, feeder 2 %s\n", how1.c_str(), how2.c_str());
    return r;
}

// The kernel's own pace: `cat` of each slave into a file, fed at `rate` (0:
// as fast as it goes). `catTimes` receives the two copies' processor time.
bool MeasurePlainCopy(const std::string& dir, const std::vector<uint8_t>& data1, const std::vector<uint8_t>& data2,
                      double rate, TFeedResult& result, TCpuTimes& catTimes, std::string& error)
{
    TPtyPair pty1;
    TPtyPair pty2;
    if (!pty1.IsOpen() || !pty2.IsOpen())
    {
        error = pty1.IsOpen() ? pty2.Error() : pty1.Error();
        return false;
    }
    const std::string out1 = dir + "/cat1.bin";
    const std::string out2 = dir + "/cat2.bin";
    const pid_t cat1 = StartCat(pty1.Slave(), out1);
    const pid_t cat2 = StartCat(pty2.Slave(), out2);
    if (cat1 <= 0 || cat2 <= 0)
    {
        error = "cannot start cat";
        StopChild(cat1);
        StopChild(cat2);
        return false;
    }
    const double timeout = rate > 0 ? static_cast<double>(data1.size()) / rate + 30 : 120;
    result = Feed(
        pty1, pty2, data1, data2, rate, timeout, [&] { return FileSize(out1) + FileSize(out2); }, false);
    if (!result.complete)
        std::printf("  note: copies %llu and %llu bytes; cat 1 %s, cat 2 %s\n",
                    static_cast<unsigned long long>(FileSize(out1)), static_cast<unsigned long long>(FileSize(out2)),
                    ChildState(cat1).c_str(), ChildState(cat2).c_str());
    TCpuTimes times1;
    TCpuTimes times2;
    StopChild(cat1, &times1);
    StopChild(cat2, &times2);
    catTimes = {times1.user + times2.user, times1.system + times2.system};
    unlink(out1.c_str());
    unlink(out2.c_str());
    if (!result.complete)
        error = "cat copied " + std::to_string(result.delivered) + " bytes only";
    return result.complete;
}

class TBench
{
public:
    explicit TBench(const TOptions& options) : m_options(options) {}

    int Run()
    {
        char dirTemplate[] = "/tmp/tamrisk-capture-bench-XXXXXX";
        if (!mkdtemp(dirTemplate))
            return Fail("cannot create a work directory");
        m_dir = dirTemplate;

        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::printf("Capture path benchmark: %s MB burst per port, line rate %.0f bytes/s per port for %.0f s\n",
                    FormatMB(static_cast<double>(m_options.burstBytes)).c_str(), m_options.lineRate, m_options.seconds);

        const int result = m_options.soakMinutes > 0 ? RunSoak() : RunPhases();
        if (!m_options.keep)
        {
            for (const char* name :
                 {"idle.log", "burst.log", "line.log", "trigger.log", "live.log", "live-burst.log", "soak.log"})
                unlink((m_dir + "/" + name).c_str());
            rmdir(m_dir.c_str());
        }
        else
            std::printf("Logs kept in %s\n", m_dir.c_str());
        return result;
    }

private:
    int Fail(const std::string& what)
    {
        std::printf("ERROR %s\n", what.c_str());
        return 1;
    }

    // What the phases measured.
    struct TFigures
    {
        TCpuSpan idleOpen;    // both ports open, summed over the slices
        TCpuSpan idleClosed;  // both ports closed, summed over the slices
        double bestCopy = 0;
        double bestProgram = 0;
        bool burstVerified = true;
        TFeedResult line;
        TVerifyResult lineVerify;
        TCpuTimes lineCopyCpu;  // both copies, the same paced feed
        double lineCopySeconds = 0;
        uint64_t lineTotal = 0;
        uint64_t lost = 0;
        TFeedResult trigger;
        TVerifyResult triggerVerify;
        uint64_t triggerLost = 0;
        TFeedResult liveLine;  // the paced feed with the live view open
        TVerifyResult liveLineVerify;
        uint64_t liveLost = 0;
        double bestWithoutView = 0;  // bursts, MB/s, alternating with and without the view
        double bestWithView = 0;
        bool liveBurstVerified = true;
    };

    // The machine is shared and its load changes during a run, so each
    // comparison is made between measurements taken close together: idle
    // with the ports open and closed alternate in short slices (a new main
    // window each time), and each paced feed of the program follows the same
    // feed copied by `cat`.
    int RunPhases()
    {
        // HEX is the default form and the heavier one (three characters per byte).
        const std::vector<uint8_t> burst1 = MakeFeedData(m_options.burstBytes, 1);
        const std::vector<uint8_t> burst2 = MakeFeedData(m_options.burstBytes, 2);
        const auto lineBytes = static_cast<size_t>(m_options.lineRate * m_options.seconds);
        const std::vector<uint8_t> line1 = MakeFeedData(lineBytes, 3);
        const std::vector<uint8_t> line2 = MakeFeedData(lineBytes, 4);

        TPtyPair pty1;
        TPtyPair pty2;
        if (!pty1.IsOpen() || !pty2.IsOpen())
            return Fail(pty1.IsOpen() ? pty2.Error() : pty1.Error());
        m_pty1 = &pty1;
        m_pty2 = &pty2;
        // Tamrisk.ini beside the executable points COM1 and COM2 at the two
        // pseudo-terminals; whatever file was there before comes back afterwards.
        const TSettingsFileFixture settings(
            SettingsText(0, 1, FastestBaudIndex(), {{0, pty1.SlavePath()}, {1, pty2.SlavePath()}}));
        if (!settings.IsOk())
            return Fail(settings.Error());

        TFigures f;
        int result = MeasureIdlePhase(f);
        if (result != 0)
            return result;
        result = WithMainWindow(pty1, pty2, [&](TTestMainWindow* frame) {
            int r = MeasureThroughput(frame, burst1, burst2, f);
            if (r == 0)
                r = MeasureLineRate(frame, line1, line2, f);
            if (r == 0)
                r = MeasureTriggerHold(frame, line1, line2, f);
            if (r == 0)
                r = MeasureLiveView(frame, line1, line2, burst1, burst2, f);
            return r;
        });
        return result != 0 ? result : Summarise(f);
    }

    // The long capture: the paced feed into both ports for soakMinutes, each
    // port's feed a 1 MiB block repeated (so that the feeders take little
    // memory), the process's resident memory sampled each minute, and every
    // byte read back from the log at the end.
    int RunSoak()
    {
        TPtyPair pty1;
        TPtyPair pty2;
        if (!pty1.IsOpen() || !pty2.IsOpen())
            return Fail(pty1.IsOpen() ? pty2.Error() : pty1.Error());
        m_pty1 = &pty1;
        m_pty2 = &pty2;
        const TSettingsFileFixture settings(
            SettingsText(0, 1, FastestBaudIndex(), {{0, pty1.SlavePath()}, {1, pty2.SlavePath()}}));
        if (!settings.IsOk())
            return Fail(settings.Error());

        const std::vector<uint8_t> block1 = MakeFeedData(1 << 20, 21);
        const std::vector<uint8_t> block2 = MakeFeedData(1 << 20, 22);
        const auto perPort = static_cast<uint64_t>(m_options.lineRate * m_options.soakMinutes * 60);
        std::printf("\n[soak] %.0f bytes/s into each port for %.0f min: %llu bytes per port\n", m_options.lineRate,
                    m_options.soakMinutes, static_cast<unsigned long long>(perPort));
        return WithMainWindow(pty1, pty2, [&](TTestMainWindow* frame) {
            const std::string log = m_dir + "/soak.log";
            if (!CreateLogFile(frame, log))
                return Fail("cannot create the log file");
            const uint64_t total = 2 * perPort;
            const double t0 = MonotonicSeconds();
            const pid_t f1 = StartRepeatingFeeder(pty1.Master(), block1, perPort, m_options.lineRate);
            const pid_t f2 = StartRepeatingFeeder(pty2.Master(), block2, perPort, m_options.lineRate);
            std::vector<uint64_t> rss;
            const auto sample = [&] {
                rss.push_back(ResidentKiB());
                std::printf("  %5.1f min: %llu of %llu bytes saved, resident %llu KiB\n",
                            (MonotonicSeconds() - t0) / 60,
                            static_cast<unsigned long long>(frame->Engine().SavedBytes()),
                            static_cast<unsigned long long>(total), static_cast<unsigned long long>(rss.back()));
            };
            sample();
            uint64_t seen = 0;
            double progressAt = t0;
            while (frame->Engine().SavedBytes() < total)
            {
                RunEventLoop(
                    60.0, [&] { return frame->Engine().SavedBytes() >= total; }, PACED_CHECK_MS);
                sample();
                const uint64_t now = frame->Engine().SavedBytes();
                if (now != seen)
                {
                    seen = now;
                    progressAt = MonotonicSeconds();
                }
                else if (MonotonicSeconds() - progressAt > STALL_SECONDS)
                    break;
            }
            std::string how1, how2;
            const bool fed1 = WaitChild(f1, std::chrono::seconds(30), &how1);
            const bool fed2 = WaitChild(f2, std::chrono::seconds(30), &how2);
            const bool fed = fed1 && fed2;
            frame->CloseLogFile();
            RunEventLoop(10.0, [&] { return !frame->Engine().Snapshot().hasLogFile; });

            // What was fed, whole, only now: it is not part of the memory sampled.
            std::vector<uint8_t> feed1(perPort), feed2(perPort);
            for (uint64_t i = 0; i < perPort; ++i)
            {
                feed1[i] = block1[i % block1.size()];
                feed2[i] = block2[i % block2.size()];
            }
            const std::vector<TPortFeed> feeds = {{PortName(frame, 0), &feed1}, {PortName(frame, 1), &feed2}};
            const TVerifyResult verify = VerifyLogFile(log, true, feeds);
            const uint64_t lost = verify.ok ? 0 : std::max<uint64_t>(verify.Missing(feeds), 1);
            std::printf("  log: %llu records, %s\n", static_cast<unsigned long long>(verify.records),
                        verify.ok ? "every byte verified" : verify.error.c_str());
            std::printf("\n%s soak: %llu bytes in %.1f min, %llu lost%s\n", verify.ok && fed ? "PASS" : "MISS",
                        static_cast<unsigned long long>(total), (MonotonicSeconds() - t0) / 60,
                        static_cast<unsigned long long>(lost), fed ? "" : (", feeders: " + how1 + ", " + how2).c_str());
            std::printf("INFO soak: resident memory %llu KiB at the start, %llu KiB at the end, at most %llu KiB\n",
                        static_cast<unsigned long long>(rss.front()), static_cast<unsigned long long>(rss.back()),
                        static_cast<unsigned long long>(*std::max_element(rss.begin(), rss.end())));
            return verify.ok && fed ? 0 : 2;
        });
    }

    // The process's resident memory in KiB, from /proc/self/status.
    static uint64_t ResidentKiB()
    {
        FILE* status = std::fopen("/proc/self/status", "r");
        if (status == nullptr)
            return 0;
        char line[256];
        uint64_t kib = 0;
        while (std::fgets(line, sizeof line, status))
        {
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kib = std::strtoull(line + 6, nullptr, 10);
        }
        std::fclose(status);
        return kib;
    }

    // Runs `body` with a new main window whose ports are open, then destroys
    // the window.
    int WithMainWindow(const TPtyPair& pty1, const TPtyPair& pty2, const std::function<int(TTestMainWindow*)>& body)
    {
        auto* frame = new TTestMainWindow;
        gMainFrame = frame;
        frame->Show();
        int result = 0;
        if (!frame->Engine().Snapshot().port[0].present || !frame->Engine().Snapshot().port[1].present)
            result = Fail("the main window has no reader threads");
        else
        {
            frame->OpenPorts();
            if (!PortsOpen(frame))
                result = Fail("the ports did not open on " + pty1.SlavePath() + " and " + pty2.SlavePath());
            else
                result = body(frame);
        }
        frame->Destroy();
        RunEventLoop(10.0, [&] { return !wxTheApp->IsScheduledForDestruction(frame); });
        return result;
    }

    // No traffic, a log file open, the ports open and then closed: the whole
    // process's processor time, as a user leaves the program waiting.
    int MeasureIdlePhase(TFigures& f)
    {
        const double slice = m_options.seconds / m_options.idleSlices;
        std::printf("\n[idle] %.0f s each, in %d alternating slices: the main window with a log file open and no "
                    "traffic, both ports open, then both closed\n",
                    m_options.seconds, m_options.idleSlices);
        for (int i = 1; i <= m_options.idleSlices; ++i)
        {
            TCpuSpan open;
            TCpuSpan closed;
            const int result = WithMainWindow(*m_pty1, *m_pty2, [&](TTestMainWindow* frame) {
                if (!MeasureWindowIdle(frame, slice, open))
                    return Fail("cannot create the log file");
                frame->ClosePorts();
                const TCaptureSnapshot capture = frame->Engine().Snapshot();
                if (capture.port[0].opened || capture.port[1].opened)
                    return Fail("the ports did not close");
                if (!MeasureWindowIdle(frame, slice, closed))
                    return Fail("cannot create the log file");
                frame->OpenPorts();
                return 0;
            });
            if (result != 0)
                return result;
            std::printf("  %d: ports open %.2f %%, ports closed %.2f %% of one core\n", i, 100 * open.Rate(),
                        100 * closed.Rate());
            if (i == m_options.idleSlices)
                std::printf("     by thread, open: %s\n     by thread, closed: %s\n", open.DescribeThreads().c_str(),
                            closed.DescribeThreads().c_str());
            f.idleOpen += open;
            f.idleClosed += closed;
        }
        std::printf("  ports open:   %s\n  ports closed: %s\n", f.idleOpen.Describe().c_str(),
                    f.idleClosed.Describe().c_str());
        return 0;
    }

    // A log file waiting, no traffic.
    bool MeasureWindowIdle(TTestMainWindow* frame, double seconds, TCpuSpan& idle)
    {
        const std::string log = m_dir + "/idle.log";
        if (!CreateLogFile(frame, log))
            return false;
        RunEventLoop(0.5);  // let the window settle before measuring
        idle = MeasureIdle(seconds);
        frame->CloseLogFile();
        if (FileSize(log) != 0)
            std::printf("  note: the idle log is not empty\n");
        return true;
    }

    // The plain copy and the program, alternating, best of each.
    int MeasureThroughput(TTestMainWindow* frame, const std::vector<uint8_t>& burst1,
                          const std::vector<uint8_t>& burst2, TFigures& f)
    {
        const double burstTotal = static_cast<double>(burst1.size() + burst2.size());
        for (int round = 1; round <= m_options.rounds; ++round)
        {
            std::printf("\n[throughput %d/%d] %s MB into each port at once\n", round, m_options.rounds,
                        FormatMB(static_cast<double>(burst1.size())).c_str());
            TFeedResult copy;
            TCpuTimes catTimes;
            std::string error;
            if (!MeasurePlainCopy(m_dir, burst1, burst2, 0, copy, catTimes, error))
                return Fail("plain copy: " + error);
            const double copyRate = burstTotal / copy.seconds / 1e6;
            std::printf("  cat:     %.2f s, %.1f MB/s, processor %.3f s\n", copy.seconds, copyRate, catTimes.Total());

            bool verified = false;
            const double progRate = CaptureBurst(frame, "burst.log", burst1, burst2, verified);
            if (progRate < 0)
                return Fail("cannot create the log file");
            if (!verified)
                f.burstVerified = false;
            f.bestCopy = std::max(f.bestCopy, copyRate);
            f.bestProgram = std::max(f.bestProgram, verified ? progRate : 0.0);
        }
        return 0;
    }

    // A burst into both ports, captured into a new log file `name` and read
    // back; returns MB/s (negative: the log file could not be created).
    double CaptureBurst(TTestMainWindow* frame, const std::string& name, const std::vector<uint8_t>& burst1,
                        const std::vector<uint8_t>& burst2, bool& verified)
    {
        const std::string log = m_dir + "/" + name;
        verified = false;
        if (!CreateLogFile(frame, log))
            return -1;
        const TFeedResult prog = Feed(*m_pty1, *m_pty2, burst1, burst2, 0, 300, Captured(frame), true);
        frame->CloseLogFile();
        const double rate = static_cast<double>(burst1.size() + burst2.size()) / prog.seconds / 1e6;
        std::printf("  program: %.2f s, %.1f MB/s\n    %s\n    by thread: %s\n", prog.seconds, rate,
                    prog.span.Describe().c_str(), prog.span.DescribeThreads().c_str());
        const std::vector<TPortFeed> feeds = {{PortName(frame, 0), &burst1}, {PortName(frame, 1), &burst2}};
        const TVerifyResult v = VerifyLogFile(log, true, feeds);
        std::printf("  log: %llu records, %s\n", static_cast<unsigned long long>(v.records),
                    v.ok ? "every byte verified" : v.error.c_str());
        verified = prog.complete && v.ok;
        unlink(log.c_str());
        return rate;
    }

    // The open live view, if any: the main window's tool window of that title.
    static wxTopLevelWindow* FindLiveView()
    {
        for (wxWindow* w : wxTopLevelWindows)
        {
            auto* top = wxDynamicCast(w, wxTopLevelWindow);
            if (top && top->GetTitle() == "Live view" && !wxTheApp->IsScheduledForDestruction(top))
                return top;
        }
        return nullptr;
    }

    // Opens the live view as the user does, and waits until it is on screen.
    wxTopLevelWindow* OpenLiveView(TTestMainWindow* frame)
    {
        frame->Menu(ID_LIVE_VIEW);
        wxTopLevelWindow* view = FindLiveView();
        if (view && RunEventLoop(10.0, [&] { return view->IsShownOnScreen(); }))
            return view;
        return nullptr;
    }

    void CloseLiveView(wxTopLevelWindow* view)
    {
        view->Close();
        RunEventLoop(10.0, [&] { return FindLiveView() == nullptr; });
    }

    // The paced feed with the live view open and following; then bursts
    // alternating without and with the view, best of each.
    int MeasureLiveView(TTestMainWindow* frame, const std::vector<uint8_t>& line1, const std::vector<uint8_t>& line2,
                        const std::vector<uint8_t>& burst1, const std::vector<uint8_t>& burst2, TFigures& f)
    {
        std::printf("\n[live view] %.0f bytes/s into each port for %.0f s with the live view open and following\n",
                    m_options.lineRate, m_options.seconds);
        wxTopLevelWindow* view = OpenLiveView(frame);
        if (view == nullptr)
            return Fail("the live view did not open");
        const bool created = FeedIntoLog(frame, "live.log", line1, line2, f.liveLine, f.liveLineVerify, f.liveLost);
        if (!created)
            return Fail("cannot create the log file");
        std::printf("  program: %s\n    by thread: %s\n", f.liveLine.span.Describe().c_str(),
                    f.liveLine.span.DescribeThreads().c_str());
        CloseLiveView(view);

        for (int round = 1; round <= m_options.rounds; ++round)
        {
            for (const bool withView : {false, true})
            {
                std::printf("\n[live view throughput %d/%d] %s MB into each port at once, %s\n", round,
                            m_options.rounds, FormatMB(static_cast<double>(burst1.size())).c_str(),
                            withView ? "the view open and following" : "no view");
                wxTopLevelWindow* open = withView ? OpenLiveView(frame) : nullptr;
                if (withView && open == nullptr)
                    return Fail("the live view did not open");
                bool verified = false;
                const double rate = CaptureBurst(frame, "live-burst.log", burst1, burst2, verified);
                if (open != nullptr)
                    CloseLiveView(open);
                if (rate < 0)
                    return Fail("cannot create the log file");
                if (!verified)
                    f.liveBurstVerified = false;
                double& best = withView ? f.bestWithView : f.bestWithoutView;
                best = std::max(best, verified ? rate : 0.0);
            }
        }
        return 0;
    }

    // The same paced feed copied by `cat`, then captured by the program.
    int MeasureLineRate(TTestMainWindow* frame, const std::vector<uint8_t>& line1, const std::vector<uint8_t>& line2,
                        TFigures& f)
    {
        std::printf("\n[line rate] %.0f bytes/s into each port for %.0f s, copied by cat, then captured\n",
                    m_options.lineRate, m_options.seconds);
        TFeedResult copy;
        std::string error;
        if (!MeasurePlainCopy(m_dir, line1, line2, m_options.lineRate, copy, f.lineCopyCpu, error))
            return Fail("plain copy: " + error);
        f.lineCopySeconds = copy.seconds;
        std::printf("  cat:     processor %.3f s in %.2f s = %.2f %% of one core (user %.3f s, system %.3f s)\n",
                    f.lineCopyCpu.Total(), copy.seconds, 100 * f.lineCopyCpu.Total() / copy.seconds, f.lineCopyCpu.user,
                    f.lineCopyCpu.system);

        const std::vector<TPortFeed> lineFeeds = {{PortName(frame, 0), &line1}, {PortName(frame, 1), &line2}};
        f.lineTotal = line1.size() + line2.size();
        if (!FeedIntoLog(frame, "line.log", line1, line2, f.line, f.lineVerify, f.lost))
            return Fail("cannot create the log file");
        std::printf("  program: %s\n    by thread: %s\n", f.line.span.Describe().c_str(),
                    f.line.span.DescribeThreads().c_str());
        return 0;
    }

    // The paced feed while the simulated trigger holds the ports back.
    int MeasureTriggerHold(TTestMainWindow* frame, const std::vector<uint8_t>& line1, const std::vector<uint8_t>& line2,
                           TFigures& f)
    {
        std::printf("\n[trigger hold] %.0f bytes/s into each port for %.0f s, the simulated trigger raised every "
                    "%u ms for %u ms\n",
                    m_options.lineRate, m_options.seconds, TRIGGER_TIME, TRIGGER_DURATION);
        frame->Engine().SetTrigger(true, TRIGGER_TIME, TRIGGER_DURATION);
        const bool created = FeedIntoLog(frame, "trigger.log", line1, line2, f.trigger, f.triggerVerify, f.triggerLost);
        frame->Engine().SetTrigger(false, TRIGGER_TIME, TRIGGER_DURATION);
        if (!created)
            return Fail("cannot create the log file");
        std::printf("  program: %s\n    by thread: %s\n", f.trigger.span.Describe().c_str(),
                    f.trigger.span.DescribeThreads().c_str());
        return 0;
    }

    // Feeds line1 and line2 at the line rate into a new log file `name`, reads
    // the log back and counts the bytes lost. False when the file cannot be
    // created.
    bool FeedIntoLog(TTestMainWindow* frame, const std::string& name, const std::vector<uint8_t>& line1,
                     const std::vector<uint8_t>& line2, TFeedResult& fed, TVerifyResult& verify, uint64_t& lost)
    {
        const std::string log = m_dir + "/" + name;
        if (!CreateLogFile(frame, log))
            return false;
        RunEventLoop(0.5);
        // The feed takes `seconds`; the tail may take one more read time-out.
        fed = Feed(*m_pty1, *m_pty2, line1, line2, m_options.lineRate, m_options.seconds + 30, Captured(frame), true);
        frame->CloseLogFile();
        const std::vector<TPortFeed> feeds = {{PortName(frame, 0), &line1}, {PortName(frame, 1), &line2}};
        verify = VerifyLogFile(log, true, feeds);
        const uint64_t total = line1.size() + line2.size();
        lost = verify.ok ? 0 : std::max<uint64_t>(verify.Missing(feeds), total - std::min(total, fed.delivered));
        std::printf("  %llu of %llu bytes captured in %.2f s; log: %llu records, %s\n",
                    static_cast<unsigned long long>(fed.delivered), static_cast<unsigned long long>(total), fed.seconds,
                    static_cast<unsigned long long>(verify.records),
                    verify.ok ? "every byte verified" : verify.error.c_str());
        return true;
    }

    // The name port `port` (0 or 1) is open under, as its records show it.
    static std::string PortName(TTestMainWindow* frame, unsigned port)
    {
        return std::string(frame->Engine().Snapshot().port[port].name.utf8_str());
    }

    static bool PortsOpen(TTestMainWindow* frame)
    {
        const TCaptureSnapshot capture = frame->Engine().Snapshot();
        return capture.port[0].opened && capture.port[1].opened;
    }

    static std::function<uint64_t()> Captured(TTestMainWindow* frame)
    {
        return [frame] { return frame->Engine().SavedBytes(); };
    }

    int Summarise(const TFigures& f)
    {
        const double idleOpen = 100 * f.idleOpen.Rate();
        const double idleClosed = 100 * f.idleClosed.Rate();
        const double throughputRatio = f.bestCopy > 0 ? f.bestProgram / f.bestCopy : 0;
        const double lineCopy = f.lineCopyCpu.Total();
        const double lineRatio = lineCopy > 0 ? f.line.span.cpu / lineCopy : 0;
        const double trigger = 100 * f.trigger.span.Rate();
        const bool passIdleOpen = idleOpen <= GOAL_IDLE_CPU;
        const bool passIdleClosed = idleClosed <= GOAL_IDLE_CPU;
        const bool passThroughput = f.burstVerified && throughputRatio >= GOAL_THROUGHPUT_RATIO;
        const bool passLost = f.lineVerify.ok && f.lost == 0;
        const bool passLineCpu = lineCopy > 0 && lineRatio <= GOAL_LINE_RATE_CPU_RATIO;
        const bool passTrigger = trigger <= GOAL_TRIGGER_CPU && f.triggerVerify.ok && f.triggerLost == 0;
        const double liveAbove = 100 * (f.liveLine.span.Rate() - f.line.span.Rate());
        const double liveRatio = f.bestWithoutView > 0 ? f.bestWithView / f.bestWithoutView : 0;
        const bool passLiveLost = f.liveLineVerify.ok && f.liveLost == 0;
        const bool passLiveCpu = liveAbove <= GOAL_LIVE_VIEW_CPU;
        const bool passLiveThroughput = f.liveBurstVerified && liveRatio >= GOAL_LIVE_VIEW_THROUGHPUT;

        std::printf("\n");
        std::printf("%s idle, ports open: %.2f %% of one core (goal <= %.1f %%)\n", passIdleOpen ? "PASS" : "MISS",
                    idleOpen, GOAL_IDLE_CPU);
        std::printf("%s idle, ports closed: %.2f %% of one core (goal <= %.1f %%)\n", passIdleClosed ? "PASS" : "MISS",
                    idleClosed, GOAL_IDLE_CPU);
        std::printf("%s throughput: %.1f MB/s captured against %.1f MB/s by cat = %.2fx (goal >= %.2fx)%s\n",
                    passThroughput ? "PASS" : "MISS", f.bestProgram, f.bestCopy, throughputRatio, GOAL_THROUGHPUT_RATIO,
                    f.burstVerified ? ", every byte verified" : ", LOG NOT VERIFIED");
        std::printf("%s line rate, bytes lost: %llu of %llu (goal 0)\n", passLost ? "PASS" : "MISS",
                    static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.lineTotal));
        std::printf("%s line rate, processor: %.3f s (%.2f %% of one core) against %.3f s (%.2f %%) by cat = %.2fx "
                    "(goal <= %.1fx)\n",
                    passLineCpu ? "PASS" : "MISS", f.line.span.cpu, 100 * f.line.span.Rate(), lineCopy,
                    f.lineCopySeconds > 0 ? 100 * lineCopy / f.lineCopySeconds : 0.0, lineRatio,
                    GOAL_LINE_RATE_CPU_RATIO);
        std::printf("%s trigger hold: %.2f %% of one core (goal <= %.1f %%), %llu bytes lost\n",
                    passTrigger ? "PASS" : "MISS", trigger, GOAL_TRIGGER_CPU,
                    static_cast<unsigned long long>(f.triggerLost));
        std::printf("%s live view, bytes lost: %llu of %llu (goal 0)\n", passLiveLost ? "PASS" : "MISS",
                    static_cast<unsigned long long>(f.liveLost), static_cast<unsigned long long>(f.lineTotal));
        std::printf("%s live view, processor: %.2f %% of one core with the view against %.2f %% without = %+.2f %% "
                    "(goal <= +%.1f %%)\n",
                    passLiveCpu ? "PASS" : "MISS", 100 * f.liveLine.span.Rate(), 100 * f.line.span.Rate(), liveAbove,
                    GOAL_LIVE_VIEW_CPU);
        std::printf("%s live view, throughput: %.1f MB/s with the view against %.1f MB/s without = %.2fx "
                    "(goal >= %.2fx)%s\n",
                    passLiveThroughput ? "PASS" : "MISS", f.bestWithView, f.bestWithoutView, liveRatio,
                    GOAL_LIVE_VIEW_THROUGHPUT, f.liveBurstVerified ? ", every byte verified" : ", LOG NOT VERIFIED");
        return passIdleOpen && passIdleClosed && passThroughput && passLost && passLineCpu && passTrigger &&
                       passLiveLost && passLiveCpu && passLiveThroughput
                   ? 0
                   : 2;
    }

    TOptions m_options;
    std::string m_dir;
    const TPtyPair* m_pty1 = nullptr;
    const TPtyPair* m_pty2 = nullptr;
};

void PrintAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "assertion %s failed in %s (%s:%d): %s\n", static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(msg.utf8_str()));
}

class TCaptureBenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Errors and failed assertions go to the terminal: a message box would
        // stop an unattended run.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxSetAssertHandler(PrintAssert);
        // Not wxApp::OnInit: its command-line parser does not know our options.
        if (!ParseOptions(argc, argv, m_options))
        {
            std::fprintf(stderr, "usage: tamrisk_capture_bench [--mib N] [--seconds S] [--rate BYTES_PER_S] "
                                 "[--rounds R] [--keep] [--soak MINUTES]\n");
            return false;
        }
        return true;
    }

    int OnRun() override
    {
        TBench bench(m_options);
        m_result = bench.Run();
        return m_result;
    }

    int OnExit() override
    {
        wxApp::OnExit();
        return m_result;
    }

private:
    TOptions m_options;
    int m_result = 1;
};
}  // namespace

wxIMPLEMENT_APP(TCaptureBenchApp);
