// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's newer controls on a real main window: the character
// frame, a typed baud rate (and one refused), port 2 none and dropping the
// bytes waiting at the open, each shown as the window's engine has it and
// reaching the engine's port values and the settings store at once; "Try
// Open" with them on real pseudo-terminals, and with a driver that sets
// another rate than the one asked.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <wx/testing.h>

#include "capture/PortRows.h"
#include "dialog/DialogTestSupport.h"
#include "serial/TSerialLayerInterface.h"

namespace {

// Typing into the baud-rate field: its text changes as a key press changes
// it, and the field reports the change.
void TypeRate(wxComboBox* field, const wxString& text)
{
    field->SetValue(text);
}

std::vector<std::string> Items(const wxChoice* list)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        items.push_back(list->GetString(i).ToStdString());
    return items;
}

// Every port of the engine has this rate and this frame, as the dialog sets
// them all alike.
void ExpectPorts(TCaptureEngine& engine, uint32_t rate, const char* frame)
{
    for (unsigned port = 0; port < engine.PortCount(); ++port)
    {
        EXPECT_EQ(engine.Port(port).baudRate, rate) << "port " << port + 1;
        EXPECT_EQ(FrameText(engine.Port(port).frame), frame) << "port " << port + 1;
    }
}

TEST_F(SettingsDialogTest, OpensShowingTheNewerSettingsOfTheStore)
{
    ASSERT_TRUE(MakeFrame("[Connection]\nComm1Port=2\nComm2Port=5\nBaudRate=6\nBaudRateValue=31250\n"
                          "Comm2None=1\nDataBits=7\nParity=Even\nStopBits=2\nFlushOnOpen=1\n"));
    // The window builds its ports from the store.
    ExpectPorts(Engine(), 31250, "7E2");
    EXPECT_TRUE(Engine().FlushWaiting());
    EXPECT_EQ(Engine().Port(0).name, "COM3");
    EXPECT_TRUE(Engine().Port(1).path.empty()) << "port 2 is not in use";

    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(dlg.baudRate->GetValue(), "31250");
    EXPECT_EQ(dlg.baudRate->GetSelection(), wxNOT_FOUND) << "not a listed rate";
    EXPECT_EQ(dlg.dataBits->GetStringSelection(), "7");
    EXPECT_EQ(dlg.parity->GetStringSelection(), "Even");
    EXPECT_EQ(dlg.stopBits->GetStringSelection(), "2");
    EXPECT_TRUE(dlg.flush->GetValue());
    EXPECT_EQ(dlg.comm1->GetValue(), "COM3");
    EXPECT_EQ(dlg.comm2->GetValue(), "none");
    EXPECT_FALSE(dlg.device2->IsEnabled()) << "port 2 none has no device to choose";
    EXPECT_TRUE(dlg.status->GetLabel().empty());
}

TEST_F(SettingsDialogTest, FrameListsOfferWhatThisPlatformTakes)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(Items(dlg.dataBits), (std::vector<std::string>{"5", "6", "7", "8"}));
    EXPECT_EQ(Items(dlg.parity), (std::vector<std::string>{"None", "Odd", "Even", "Mark", "Space"}));
#ifdef _WIN32
    EXPECT_EQ(Items(dlg.stopBits), (std::vector<std::string>{"1", "1.5", "2"}));
#else
    EXPECT_EQ(Items(dlg.stopBits), (std::vector<std::string>{"1", "2"}));
#endif
    // Wide enough for their longest row, "Space" included.
    for (wxChoice* list : {dlg.dataBits, dlg.parity, dlg.stopBits})
        EXPECT_GE(list->GetSize().GetWidth(), list->GetBestSize().GetWidth());
}

// Each of the frame's lists reaches both ports and the store at once, and the
// file at shut-down; the other parts of the frame stay as they were.
TEST_F(SettingsDialogTest, FrameChoicesReachTheEngineAndTheStore)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    struct Step
    {
        wxChoice* list;
        const char* item;
        const char* frame;
    };
    const Step steps[] = {
        {dlg.dataBits, "7", "7N1"}, {dlg.parity, "Even", "7E1"},  {dlg.stopBits, "2", "7E2"},
        {dlg.dataBits, "5", "5E2"}, {dlg.parity, "Space", "5S2"}, {dlg.parity, "Mark", "5M2"},
        {dlg.parity, "Odd", "5O2"}, {dlg.stopBits, "1", "5O1"},   {dlg.dataBits, "6", "6O1"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.frame);
        Choose(step.list, step.item);
        ExpectPorts(Engine(), 9600, step.frame);
        EXPECT_EQ(FrameText(gSettings->m_frame), step.frame);
    }
    CloseFrame();
    const std::string saved = SavedSettings();
    for (const char* entry : {"\nDataBits=6\n", "\nParity=Odd\n", "\nStopBits=1\n"})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry << " in " << saved;
}

TEST_F(SettingsDialogTest, DropWaitingBytesReachesTheEngineAndTheNextStart)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    EXPECT_FALSE(Engine().FlushWaiting());
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    Click(dlg.flush, true);
    EXPECT_TRUE(Engine().FlushWaiting());
    EXPECT_TRUE(gSettings->m_flushOnOpen);
    CloseFrame();
    const std::string on = SavedSettings();
    EXPECT_NE(on.find("\nFlushOnOpen=1\n"), std::string::npos) << on;

    ASSERT_TRUE(MakeFrame(on));
    EXPECT_TRUE(Engine().FlushWaiting());
    dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_TRUE(dlg.flush->GetValue());
    Click(dlg.flush, false);
    EXPECT_FALSE(Engine().FlushWaiting());
    EXPECT_FALSE(gSettings->m_flushOnOpen);
}

// A rate the list lacks, typed: it reaches both ports, the window's rate
// text and the store, and the file keeps it beside its nearest listed row.
TEST_F(SettingsDialogTest, ATypedRateTakesEffectAtOnceAndIsSaved)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    TypeRate(dlg.baudRate, "31250");
    ExpectPorts(Engine(), 31250, "8N1");
    EXPECT_EQ(Engine().Snapshot().port[0].rate, "31250");
    EXPECT_EQ(gSettings->BaudRate(), 31250u);
    EXPECT_TRUE(dlg.status->GetLabel().empty()) << dlg.status->GetLabel();
    m_frame->Tick();
    EXPECT_EQ(m_frame->BaudText(), "31250");

    // A second dialog shows it; a listed rate chosen afterwards replaces it.
    DialogControls second = OpenDialog();
    ASSERT_TRUE(second.Complete());
    EXPECT_EQ(second.baudRate->GetValue(), "31250");
    Choose(second.baudRate, "115200");
    ExpectPorts(Engine(), 115200, "8N1");
    EXPECT_EQ(gSettings->BaudRate(), 115200u);
    TypeRate(dlg.baudRate, " 4000000 ");
    ExpectPorts(Engine(), 4000000, "8N1");

    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("\nBaudRate=15\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nBaudRateValue=4000000\n"), std::string::npos) << saved;
}

// A text that is no rate of the range is refused in the status line and
// changes nothing; the next good rate clears the refusal. An empty field is
// a rate not yet typed: nothing to refuse.
TEST_F(SettingsDialogTest, ABadTypedRateIsRefusedAndNotApplied)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    for (const char* bad : {"49", "4000001", "0", "abc", "96 00", "-9600", "+9600", "9600.5", "9600baud",
                            "99999999999999999999", "4294967296"})
    {
        SCOPED_TRACE(bad);
        TypeRate(dlg.baudRate, bad);
        ExpectPorts(Engine(), 9600, "8N1");
        EXPECT_EQ(gSettings->BaudRate(), 9600u);
        const wxString status = dlg.status->GetLabel();
        EXPECT_TRUE(status.Contains("refused")) << status;
        EXPECT_TRUE(status.Contains(bad)) << status;
        EXPECT_TRUE(status.Contains("50") && status.Contains("4000000")) << status;
    }
    TypeRate(dlg.baudRate, "");
    ExpectPorts(Engine(), 9600, "8N1");
    TypeRate(dlg.baudRate, "50");
    ExpectPorts(Engine(), 50, "8N1");
    EXPECT_TRUE(dlg.status->GetLabel().empty()) << dlg.status->GetLabel();

    CloseFrame();
    EXPECT_NE(SavedSettings().find("\nBaudRateValue=50\n"), std::string::npos) << SavedSettings();
}

// Port 2 none: its value keeps its name and line settings without a device,
// the store keeps its row for the next choice (and an older version), and
// choosing a row uses it again.
TEST_F(SettingsDialogTest, Port2NoneAndBackAgain)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 4, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    Choose(dlg.comm2, "none");
    EXPECT_TRUE(Engine().Port(1).path.empty());
    EXPECT_EQ(Engine().Port(1).name, "COM5");
    EXPECT_FALSE(Engine().Snapshot().port[1].used);
    EXPECT_TRUE(gSettings->m_comm2None);
    EXPECT_EQ(gSettings->m_comm2Port, 4);
    EXPECT_EQ(gSettings->Ports().size(), 1u);
    EXPECT_FALSE(dlg.device2->IsEnabled());
    EXPECT_TRUE(dlg.device2->GetValue().empty());
    // The rate and frame still reach it, for when it is used again.
    Choose(dlg.parity, "Even");
    ExpectPorts(Engine(), 9600, "8E1");
    CloseFrame();
    const std::string none = SavedSettings();
    EXPECT_NE(none.find("\nComm2None=1\n"), std::string::npos) << none;
    EXPECT_NE(none.find("\nComm2Port=4\n"), std::string::npos) << none;

    ASSERT_TRUE(MakeFrame(none));
    EXPECT_TRUE(Engine().Port(1).path.empty());
    dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(dlg.comm2->GetValue(), "none");
    Choose(dlg.comm2, "COM2");
    EXPECT_EQ(Engine().Port(1).name, "COM2");
    EXPECT_EQ(Engine().Port(1).path, PortNames[1].devicePath);
    EXPECT_TRUE(Engine().Snapshot().port[1].used);
    EXPECT_FALSE(gSettings->m_comm2None);
    EXPECT_EQ(gSettings->m_comm2Port, 1);
    EXPECT_TRUE(dlg.device2->IsEnabled());
    EXPECT_EQ(dlg.device2->GetValue(), PortNames[1].devicePath);
}

// Two pseudo-terminals as the rows of COM1 and COM2.
class TryOpenLineTest : public TMainWindowPtyTest
{
protected:
    void SetUp() override
    {
        TMainWindowPtyTest::SetUp();
        ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4, {{0, m_pty1.SlavePath()}, {1, m_pty2.SlavePath()}})));
        m_dlg.emplace(OpenSettingsDialog(m_frame));
        ASSERT_TRUE(m_dlg->Complete());
    }

    bool Opened(unsigned port) { return m_frame->Engine().Snapshot().port[port].opened; }

    std::optional<DialogControls> m_dlg;
};

// "Try Open" applies what the dialog shows, a typed rate and the frame
// included, although another dialog has changed the ports since; the driver
// of a pseudo-terminal takes the rate as asked, so nothing is said.
TEST_F(TryOpenLineTest, ATypedRateAndTheFrameAreWhatThePortsOpenWith)
{
    TypeRate(m_dlg->baudRate, "31250");
    Choose(m_dlg->parity, "Even");
    Choose(m_dlg->dataBits, "7");
    TPortConfig changed = m_frame->Engine().Port(0);
    changed.baudRate = 600;
    changed.frame = TLineFrame();
    m_frame->Engine().SetPort(0, changed);

    TModalRecorder recorder;
    Press(m_dlg->tryOpen);
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
    ASSERT_TRUE(Opened(0));
    ASSERT_TRUE(Opened(1));
    ExpectPorts(m_frame->Engine(), 31250, "7E1");
    for (const TPortSnapshot& port : m_frame->Engine().Snapshot().port)
        EXPECT_EQ(port.lastOpen.actualRate, 31250u) << port.name;
    EXPECT_TRUE(m_dlg->status->GetLabel().empty()) << m_dlg->status->GetLabel();
}

// With port 2 none, "Try Open" opens port 1 alone and says nothing of port 2;
// the device of COM2's row stays free.
TEST_F(TryOpenLineTest, Port2NoneIsNotTried)
{
    Choose(m_dlg->comm2, "none");
    TModalRecorder recorder;
    Press(m_dlg->tryOpen);
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
    EXPECT_TRUE(Opened(0));
    EXPECT_FALSE(Opened(1));
    EXPECT_TRUE(DeviceIsFree(m_pty2.SlavePath()));
    EXPECT_FALSE(DeviceIsFree(m_pty1.SlavePath()));
}

// The platform's serial layer on real devices, except that the driver
// reports a rate 3 % above any it was asked for, as one whose clock cannot
// divide to the rate does. Holds no state: the readers' threads may call it.
class TOffRateLayer : public TSerialLayerInterface
{
public:
    TOffRateLayer() : m_inner(CreatePlatformSerialLayer()) {}

    TSerialHandle OpenDevice(const char* path) override { return m_inner->OpenDevice(path); }
    bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) override
    {
        if (!m_inner->GetLineSettings(handle, settings))
            return false;
        settings->baudRate = settings->baudRate / 100 * 103;
        return true;
    }
    bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) override
    {
        return m_inner->SetLineSettings(handle, settings);
    }
    bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) override
    {
        return m_inner->WaitForByte(handle, waitMs, byte, got);
    }
    bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) override
    {
        return m_inner->TakeAvailable(handle, buffer, count, bytesRead);
    }
    bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) override
    {
        return m_inner->GetLineErrors(handle, counts);
    }
    bool RequestLowLatency(TSerialHandle handle) override { return m_inner->RequestLowLatency(handle); }
    uint32_t TakeMarkedCount(TSerialHandle handle) override { return m_inner->TakeMarkedCount(handle); }
    int32_t LastSystemError() const override { return m_inner->LastSystemError(); }
    void CloseDevice(TSerialHandle handle) override { m_inner->CloseDevice(handle); }

private:
    std::unique_ptr<TSerialLayerInterface> m_inner;
};

// A driver that sets the rate more than 2 % off: "Try Open" says so for each
// port in the status line and leaves both open; no message box stops it.
TEST_F(TryOpenLineTest, ARateTheDriverSetsOffIsSaidAndThePortsStayOpen)
{
    TOffRateLayer layer;
    TCaptureEngine engine(TCaptureEngine::DEFAULT_QUEUE_BYTES, std::chrono::steady_clock::now(), &layer);
    SetPortRow(engine, 0, 0);
    SetPortRow(engine, 1, 1);
    SetBaudRow(engine, 9);
    ASSERT_TRUE(engine.Start());
    auto* dialog = new TCommSettingsDlg(m_frame, engine, nullptr);
    DialogControls dlg(dialog);
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(dlg.baudRate->GetValue(), "115200");

    TModalRecorder recorder;
    Press(dlg.tryOpen);
    EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
    EXPECT_TRUE(engine.Snapshot().port[0].opened);
    EXPECT_TRUE(engine.Snapshot().port[1].opened);
    EXPECT_EQ(dlg.status->GetLabel(), "COM1 runs at 118656 baud, more than 2 % off the 115200 asked\n"
                                      "COM2 runs at 118656 baud, more than 2 % off the 115200 asked");

    // A change clears what "Try Open" said, and the next one says it afresh.
    Press(dlg.tryClose);
    TypeRate(dlg.baudRate, "9600");
    EXPECT_TRUE(dlg.status->GetLabel().empty());
    Press(dlg.tryOpen);
    EXPECT_EQ(dlg.status->GetLabel().Freq('\n'), 1) << dlg.status->GetLabel();
    EXPECT_TRUE(dlg.status->GetLabel().StartsWith("COM1 runs at 9888 baud")) << dlg.status->GetLabel();

    dialog->Destroy();
    PumpEvents();
    engine.Stop();
}

}  // namespace
