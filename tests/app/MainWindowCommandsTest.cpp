// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's port commands on real pseudo-terminals, the About box,
// the settings dialog, and which handlers let their events go on.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "settings/TCommSettingsDlg.h"
#include "support/MainWindowTest.h"
#include "support/PtyPair.h"

namespace {

// Drives a real main window through its menu and button events and reads the results back from its
// status bar, engine snapshot, child windows and event flags. Each test builds its own frame with
// MakeFrame before touching m_frame. The port tests stop the poll timer and refresh the status
// text by hand, so each reading belongs to the command just sent. The message box is answered by a
// hook that copies its contents out for later checks.
class PortCommands : public TMainWindowTest
{
protected:
    // Field 1 is rewritten on a tick, so it must be refreshed first; without that the text could
    // predate the last command.
    wxString Summary()
    {
        m_frame->Tick();
        return m_frame->Status(1);
    }

    // Counts from zero: Opened(0) is the port that the summary numbers 1.
    bool Opened(unsigned port) { return m_frame->Engine().Snapshot().port[port].opened; }
};

// One device for both ports is refused before anything is opened: nothing is
// read from it, and the window says why.
TEST_F(PortCommands, BothPortsOnOneDeviceAreRefused)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    const std::string waiting = "waiting";
    ASSERT_TRUE(pty.Send(waiting));
    // The bytes must have arrived before the window exists, or the final count of 7 could not tell
    // unread data from data still on its way.
    ASSERT_TRUE(pty.WaitForWaiting(static_cast<int>(waiting.size()), std::chrono::seconds(10)));
    // COM3 and COM5 on the one pseudo-terminal.
    ASSERT_TRUE(MakeFrame(SettingsText(2, 4, 4, {{2, pty.SlavePath()}, {4, pty.SlavePath()}})));
    m_frame->StopPollTimer();
    EXPECT_EQ(Summary(), "1. Com port COM3 closed. 2. Com port COM5 closed");

    // The second round shows that a refusal leaves nothing behind that changes the next attempt.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        m_frame->Menu(ID_OPEN_PORT);
        EXPECT_FALSE(Opened(0));
        EXPECT_FALSE(Opened(1));
        EXPECT_EQ(Summary(), "1. Com port COM3 closed. 2. Com port COM5 closed");
        EXPECT_EQ(m_frame->Status(0), "Both ports are one device: choose two devices");
    }
    EXPECT_EQ(pty.Waiting(), static_cast<int>(waiting.size())) << "nothing was read";
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
}

TEST_F(PortCommands, ButtonsOpenAndCloseBothPorts)
{
    TPtyPair pty1, pty2;
    ASSERT_TRUE(pty1.IsOpen()) << pty1.Error();
    ASSERT_TRUE(pty2.IsOpen()) << pty2.Error();
    ASSERT_TRUE(MakeFrame(SettingsText(3, 4, 6, {{3, pty1.SlavePath()}, {4, pty2.SlavePath()}})));
    m_frame->StopPollTimer();

    // Sends the event straight to the button's handler, so the command has been handled when click
    // returns. As a command event it can also climb to the parent windows.
    auto click = [](wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    };
    click(m_frame->OpenButton());
    EXPECT_EQ(Summary(), "1. Com port COM4 opened. 2. Com port COM5 opened");
    click(m_frame->CloseButton());
    EXPECT_EQ(Summary(), "1. Com port COM4 closed. 2. Com port COM5 closed");
}

// Records what the message box showed and closes it with OK.
struct MessageBoxSeen
{
    bool shown = false;
    wxString message, caption;
    long style = 0;
};

class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox>
{
public:
    // The struct stays the caller's and must outlive the dialog call.
    explicit ExpectMessageBox(MessageBoxSeen* seen) : m_seen(seen) {}

protected:
    // The method is const, so what it sees can only leave through the pointer. Its return value
    // stands in for the user's answer, and no box waits for input.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_seen->shown = true;
        m_seen->message = dialog->GetMessage();
        m_seen->caption = dialog->GetCaption();
        m_seen->style = dialog->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    MessageBoxSeen* m_seen;
};

class WindowCommands : public TMainWindowTest
{};

TEST_F(WindowCommands, AboutShowsTheLongVersionText)
{
    MakeFrame();
    MessageBoxSeen seen;
    wxTEST_DIALOG(m_frame->Menu(ID_ABOUT), ExpectMessageBox(&seen));

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.message, TamriskFrame::GetVersionText(true));
    EXPECT_TRUE(seen.message.StartsWith("Tamrisk Ver. 02.05\n"));
    EXPECT_EQ(seen.caption, "Welcome to...");
    EXPECT_TRUE(seen.style & wxOK);
    EXPECT_TRUE(seen.style & wxCENTRE);
    EXPECT_FALSE(seen.style & (wxCANCEL | wxYES_NO));
}

std::vector<TCommSettingsDlg*> SettingsDialogsOf(wxWindow* frame)
{
    std::vector<TCommSettingsDlg*> dialogs;
    // A dialog created with the frame as parent is listed among its children, next to ordinary
    // controls, which the cast filters out.
    for (wxWindow* child : frame->GetChildren())
        if (auto* dialog = dynamic_cast<TCommSettingsDlg*>(child))
            dialogs.push_back(dialog);
    return dialogs;
}

TEST_F(WindowCommands, SettingsOpensAnotherModelessDialogEachTime)
{
    MakeFrame();
    ASSERT_TRUE(SettingsDialogsOf(m_frame).empty());

    m_frame->Menu(ID_COM_SETTINGS);
    std::vector<TCommSettingsDlg*> dialogs = SettingsDialogsOf(m_frame);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0]->IsShown());
    EXPECT_FALSE(dialogs[0]->IsModal());

    // The first dialog is still open here, so a count of 2 rules out reusing or replacing it.
    m_frame->Menu(ID_COM_SETTINGS);
    dialogs = SettingsDialogsOf(m_frame);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[0]->IsShown());
    EXPECT_TRUE(dialogs[1]->IsShown());
    // Both go with the window when the test tears it down.
}

// Which handlers let their event go on to other handlers.
TEST_F(WindowCommands, ControlEventsGoOnMenuCommandsStop)
{
    MakeFrame();
    struct Case
    {
        const char* what;
        wxWindow* target;
        wxEventType type;
        int id;
        bool goesOn;
    };
    // Built after MakeFrame because the targets and several ids are read from the live window.
    const std::vector<Case> cases = {
        {"Open ports menu", m_frame, wxEVT_MENU, ID_OPEN_PORT, false},
        {"Close ports menu", m_frame, wxEVT_MENU, ID_CLOSE_PORT, false},
        {"Close file menu", m_frame, wxEVT_MENU, m_frame->GetCloseFileId(), false},
        {"break check box", m_frame->BreakCheck(), wxEVT_CHECKBOX, m_frame->BreakCheck()->GetId(), true},
        {"break text", m_frame->BreakTextCtrl(), wxEVT_TEXT, m_frame->BreakTextCtrl()->GetId(), true},
        {"format choice", m_frame->FormatRadio(), wxEVT_RADIOBOX, m_frame->FormatRadio()->GetId(), true},
        {"Open button", m_frame->OpenButton(), wxEVT_BUTTON, m_frame->OpenButton()->GetId(), true},
        {"Close button", m_frame->CloseButton(), wxEVT_BUTTON, m_frame->CloseButton()->GetId(), true},
    };
    for (const auto& c : cases)
    {
        wxCommandEvent event(c.type, c.id);
        event.SetEventObject(c.target);
        const bool handled = c.target->GetEventHandler()->ProcessEvent(event);
        // A new event starts unskipped, so a true value here proves that a handler ran and called
        // Skip.
        EXPECT_EQ(event.GetSkipped(), c.goesOn) << c.what;
        // ProcessEvent returns false when every handler skipped: the Open button gives skipped
        // true and handled false, the Open ports menu the reverse.
        EXPECT_EQ(handled, !c.goesOn) << c.what;
    }
}

}  // namespace
