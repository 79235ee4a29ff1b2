// The whole capture road under load: the real main window with its two reader
// threads on pseudo-terminals, the real byte sink and a real log file. Reports
//   - throughput: a burst into both ports at once, as fast as the
//     pseudo-terminals take it, against `cat` of the same feed into files;
//   - line rate: 184,320 bytes/s into each port, processor time above idle
//     and bytes lost;
//   - idle: ports open, no traffic, against a bare window with a 1 ms timer.
// Every captured byte is read back from the log and compared with the feed.
// The feeders are child processes, so this process's processor time is the
// program's alone. Runs under a display (xvfb-run -a).
//
// Usage: tamrisk_capture_bench [--mib N] [--seconds S] [--rate BYTES_PER_S]
//                              [--rounds R] [--keep]
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ProcessCpu.h"
#include "PtyFeed.h"
#include "app/TamriskFrame.h"
#include "capture/TCommunication.h"
#include "serial/PortTables.h"
#include "support/LogReader.h"
#include "support/PtyPair.h"
#include "support/SettingsFileFixture.h"
#include "support/TestMainWindow.h"

namespace
{
// Goals the figures are held against.
constexpr double GOAL_THROUGHPUT_RATIO = 0.5;   // of the plain copy
constexpr double GOAL_LINE_RATE_CPU = 3.0;      // percent of one core above idle
constexpr double GOAL_IDLE_RATIO = 1.25;        // of the bare 1 ms timer window

// How often the waiting loop looks at the saved-byte count. The same check
// timer runs in every measured phase, so its small cost cancels out.
constexpr int CHECK_MS = 20;

struct TOptions
{
    uint64_t burstBytes = 20ull << 20;
    double seconds = 10.0;
    double lineRate = 184320.0;
    int rounds = 3;  // throughput: best of each, alternating copy and program
    int idleSlices = 5;  // idle: floor and main window alternate in this many slices
    bool keep = false;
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
            else
                return false;
        }
        else
            return false;
    }
    return true;
}

// Runs the event loop until `done` holds or `timeout` seconds have passed;
// returns done(). With no condition it simply runs for `timeout` seconds.
bool RunEventLoop(double timeout, const std::function<bool()>& done = nullptr)
{
    if (done && done())
        return true;
    wxGUIEventLoop loop;
    wxTimer check;
    const double deadline = MonotonicSeconds() + timeout;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if ((done && done()) || MonotonicSeconds() >= deadline)
            loop.Exit();
    });
    check.Start(CHECK_MS);
    loop.Run();
    check.Stop();
    return done && done();
}

// Processor seconds this process spends over a stretch of wall time. The GUI
// thread's share is told apart because it runs the poll timer,
// while the readers and the byte sink run on their own threads.
struct TCpuSpan
{
    TCpuTimes process;
    TCpuTimes gui;
    double wall = 0;
    double cpu = 0;  // process.Total()
    double Rate() const { return wall > 0 ? cpu / wall : 0; }

    // Starts the span now; End closes it.
    void Begin()
    {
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
    }
    // Adds another span's times, for figures summed over several slices.
    TCpuSpan& operator+=(const TCpuSpan& o)
    {
        process = {process.user + o.process.user, process.system + o.process.system};
        gui = {gui.user + o.gui.user, gui.system + o.gui.system};
        wall += o.wall;
        cpu += o.cpu;
        return *this;
    }

    std::string Describe() const
    {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "processor %.3f s in %.2f s = %.2f %% of one core (user %.3f s, system %.3f s; "
                      "GUI thread %.3f s, other threads %.3f s)",
                      cpu, wall, 100 * Rate(), process.user, process.system, gui.Total(), std::max(0.0, cpu - gui.Total()));
        return buf;
    }

private:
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

// The floor the program's 1 ms poll timer sets: a bare window whose timer
// does nothing.
TCpuSpan MeasureBareTimerWindow(double seconds)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "timer floor");
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
    frame->Show();
    RunEventLoop(1.0);  // let the window settle before measuring
    timer.Start(1);
    const TCpuSpan span = MeasureIdle(seconds);
    timer.Stop();
    frame->Destroy();
    RunEventLoop(0.2);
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
// with its save dialog answered with `path`.
bool CreateLogFile(TTestMainWindow* frame, const std::string& path)
{
    if (!frame->CreateLogFile(path))
        return false;
    wxFile* file = gLogFile.load();
    return file && file->IsOpened() && frame->m_savedBytes.load() == 0;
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
// for STALL_SECONDS.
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
        RunEventLoop(timeout, over);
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

// The kernel's own pace: `cat` of each slave into a file.
bool MeasurePlainCopy(const std::string& dir, const std::vector<uint8_t>& data1,
                      const std::vector<uint8_t>& data2, TFeedResult& result, std::string& error)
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
    result = Feed(pty1, pty2, data1, data2, 0, 120, [&] { return FileSize(out1) + FileSize(out2); }, false);
    if (!result.complete)
        std::printf("  note: copies %llu and %llu bytes; cat 1 %s, cat 2 %s\n",
                    static_cast<unsigned long long>(FileSize(out1)), static_cast<unsigned long long>(FileSize(out2)),
                    ChildState(cat1).c_str(), ChildState(cat2).c_str());
    StopChild(cat1);
    StopChild(cat2);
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
                    FormatMB(static_cast<double>(m_options.burstBytes)).c_str(), m_options.lineRate,
                    m_options.seconds);

        const int result = RunPhases();
        if (!m_options.keep)
        {
            for (const char* name : {"idle.log", "burst.log", "line.log"})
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
        TCpuSpan floor;       // bare timer window, summed over the slices
        TCpuSpan idle;        // main window idle, summed over the slices
        TCpuSpan lineIdle;    // main window idle just before and after the line-rate feed
        double bestCopy = 0;
        double bestProgram = 0;
        bool burstVerified = true;
        TFeedResult line;
        TVerifyResult lineVerify;
        uint64_t lineTotal = 0;
        uint64_t lost = 0;
    };

    // The machine is shared and its load changes during a run, so each
    // comparison is made between measurements taken close together: the
    // floor and the main window's idle time alternate in short slices (a new
    // main window each time), and the line-rate feed is bracketed by idle
    // measurements of the same window.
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
        const double slice = m_options.seconds / m_options.idleSlices;
        std::printf("\n[idle] %.0f s each, in %d alternating slices: a bare window with a 1 ms repeating timer, "
                    "and the main window with both ports open, a log file open and no traffic\n",
                    m_options.seconds, m_options.idleSlices);
        for (int i = 1; i <= m_options.idleSlices; ++i)
        {
            const TCpuSpan floor = MeasureBareTimerWindow(slice);
            TCpuSpan idle;
            const int result = WithMainWindow(pty1, pty2, [&](TTestMainWindow* frame) {
                return MeasureWindowIdle(frame, slice, idle) ? 0 : Fail("cannot create the log file");
            });
            if (result != 0)
                return result;
            std::printf("  %d: floor %.2f %%, main window %.2f %% of one core\n", i, 100 * floor.Rate(),
                        100 * idle.Rate());
            f.floor += floor;
            f.idle += idle;
        }
        std::printf("  floor:       %s\n  main window: %s\n", f.floor.Describe().c_str(), f.idle.Describe().c_str());

        const int result = WithMainWindow(pty1, pty2, [&](TTestMainWindow* frame) {
            return MeasureCapture(frame, burst1, burst2, line1, line2, f);
        });
        return result != 0 ? result : Summarise(f);
    }

    // Runs `body` with a new main window whose ports are open, then destroys
    // the window.
    int WithMainWindow(const TPtyPair& pty1, const TPtyPair& pty2, const std::function<int(TTestMainWindow*)>& body)
    {
        auto* frame = new TTestMainWindow;
        gMainFrame = frame;
        frame->Show();
        int result = 0;
        if (!gComm1 || !gComm2)
            result = Fail("the main window has no reader threads");
        else
        {
            frame->OpenPorts();
            if (!gComm1->m_opened || !gComm2->m_opened)
                result = Fail("the ports did not open on " + pty1.SlavePath() + " and " + pty2.SlavePath());
            else
                result = body(frame);
        }
        frame->Destroy();
        RunEventLoop(10.0, [&] { return !wxTheApp->IsScheduledForDestruction(frame); });
        return result;
    }

    // Ports open, a log file waiting, no traffic.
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

    int MeasureCapture(TTestMainWindow* frame, const std::vector<uint8_t>& burst1, const std::vector<uint8_t>& burst2,
                       const std::vector<uint8_t>& line1, const std::vector<uint8_t>& line2, TFigures& f)
    {
        const std::string com1 = std::string(gComm1->GetPortName().utf8_str());
        const std::string com2 = std::string(gComm2->GetPortName().utf8_str());
        // The feeders write into the masters of the pseudo-terminals whose
        // slaves the settings file gave to COM1 and COM2.
        const TPtyPair& pty1 = *m_pty1;
        const TPtyPair& pty2 = *m_pty2;

        // Throughput: the plain copy and the program, alternating, best of each.
        auto captured = [frame] { return static_cast<uint64_t>(frame->m_savedBytes.load()); };
        const std::vector<TPortFeed> burstFeeds = {{com1, &burst1}, {com2, &burst2}};
        const double burstTotal = static_cast<double>(burst1.size() + burst2.size());
        for (int round = 1; round <= m_options.rounds; ++round)
        {
            std::printf("\n[throughput %d/%d] %s MB into each port at once\n", round, m_options.rounds,
                        FormatMB(static_cast<double>(burst1.size())).c_str());
            TFeedResult copy;
            std::string error;
            if (!MeasurePlainCopy(m_dir, burst1, burst2, copy, error))
                return Fail("plain copy: " + error);
            const double copyRate = burstTotal / copy.seconds / 1e6;
            std::printf("  cat:     %.2f s, %.1f MB/s\n", copy.seconds, copyRate);

            const std::string log = m_dir + "/burst.log";
            if (!CreateLogFile(frame, log))
                return Fail("cannot create the log file");
            const TFeedResult prog = Feed(pty1, pty2, burst1, burst2, 0, 300, captured, true);
            frame->CloseLogFile();
            const double progRate = burstTotal / prog.seconds / 1e6;
            std::printf("  program: %.2f s, %.1f MB/s\n    %s\n", prog.seconds, progRate,
                        prog.span.Describe().c_str());
            const TVerifyResult v = VerifyLogFile(log, true, burstFeeds);
            std::printf("  log: %llu records, %s\n", static_cast<unsigned long long>(v.records),
                        v.ok ? "every byte verified" : v.error.c_str());
            if (!prog.complete || !v.ok)
                f.burstVerified = false;
            f.bestCopy = std::max(f.bestCopy, copyRate);
            f.bestProgram = std::max(f.bestProgram, prog.complete && v.ok ? progRate : 0.0);
            if (round < m_options.rounds)
                unlink(log.c_str());
        }

        std::printf("\n[line rate] %.0f bytes/s into each port for %.0f s, between two idle measurements of %.0f s\n",
                    m_options.lineRate, m_options.seconds, m_options.seconds / 2);
        TCpuSpan before;
        if (!MeasureWindowIdle(frame, m_options.seconds / 2, before))
            return Fail("cannot create the log file");
        const std::string lineLog = m_dir + "/line.log";
        if (!CreateLogFile(frame, lineLog))
            return Fail("cannot create the log file");
        RunEventLoop(0.5);
        // The feed takes `seconds`; the tail may take one more read time-out.
        f.line = Feed(pty1, pty2, line1, line2, m_options.lineRate, m_options.seconds + 30, captured, true);
        frame->CloseLogFile();
        TCpuSpan after;
        if (!MeasureWindowIdle(frame, m_options.seconds / 2, after))
            return Fail("cannot create the log file");
        f.lineIdle = before;
        f.lineIdle += after;

        const std::vector<TPortFeed> lineFeeds = {{com1, &line1}, {com2, &line2}};
        f.lineVerify = VerifyLogFile(lineLog, true, lineFeeds);
        f.lineTotal = line1.size() + line2.size();
        f.lost = f.lineVerify.ok ? 0
                                 : std::max<uint64_t>(f.lineVerify.Missing(lineFeeds), f.lineTotal - f.line.delivered);
        std::printf("  %llu of %llu bytes captured in %.2f s; log: %llu records, %s\n",
                    static_cast<unsigned long long>(f.line.delivered), static_cast<unsigned long long>(f.lineTotal),
                    f.line.seconds, static_cast<unsigned long long>(f.lineVerify.records),
                    f.lineVerify.ok ? "every byte verified" : f.lineVerify.error.c_str());
        std::printf("  line rate: %s\n", f.line.span.Describe().c_str());
        std::printf("  idle:      %s\n", f.lineIdle.Describe().c_str());
        return 0;
    }

    int Summarise(const TFigures& f)
    {
        const double aboveIdle = (f.line.span.Rate() - f.lineIdle.Rate()) * 100;
        const double throughputRatio = f.bestCopy > 0 ? f.bestProgram / f.bestCopy : 0;
        const double idleRatio = f.floor.Rate() > 0 ? f.idle.Rate() / f.floor.Rate() : 0;
        const bool passThroughput = f.burstVerified && throughputRatio >= GOAL_THROUGHPUT_RATIO;
        const bool passLost = f.lineVerify.ok && f.lost == 0;
        const bool passCpu = aboveIdle <= GOAL_LINE_RATE_CPU;
        const bool passIdle = idleRatio <= GOAL_IDLE_RATIO;

        std::printf("\n");
        std::printf("%s throughput: %.1f MB/s captured against %.1f MB/s by cat = %.2fx (goal >= %.2fx)%s\n",
                    passThroughput ? "PASS" : "MISS", f.bestProgram, f.bestCopy, throughputRatio,
                    GOAL_THROUGHPUT_RATIO, f.burstVerified ? ", every byte verified" : ", LOG NOT VERIFIED");
        std::printf("%s line rate, bytes lost: %llu of %llu (goal 0)\n", passLost ? "PASS" : "MISS",
                    static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.lineTotal));
        std::printf("%s line rate, processor above idle: %.2f %% of one core (%.2f %% against %.2f %%; goal <= %.1f %%)\n",
                    passCpu ? "PASS" : "MISS", aboveIdle, 100 * f.line.span.Rate(), 100 * f.lineIdle.Rate(),
                    GOAL_LINE_RATE_CPU);
        std::printf("%s idle: %.2f %% of one core against %.2f %% for the bare 1 ms timer window = %.2fx "
                    "(goal <= %.2fx)\n",
                    passIdle ? "PASS" : "MISS", 100 * f.idle.Rate(), 100 * f.floor.Rate(), idleRatio, GOAL_IDLE_RATIO);
        return passThroughput && passLost && passCpu && passIdle ? 0 : 2;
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
            std::fprintf(stderr,
                         "usage: tamrisk_capture_bench [--mib N] [--seconds S] [--rate BYTES_PER_S] "
                         "[--rounds R] [--keep]\n");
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
