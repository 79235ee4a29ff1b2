// SPDX-License-Identifier: GPL-3.0-or-later
// The poll timer: the status texts it refreshes from the capture engine's
// snapshot, on a real capture of pseudo-terminals, and how often it wakes,
// which the simulated trigger no longer changes: the trigger follows the
// clock inside the engine. Where a test must know when the texts refresh, it
// stops the window's own timer and delivers the ticks itself.
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "capture/PortRows.h"
#include "serial/PortTables.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"

namespace {

using namespace std::chrono_literals;

const wxString PROMPT = "Choose Com Ports and create Log file";
const wxString WRITE_FAILED = "Error on writing log file: data is held back";

class PollTimer : public TMainWindowTest
{
protected:
    int m_wakes = 0;  // poll timer events seen; a member, for it outlives the test body
};

TEST_F(PollTimer, FirstTickShowsTheConfiguredPortsAllClosed)
{
    // The window's own timer: the first tick replaces the version text.
    ASSERT_TRUE(MakeFrame(SettingsText(2, 5, 4)));
    ASSERT_TRUE(WaitFor([&] { return m_frame->Status(1).StartsWith("1. Com port"); }));

    EXPECT_EQ(m_frame->Status(1), "1. Com port COM3 closed. 2. Com port COM6 closed");
    EXPECT_EQ(m_frame->Port1NameText(), "COM3");
    EXPECT_EQ(m_frame->Port2NameText(), "COM6");
    EXPECT_EQ(m_frame->BaudText(), "9600");
    EXPECT_EQ(m_frame->SavedCountText(), "0");
    EXPECT_EQ(m_frame->Status(0), PROMPT);
}

// The timer only refreshes texts, ten times a second, whatever the simulated
// trigger does: with the trigger at 10/3 it once woke the event loop at every
// change of the trigger's level.
TEST_F(PollTimer, TheTriggerDoesNotMakeTheTimerWakeMoreOften)
{
    ASSERT_TRUE(MakeFrame());
    m_frame->Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent& event) {
            ++m_wakes;
            event.Skip();  // the window's own handler runs as well
        },
        POLL_TIMER_ID);
    for (const bool trigger : {false, true})
    {
        SCOPED_TRACE(trigger ? "trigger on at 10/3" : "trigger off");
        m_frame->Engine().SetTrigger(trigger, 10, 3);
        m_wakes = 0;
        const auto start = std::chrono::steady_clock::now();
        WaitFor([] { return false; }, 1s);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(m_wakes, 1) << "the timer does not run";
        // A late wake only makes fewer.
        EXPECT_LE(m_wakes, elapsed.count() / POLL_MS + 2) << "in " << elapsed.count() << " ms";
    }
    m_frame->StopPollTimer();
}

// A window reading COM1 and COM2 on pseudo-terminals into a HEX log.
class PollTimerCapture : public TMainWindowPtyTest
{
protected:
    void SetUp() override
    {
        TMainWindowPtyTest::SetUp();
        ASSERT_TRUE(MakeFrameOnPtys());
        m_log = m_dir.File("poll.log");
        ASSERT_TRUE(m_frame->CreateLogFile(m_log));
    }

    std::string m_log;
};

TEST_F(PollTimerCapture, TheWindowsOwnTimerFollowsTheSavedCount)
{
    ASSERT_TRUE(Capture("0123456789"));
    EXPECT_TRUE(WaitFor([&] { return m_frame->SavedCountText() == "10"; })) << m_frame->SavedCountText();
    ASSERT_TRUE(Capture(std::string(4000, 'x')));
    EXPECT_TRUE(WaitFor([&] { return m_frame->SavedCountText() == "4010"; })) << m_frame->SavedCountText();
}

TEST_F(PollTimerCapture, ATickShowsTheCountAsItIsThen)
{
    m_frame->StopPollTimer();
    m_frame->Tick();
    ASSERT_EQ(m_frame->SavedCountText(), "0");

    ASSERT_TRUE(Capture("abc"));
    PumpEvents();
    EXPECT_EQ(m_frame->SavedCountText(), "0") << "refreshed without a tick";
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "3");
}

// A refresh tick on which nothing the texts show has changed leaves them
// alone; a change of any one thing they show makes the next one write them.
TEST_F(PollTimerCapture, ATickRewritesTheTextsOnlyWhenSomethingTheyShowChanged)
{
    m_frame->StopPollTimer();
    m_frame->Tick();
    ASSERT_EQ(m_frame->SavedCountText(), "0");

    m_frame->OverwriteSavedCountText("stale");
    m_frame->Tick();
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "stale") << "a tick with nothing changed wrote the texts";

    FileSizeLimit limit;
    const std::string path = m_dir.Path() + "/adapter";
    const std::string oldPath = PortNames[3].devicePath;
    auto writeFailed = [&] { return m_frame->Engine().Snapshot().logWriteFailed; };
    const struct
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    } changes[] = {
        {"saved bytes", [&] { ASSERT_TRUE(Capture("hello")); }, [&] { return m_frame->SavedCountText() == "5"; }},
        {"log write failed",
         [&] {
             // Room for part of the next record only.
             ASSERT_TRUE(limit.Set(ReadWholeFile(m_log).size() + 10));
             ASSERT_TRUE(m_pty1.Send(std::string(40, 'w')));
             ASSERT_TRUE(WaitFor(writeFailed));
         },
         [&] { return m_frame->Status(0) == WRITE_FAILED; }},
        {"log written again",
         [&] {
             limit.Lift();
             ASSERT_TRUE(WaitFor([&] { return !writeFailed() && m_frame->Engine().SavedBytes() == 45; }));
         },
         [&] { return m_frame->Status(0) == PROMPT && m_frame->SavedCountText() == "45"; }},
        {"ports closed", [&] { m_frame->ClosePorts(); },
         [&] { return m_frame->Status(1) == "1. Com port COM1 closed. 2. Com port COM2 closed"; }},
        {"port chosen", [&] { SetPortRow(m_frame->Engine(), 0, 3); },
         [&] { return m_frame->Port1NameText() == "COM4" && m_frame->Status(1).StartsWith("1. Com port COM4 "); }},
        {"rate chosen", [&] { SetBaudRow(m_frame->Engine(), 6); },
         [&] { return m_frame->BaudText() == BaudRates[6].text; }},
        {"device of the chosen port", [&] { ASSERT_TRUE(SetPortDevicePath(3, path)); },
         [&] { return m_frame->Port1ToolTip() == path; }},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.what);
        m_frame->OverwriteSavedCountText("stale");
        c.change();
        m_frame->Tick();
        EXPECT_TRUE(c.shown());
        EXPECT_NE(m_frame->SavedCountText(), "stale");
    }
    EXPECT_TRUE(SetPortDevicePath(3, oldPath));
}

TEST_F(PollTimer, ReadersThatDoNotRunAreShownAndTheSummaryLeftAlone)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    m_frame->StopPollTimer();
    m_frame->Tick();
    ASSERT_EQ(m_frame->Port1NameText(), "COM1");

    // Once stopped, the capture has no reader running: the same as when their
    // threads could not be started.
    m_frame->Engine().Stop();
    m_frame->SetStatusText("before", 1);
    m_frame->Tick();

    EXPECT_EQ(m_frame->Port1NameText(), "Error on creating object");
    EXPECT_EQ(m_frame->Port2NameText(), "Error on creating object");
    EXPECT_EQ(m_frame->BaudText(), "Com port closed");
    EXPECT_EQ(m_frame->Status(1), "before");
    // The longer texts are laid out, not drawn over their neighbours.
    EXPECT_FALSE(m_frame->Port2NameRect().Intersects(m_frame->Port2LabelRect()));
    EXPECT_FALSE(m_frame->Port1NameRect().Intersects(m_frame->Port2LabelRect()));
    EXPECT_GE(m_frame->Port2NameRect().GetWidth(), m_frame->Port2NameRect().GetHeight() * 3);
}

}  // namespace
