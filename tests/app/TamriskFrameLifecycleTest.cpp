// The main window's life cycle on a real window: what it shows right after
// construction, its version texts, its icon, and the two ways out (close box
// and "&Quit"), which both destroy it at once and end the event loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/weakref.h>

#include "app/AppIcon.h"
#include "app/TamriskFrame.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsFileFixture.h"

namespace {

// Answers every modal dialog at once and remembers it, so that a question on
// the way out fails the test instead of hanging it.
class DialogRecorder : public wxModalDialogHook
{
public:
    DialogRecorder() { Register(); }
    ~DialogRecorder() override { Unregister(); }

    std::vector<wxString> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        shown.push_back(dialog->GetTitle());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class TamriskFrameLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clear away frames of earlier tests, so that "last window" means ours.
        ASSERT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
    }

    void TearDown() override
    {
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
        gMainFrame = nullptr;
    }

    // The program starts without a settings file of an earlier run; whatever
    // was beside the test binary is put back afterwards.
    SettingsFileFixture m_settingsFile;
};

TEST_F(TamriskFrameLifecycle, ShowsThePromptAndTheShortVersionWhenBuilt)
{
    auto* frame = new TamriskFrame(nullptr);
    // Before the event loop runs: the first poll tick replaces field 1.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Choose Com Ports and create Log file");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1), "Tamrisk Ver. 02.05");
    EXPECT_EQ(frame->GetTitle(), "Tamrisk");
    EXPECT_EQ(frame->GetSize(), wxSize(624, 444));
    EXPECT_TRUE(frame->HasFlag(wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL));

    // Capture options match the controls' initial state.
    EXPECT_TRUE(frame->m_hexMode);
    EXPECT_FALSE(frame->m_breakEnabled);
    EXPECT_EQ(frame->m_breakPatternLen, 0);
    EXPECT_EQ(frame->m_savedBytes, 0u);
    EXPECT_FALSE(frame->m_rtsSimEnabled);
    EXPECT_FALSE(frame->m_rtsLevel);
    EXPECT_EQ(frame->m_rtsTime, 1u);
    EXPECT_EQ(frame->m_rtsDuration, 1u);
    EXPECT_EQ(gLogFile.load(), nullptr);
    frame->Destroy();
}

TEST(TamriskFrameVersion, ShortAndLongTexts)
{
    EXPECT_EQ(TamriskFrame::GetVersionText(false), "Tamrisk Ver. 02.05");

    const wxString longText = TamriskFrame::GetVersionText(true);
    const wxArrayString lines = wxStringTokenize(longText, "\n", wxTOKEN_RET_EMPTY_ALL);
    ASSERT_EQ(lines.size(), 4u) << longText;
    EXPECT_EQ(lines[0], "Tamrisk Ver. 02.05");
    EXPECT_FALSE(lines[1].empty());  // author credit
    EXPECT_TRUE(lines[2].StartsWith("http")) << lines[2];
    EXPECT_EQ(lines[3], "2012");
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
    auto* frame = new TamriskFrame(nullptr);
    frame->SetIcons(GetAppIcons());
    EXPECT_EQ(frame->GetIcons().GetIconCount(), 2u);
    EXPECT_TRUE(frame->GetIcons().GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NONE).IsOk());
    EXPECT_TRUE(frame->GetIcons().GetIcon(wxSize(16, 16), wxIconBundle::FALLBACK_NONE).IsOk());
    frame->Destroy();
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
        auto* frame = new TamriskFrame(nullptr);
        gMainFrame = frame;
        frame->Show();
        PumpEvents();
        wxWeakRef<TamriskFrame> alive(frame);

        DialogRecorder dialogs;
        way.act(frame);
        EXPECT_TRUE(dialogs.shown.empty()) << "asked: " << dialogs.shown[0];
        ASSERT_TRUE(alive);
        EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));

        ASSERT_TRUE(WaitFor([&] { return !alive; }));
        EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
        EXPECT_NE(wxTheApp->GetTopWindow(), static_cast<wxWindow*>(frame));
        EXPECT_EQ(gMainFrame, nullptr) << "left pointing at a deleted window";
        EXPECT_EQ(gLogFile.load(), nullptr);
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
        auto* frame = new TamriskFrame(nullptr);
        gMainFrame = frame;
        wxTheApp->SetTopWindow(frame);
        frame->Show();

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

} // namespace
