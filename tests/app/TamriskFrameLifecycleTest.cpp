// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's life cycle on a real window: what it shows right after
// construction, its version texts, its icon, and the two ways out (close box
// and "&Quit"), which both destroy it at once and end the event loop.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/weakref.h>

#include "app/AppIcon.h"
#include "support/MainWindowTest.h"
#include "support/ModalRecorder.h"

namespace {

// Starts without a settings file of an earlier run.
using TamriskFrameLifecycle = TMainWindowTest;

TEST_F(TamriskFrameLifecycle, ShowsThePromptAndTheShortVersionWhenBuilt)
{
    MakeFrame(std::nullopt);
    TamriskFrame* frame = m_frame;
    // Before the event loop runs: the first poll tick replaces field 1.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Choose Com Ports and create Log file");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1), "Tamrisk Ver. 02.05");
    EXPECT_EQ(frame->GetTitle(), "Tamrisk");
    EXPECT_EQ(frame->GetSize(), wxSize(624, 444));
    EXPECT_TRUE(frame->HasFlag(wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL));

    // The capture's options match the controls' initial state (HEX), the
    // simulated trigger is off, and there is no log file yet.
    TCaptureEngine& engine = frame->Engine();
    EXPECT_TRUE(engine.HexMode());
    EXPECT_FALSE(engine.TriggerOn());
    EXPECT_EQ(engine.TriggerPeriod(), 1u);
    EXPECT_EQ(engine.TriggerPulse(), 1u);
    const TCaptureSnapshot capture = engine.Snapshot();
    EXPECT_EQ(capture.savedBytes, 0u);
    EXPECT_FALSE(capture.hasLogFile);
    EXPECT_FALSE(capture.logWriteFailed);
    for (const TPortSnapshot& port : capture.port)
    {
        EXPECT_TRUE(port.present) << "its reader runs";
        EXPECT_FALSE(port.opened) << "no port is opened at start-up";
    }
}

TEST(TamriskFrameVersion, ShortAndLongTexts)
{
    EXPECT_EQ(TamriskFrame::GetVersionText(false), "Tamrisk Ver. 02.05");

    const wxString longText = TamriskFrame::GetVersionText(true);
    const wxArrayString lines = wxStringTokenize(longText, "\n", wxTOKEN_RET_EMPTY_ALL);
    ASSERT_EQ(lines.size(), 7u) << longText;
    EXPECT_EQ(lines[0], "Tamrisk Ver. 02.05");
    EXPECT_FALSE(lines[1].empty());  // author credit
    EXPECT_TRUE(lines[2].StartsWith("http")) << lines[2];
    // The holder and years of packaging/copyright.
    EXPECT_EQ(lines[3], "Copyright 2012-2026 the Tamrisk developers");
    EXPECT_EQ(lines[4], "");
    // The licence the program is published under, and no warranty.
    EXPECT_NE(lines[5].Find("GNU General Public License, version 3 or later"), wxNOT_FOUND) << lines[5];
    EXPECT_NE(lines[6].Find("ABSOLUTELY NO WARRANTY"), wxNOT_FOUND) << lines[6];
}

TEST(TamriskIcon, BundleHoldsBothSizesInSixteenColours)
{
    const wxIconBundle icons = GetAppIcons();
    ASSERT_EQ(icons.GetIconCount(), 2u);
    for (int size : {32, 16})
    {
        SCOPED_TRACE(size);
        const wxIcon icon = icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetWidth(), size);
        EXPECT_EQ(icon.GetHeight(), size);
        const wxImage image = wxBitmap(icon).ConvertToImage();
        ASSERT_TRUE(image.IsOk());
        const unsigned long colours = image.CountColours(16);
        EXPECT_LE(colours, 16u);
        EXPECT_GE(colours, 4u) << "an icon of a single colour is no drawing";
    }
}

TEST_F(TamriskFrameLifecycle, IconIsSetOnTheMainWindow)
{
    MakeFrame(std::nullopt);
    m_frame->SetIcons(GetAppIcons());
    EXPECT_EQ(m_frame->GetIcons().GetIconCount(), 2u);
    EXPECT_TRUE(m_frame->GetIcons().GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NONE).IsOk());
    EXPECT_TRUE(m_frame->GetIcons().GetIcon(wxSize(16, 16), wxIconBundle::FALLBACK_NONE).IsOk());
}

// The ways a user ends the program. Each must destroy the window at once,
// without a question and without a veto, and the window must then go away.
struct WayOut
{
    const char* name;
    void (*act)(TamriskFrame*);
};

const WayOut WAYS_OUT[] = {
    {"close box",
     [](TamriskFrame* f) {
         // What the toolkit sends for the close box: a request that may be vetoed.
         EXPECT_TRUE(f->Close(false));
     }},
    {"forced close", [](TamriskFrame* f) { EXPECT_TRUE(f->Close(true)); }},
    {"menu &Quit",
     [](TamriskFrame* f) {
         wxCommandEvent event(wxEVT_MENU, ID_QUIT);
         event.SetEventObject(f);
         EXPECT_TRUE(f->GetEventHandler()->ProcessEvent(event));
     }},
};

TEST_F(TamriskFrameLifecycle, EveryWayOutDestroysTheWindowWithoutAQuestion)
{
    for (const WayOut& way : WAYS_OUT)
    {
        SCOPED_TRACE(way.name);
        MakeFrame(std::nullopt);
        TamriskFrame* frame = m_frame;
        PumpEvents();
        wxWeakRef<TamriskFrame> alive(frame);

        // A question on the way out is answered at once, and fails the test
        // instead of hanging it.
        TModalRecorder dialogs(wxID_CANCEL);
        way.act(frame);
        EXPECT_TRUE(dialogs.shown.empty()) << "asked: " << dialogs.shown[0];
        ASSERT_TRUE(alive);
        EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));

        ASSERT_TRUE(WaitFor([&] { return !alive; }));
        EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
        EXPECT_NE(wxTheApp->GetTopWindow(), static_cast<wxWindow*>(frame));
        EXPECT_EQ(gMainFrame, nullptr) << "left pointing at a deleted window";
    }
}

// The real program runs the application's main loop with exit-on-last-frame;
// run one here the same way and check that each way out ends it.
TEST_F(TamriskFrameLifecycle, EveryWayOutEndsTheMainLoop)
{
    wxTheApp->SetExitOnFrameDelete(true);
    for (const WayOut& way : WAYS_OUT)
    {
        SCOPED_TRACE(way.name);
        MakeFrame(std::nullopt);
        TamriskFrame* frame = m_frame;
        wxTheApp->SetTopWindow(frame);

        bool timedOut = false;
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            timedOut = true;
            wxTheApp->ExitMainLoop();
        });
        guard.StartOnce(30000);
        wxTheApp->CallAfter([frame, &way] { way.act(frame); });

        wxTheApp->MainLoop();
        guard.Stop();
        EXPECT_FALSE(timedOut) << "the main loop did not end";
        EXPECT_TRUE(wxTopLevelWindows.empty());
    }
    wxTheApp->SetExitOnFrameDelete(false);
}

}  // namespace

namespace {

// A log file whose writes hang: a FIFO that is open for reading but never read.
// Every way out still closes the window promptly; the ports are free after.
class HungLogFile : public TMainWindowPtyTest
{};

TEST_F(HungLogFile, EveryWayOutClosesTheWindowWithinTwoSeconds)
{
    // As the program does: a FIFO whose reader goes is a failed write.
    signal(SIGPIPE, SIG_IGN);
    for (const WayOut& way : WAYS_OUT)
    {
        SCOPED_TRACE(way.name);
        const std::string fifo = m_dir.File("hung" + std::to_string(&way - WAYS_OUT) + ".fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(MakeFrameOnPtys());
        ASSERT_TRUE(m_frame->CreateLogFile(fifo));
        // HEX records of this much fill the pipe many times over.
        ASSERT_TRUE(m_pty1.Send(std::string(300000, 'x')));
        ASSERT_TRUE(WaitFor([&] { return m_frame->Engine().QueuedBytes(0) > 0; }));

        wxWeakRef<TamriskFrame> alive(m_frame);
        const auto before = std::chrono::steady_clock::now();
        way.act(m_frame);
        ASSERT_TRUE(WaitFor([&] { return !alive; }, std::chrono::seconds(20)));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        EXPECT_TRUE(DeviceIsFree(m_pty1.SlavePath()));
        close(reader);  // the writer left behind fails its write now and ends
    }
}

}  // namespace
