// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog on a real main window: what it shows when opened, how
// every choice reaches the window's capture engine and the settings record at
// once, "Try Open" and "Try Close" on real pseudo-terminals, and closing.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <wx/testing.h>

#include "capture/PortRows.h"
#include "dialog/DialogTestSupport.h"

namespace {

TEST_F(SettingsDialogTest, FreshStartShowsTheFirstRowsAndAllTableRowsInOrder)
{
    ASSERT_TRUE(MakeFrame(std::nullopt));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    EXPECT_EQ(dlg.dialog->GetTitle(), "Communications settings");
    EXPECT_TRUE(dlg.dialog->IsShown());
    EXPECT_FALSE(dlg.dialog->IsModal());

    EXPECT_EQ(dlg.comm1->GetValue(), "COM1");
    EXPECT_EQ(dlg.comm2->GetValue(), "COM1");
    EXPECT_EQ(dlg.baudRate->GetValue(), "600");
    for (wxCheckBox* check : {dlg.rtsCts, dlg.simulateRts, dlg.dtrDsr, dlg.markEvents})
        EXPECT_FALSE(check->GetValue()) << check->GetLabel();
    EXPECT_EQ(dlg.time->GetValue(), 1);
    EXPECT_EQ(dlg.duration->GetValue(), 1);

    // The line's newer settings at what a file without them means: 8N1,
    // nothing dropped, nothing to say.
    EXPECT_EQ(dlg.dataBits->GetStringSelection(), "8");
    EXPECT_EQ(dlg.parity->GetStringSelection(), "None");
    EXPECT_EQ(dlg.stopBits->GetStringSelection(), "1");
    EXPECT_FALSE(dlg.flush->GetValue());
    EXPECT_TRUE(dlg.status->GetLabel().empty());

    // Exactly the table rows, in table order: a list position is a table
    // index. Port 2's list ends in "none".
    ASSERT_EQ(dlg.comm1->GetCount(), PORT_COUNT);
    ASSERT_EQ(dlg.comm2->GetCount(), PORT_COUNT + 1);
    EXPECT_EQ(dlg.comm2->GetString(PORT_COUNT), "none");
    EXPECT_EQ(dlg.comm1->FindString("none"), wxNOT_FOUND);
    ASSERT_EQ(dlg.baudRate->GetCount(), BAUD_RATE_COUNT);
    for (unsigned i = 0; i < PORT_COUNT; ++i)
    {
        EXPECT_EQ(dlg.comm1->GetString(i), PortNames[i].displayName);
        EXPECT_EQ(dlg.comm2->GetString(i), PortNames[i].displayName);
    }
    for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
        EXPECT_EQ(dlg.baudRate->GetString(i), BaudRates[i].text);
    EXPECT_EQ(dlg.comm1->GetString(19), "COM20");
    EXPECT_EQ(dlg.baudRate->GetString(7), "56000");
    EXPECT_EQ(dlg.baudRate->GetString(8), "57600");
    EXPECT_EQ(dlg.baudRate->GetString(15), "1843200");
    for (wxComboBox* list : {dlg.comm1, dlg.comm2})
        EXPECT_EQ(list->FindString("COM 1"), wxNOT_FOUND);
    // Wide enough for the longest row, "1843200" included.
    for (wxComboBox* list : {dlg.comm1, dlg.comm2, dlg.baudRate})
        EXPECT_GE(list->GetSize().GetWidth(), list->GetBestSize().GetWidth());
    for (const char* placeholder : {"34800", "57000", "151000", "256000"})
        EXPECT_EQ(dlg.baudRate->FindString(placeholder), wxNOT_FOUND) << placeholder;
}

TEST_F(SettingsDialogTest, OpensShowingWhatIsSetNow)
{
    const std::vector<TDeviceRow> devices = {{2, "/dev/tamrisk-test-three"}, {5, "/dev/tamrisk-test-six"}};
    ASSERT_TRUE(MakeFrame(SettingsText(2, 5, 9, devices)));
    SetHandshakes(Engine(), true, true);
    Engine().SetTrigger(true, 250, 40);

    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(dlg.comm1->GetValue(), "COM3");
    EXPECT_EQ(dlg.comm2->GetValue(), "COM6");
    EXPECT_EQ(dlg.baudRate->GetValue(), "115200");
    EXPECT_TRUE(dlg.rtsCts->GetValue());
    EXPECT_TRUE(dlg.dtrDsr->GetValue());
    EXPECT_TRUE(dlg.simulateRts->GetValue());
    EXPECT_EQ(dlg.time->GetValue(), 250);
    EXPECT_EQ(dlg.duration->GetValue(), 40);

    // Each port list names the device its row opens, and follows the choice.
    EXPECT_EQ(dlg.comm1->GetToolTipText(), "/dev/tamrisk-test-three");
    EXPECT_EQ(dlg.comm2->GetToolTipText(), "/dev/tamrisk-test-six");
    Choose(dlg.comm2, "COM3");
    EXPECT_EQ(dlg.comm2->GetToolTipText(), "/dev/tamrisk-test-three");
}

TEST_F(SettingsDialogTest, IndexesBeyondTheTablesShowTheFirstRow)
{
    // A hand-edited file: the dialog must not select a row that is not there.
    ASSERT_TRUE(MakeFrame(SettingsText(250, 20, 16)));
    SetPortRow(Engine(), 0, 250);
    SetPortRow(Engine(), 1, 20);
    SetBaudRow(Engine(), 16);
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(dlg.comm1->GetSelection(), 0);
    EXPECT_EQ(dlg.comm2->GetSelection(), 0);
    EXPECT_EQ(dlg.baudRate->GetSelection(), 0);
}

TEST_F(SettingsDialogTest, PortChoiceTakesEffectAtOnceAndIsSavedAtShutDown)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    Choose(dlg.comm1, "COM3");
    EXPECT_EQ(PortRow(Engine(), 0), 2);
    EXPECT_EQ(gSettings->m_comm1Port, 2);
    EXPECT_EQ(PortRow(Engine(), 1), 1);
    EXPECT_EQ(Engine().Snapshot().port[0].name, "COM3");

    Choose(dlg.comm2, "COM20");
    EXPECT_EQ(PortRow(Engine(), 1), 19);
    EXPECT_EQ(gSettings->m_comm2Port, 19);
    EXPECT_EQ(PortRow(Engine(), 0), 2);

    Choose(dlg.baudRate, "57600");
    EXPECT_EQ(BaudRow(Engine()), 8);
    EXPECT_EQ(Engine().Snapshot().port[1].rate, "57600");
    EXPECT_EQ(gSettings->BaudRate(), BaudRates[8].rate);

    // The dialog is never closed by a button: the program ends with it open.
    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("Comm1Port=2\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Comm2Port=19\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("BaudRate=8\n"), std::string::npos) << saved;
}

TEST_F(SettingsDialogTest, HandshakesAndTriggerChangeTheRunNotTheSettingsFile)
{
    const std::string settings = SettingsText(0, 1, 4);

    // What the file holds after a run in which nothing was changed.
    ASSERT_TRUE(MakeFrame(settings));
    CloseFrame();
    const std::string untouched = SavedSettings();
    ASSERT_FALSE(untouched.empty());

    ASSERT_TRUE(MakeFrame(settings));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    Click(dlg.rtsCts, true);
    EXPECT_TRUE(RtsCtsFlow(Engine()));
    EXPECT_FALSE(DtrDsrFlow(Engine()));
    Click(dlg.dtrDsr, true);
    EXPECT_TRUE(RtsCtsFlow(Engine()));
    EXPECT_TRUE(DtrDsrFlow(Engine()));
    Click(dlg.rtsCts, false);
    EXPECT_FALSE(RtsCtsFlow(Engine()));
    EXPECT_TRUE(DtrDsrFlow(Engine()));

    Click(dlg.simulateRts, true);
    EXPECT_TRUE(Engine().TriggerOn());
    Spin(dlg.time, 10);
    EXPECT_EQ(Engine().TriggerPeriod(), 10u);
    Spin(dlg.duration, 3);
    EXPECT_EQ(Engine().TriggerPulse(), 3u);
    EXPECT_TRUE(Engine().TriggerOn());
    // The spin controls stop at their limits; so does what reaches the engine.
    Spin(dlg.time, 5000);
    EXPECT_EQ(Engine().TriggerPeriod(), 1000u);
    Spin(dlg.duration, 0);
    EXPECT_EQ(Engine().TriggerPulse(), 1u);
    Click(dlg.simulateRts, false);
    EXPECT_FALSE(Engine().TriggerOn());
    EXPECT_EQ(Engine().TriggerPeriod(), 1000u) << "the timing stays for the next time";

    EXPECT_EQ(gSettings->m_comm1Port, 0);
    EXPECT_EQ(gSettings->m_comm2Port, 1);
    EXPECT_EQ(gSettings->BaudRate(), BaudRates[4].rate);
    CloseFrame();
    EXPECT_EQ(SavedSettings(), untouched);
}

// Unlike the handshakes, the event lines are kept in Tamrisk.ini: ticked,
// they reach the engine at once and the next start; unticked, they are off
// again in the file. A file from before the switch leaves it off.
TEST_F(SettingsDialogTest, MarkEventsReachesTheEngineAtOnceAndTheNextStart)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    EXPECT_FALSE(Engine().MarkEvents());
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_FALSE(dlg.markEvents->GetValue());

    Click(dlg.markEvents, true);
    EXPECT_TRUE(Engine().MarkEvents());
    EXPECT_TRUE(gSettings->m_markEvents);
    CloseFrame();
    const std::string on = SavedSettings();
    EXPECT_NE(on.find("[Log]\nMarkEvents=1\n"), std::string::npos) << on;

    ASSERT_TRUE(MakeFrame(on));
    EXPECT_TRUE(Engine().MarkEvents());
    dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_TRUE(dlg.markEvents->GetValue());
    Click(dlg.markEvents, false);
    EXPECT_FALSE(Engine().MarkEvents());
    CloseFrame();
    const std::string off = SavedSettings();
    EXPECT_NE(off.find("[Log]\nMarkEvents=0\n"), std::string::npos) << off;
}

TEST_F(SettingsDialogTest, SeveralDialogsActOnTheSameObjects)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls first = OpenDialog();
    DialogControls second = OpenDialog();
    ASSERT_TRUE(first.Complete());
    ASSERT_TRUE(second.Complete());
    ASSERT_NE(first.dialog, second.dialog);

    Choose(first.comm1, "COM4");
    Click(second.rtsCts, true);
    Choose(second.baudRate, "921600");
    EXPECT_EQ(PortRow(Engine(), 0), 3);
    EXPECT_TRUE(RtsCtsFlow(Engine()));
    EXPECT_EQ(BaudRow(Engine()), 14);
    EXPECT_EQ(gSettings->BaudRate(), BaudRates[14].rate);

    // A third one shows what the other two have set.
    DialogControls third = OpenDialog();
    ASSERT_TRUE(third.Complete());
    EXPECT_EQ(third.comm1->GetValue(), "COM4");
    EXPECT_EQ(third.baudRate->GetValue(), "921600");
    EXPECT_TRUE(third.rtsCts->GetValue());
}

TEST_F(SettingsDialogTest, CloseButtonAndCloseBoxBothDestroyAndReopeningShowsTheLastChoices)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    struct Way
    {
        const char* name;
        void (*close)(DialogControls&);
    };
    const Way ways[] = {
        {"Close button", [](DialogControls& dlg) { Press(dlg.close); }},
        {"close box", [](DialogControls& dlg) { dlg.dialog->Close(); }},
    };
    const char* ports[] = {"COM7", "COM12"};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(ways[i].name);
        DialogControls dlg = OpenDialog();
        ASSERT_TRUE(dlg.Complete());
        Choose(dlg.comm1, ports[i]);
        Choose(dlg.baudRate, i == 0 ? "1200" : "250000");
        Click(dlg.dtrDsr, i == 0);
        Click(dlg.simulateRts, i == 0);

        wxWeakRef<wxWindow> alive(dlg.dialog);
        ways[i].close(dlg);
        EXPECT_TRUE(WaitFor([&] { return alive.get() == nullptr; }));

        DialogControls again = OpenDialog();
        ASSERT_TRUE(again.Complete());
        EXPECT_EQ(again.comm1->GetValue(), ports[i]);
        EXPECT_EQ(again.baudRate->GetValue(), i == 0 ? "1200" : "250000");
        EXPECT_EQ(again.dtrDsr->GetValue(), i == 0);
        EXPECT_EQ(again.simulateRts->GetValue(), i == 0);
        again.dialog->Destroy();
        PumpEvents();
    }
}

// Two pseudo-terminals as port rows 0 and 1, and row 3 pointing at nothing.
class TryOpenTest : public TMainWindowPtyTest
{
protected:
    void SetUp() override
    {
        TMainWindowPtyTest::SetUp();
        m_devices = {{0, m_pty1.SlavePath()}, {1, m_pty2.SlavePath()}, {3, MISSING_DEVICE}};
        ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4, m_devices)));
        m_dlg.emplace(OpenSettingsDialog(m_frame));
        ASSERT_TRUE(m_dlg->Complete());
    }

    bool Opened(unsigned port) { return m_frame->Engine().Snapshot().port[port].opened; }

    static speed_t LineSpeed(const TPtyPair& pty)
    {
        termios settings{};
        if (tcgetattr(pty.Slave(), &settings) != 0)
            return B0;
        return cfgetispeed(&settings);
    }

    std::vector<TDeviceRow> m_devices;
    std::optional<DialogControls> m_dlg;
};

TEST_F(TryOpenTest, OpensBothPortsWithTheDialogsChoicesAndSaysNothing)
{
    Choose(m_dlg->comm1, "COM2");
    Choose(m_dlg->comm2, "COM1");
    Choose(m_dlg->baudRate, "19200");
    // Another dialog (or the window) may have changed the readers since:
    // "Try Open" applies what this dialog shows.
    SetPortRow(m_frame->Engine(), 0, 7);
    SetBaudRow(m_frame->Engine(), 0);

    TModalRecorder recorder;
    Press(m_dlg->tryOpen);
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
    EXPECT_TRUE(Opened(0));
    EXPECT_TRUE(Opened(1));
    EXPECT_EQ(PortRow(m_frame->Engine(), 0), 1);
    EXPECT_EQ(PortRow(m_frame->Engine(), 1), 0);
    EXPECT_EQ(BaudRow(m_frame->Engine()), 5);
    EXPECT_EQ(LineSpeed(m_pty1), B19200);
    EXPECT_EQ(LineSpeed(m_pty2), B19200);

    // The settings record follows list selections only, not "Try Open".
    EXPECT_EQ(gSettings->m_comm1Port, 1);
    EXPECT_EQ(gSettings->BaudRate(), BaudRates[5].rate);
}

TEST_F(TryOpenTest, Port1FailingIsReportedAndPort2StillOpens)
{
    Choose(m_dlg->comm1, "COM4");
    wxTEST_DIALOG(Press(m_dlg->tryOpen), ExpectPortError("Error on Opening 1. Comm Port"));
    EXPECT_FALSE(Opened(0));
    EXPECT_TRUE(Opened(1));
    EXPECT_EQ(m_frame->Engine().Snapshot().port[1].name, "COM2");

    // The dialog stays for another choice.
    EXPECT_TRUE(m_dlg->dialog->IsShown());
    Choose(m_dlg->comm1, "COM1");
    TModalRecorder recorder;
    Press(m_dlg->tryOpen);
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
    EXPECT_TRUE(Opened(0));
    EXPECT_TRUE(Opened(1));
}

TEST_F(TryOpenTest, BothFailingShowTwoMessagesInOrder)
{
    Choose(m_dlg->comm1, "COM4");
    Choose(m_dlg->comm2, "COM4");
    wxTEST_DIALOG(Press(m_dlg->tryOpen), ExpectPortError("Error on Opening 1. Comm Port"),
                  ExpectPortError("Error on Opening 2. Comm Port"));
    EXPECT_FALSE(Opened(0));
    EXPECT_FALSE(Opened(1));
}

TEST_F(TryOpenTest, BothOnOneDeviceTheSecondFails)
{
    // Ports are opened for exclusive use.
    Choose(m_dlg->comm2, "COM1");
    wxTEST_DIALOG(Press(m_dlg->tryOpen), ExpectPortError("Error on Opening 2. Comm Port"));
    EXPECT_TRUE(Opened(0));
    EXPECT_FALSE(Opened(1));
}

TEST_F(TryOpenTest, TryCloseClosesOpenPortsAndIsSilentOnClosedOnes)
{
    TModalRecorder recorder;
    Press(m_dlg->tryClose);
    EXPECT_FALSE(Opened(0));
    EXPECT_FALSE(Opened(1));

    Press(m_dlg->tryOpen);
    ASSERT_TRUE(Opened(0));
    ASSERT_TRUE(Opened(1));
    Press(m_dlg->tryClose);
    EXPECT_FALSE(Opened(0));
    EXPECT_FALSE(Opened(1));
    Press(m_dlg->tryClose);
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);

    // Closed for real: the devices can be opened exclusively again.
    Press(m_dlg->tryOpen);
    EXPECT_TRUE(Opened(0));
    EXPECT_TRUE(Opened(1));
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
}

}  // namespace
