// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's device lists on a real main window: the device they
// show for each port row, the devices they offer and find afresh, choosing and
// typing a device, an adapter's latency timer in its row and tooltip, a typed
// pseudo-terminal opened by "Try Open" and captured under its port's name, and
// a typed path that does not exist.
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "dialog/DialogTestSupport.h"
#include "support/PtyPair.h"

namespace {

// The devices a test offers in place of this computer's, and how often the
// dialog asked for them.
std::vector<TSerialDeviceChoice> gOffered;
unsigned gFindCalls = 0;

std::vector<TSerialDeviceChoice> FindOffered()
{
    ++gFindCalls;
    return gOffered;
}

const TSerialDeviceChoice ADAPTER{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
                                  "FTDI FT232R USB UART, serial A1B2C3"};
const TSerialDeviceChoice UART{"/dev/ttyS0", "16550A UART"};
const TSerialDeviceChoice MODEM{"/dev/serial/by-id/usb-Sierra_Wireless__Incorporated_EM7455_LF7-if02",
                                "Sierra Wireless, Incorporated EM7455, serial LF7"};

wxString Label(const TSerialDeviceChoice& device)
{
    return wxString::FromUTF8(SerialDeviceLabel(device));
}

wxArrayString Labels(const std::vector<TSerialDeviceChoice>& devices)
{
    wxArrayString labels;
    for (const TSerialDeviceChoice& device : devices)
        labels.push_back(Label(device));
    return labels;
}

// Typing into a device field: the field's own text change, reported by the
// toolkit as it reports a key press.
void Type(wxComboBox* field, const std::string& text)
{
    field->SetValue(wxString::FromUTF8(text));
}

std::string RowPath(unsigned row)
{
    return PortNames[row].devicePath;
}

// The main window's text that shows a port name, found by its text.
wxStaticText* FindText(wxWindow* root, const wxString& label)
{
    for (wxWindow* child : root->GetChildren())
    {
        auto* text = wxDynamicCast(child, wxStaticText);
        if (text && text->GetLabel() == label)
            return text;
        if (wxStaticText* found = FindText(child, label))
            return found;
    }
    return nullptr;
}

class DeviceChoiceTest : public SettingsDialogTest
{
protected:
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        gOffered = {ADAPTER, UART};
        gFindCalls = 0;
        gFindSerialDevices = &FindOffered;
    }

    void TearDown() override
    {
        SettingsDialogTest::TearDown();
        gFindSerialDevices = &FindSerialDevices;
    }
};

TEST_F(DeviceChoiceTest, EachDeviceFieldShowsTheDeviceOfItsPortsRow)
{
    const std::vector<TDeviceRow> devices = {{2, "/dev/tamrisk-test-three"}};
    ASSERT_TRUE(MakeFrame(SettingsText(2, 0, 4, devices)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    for (wxComboBox* field : {dlg.device1, dlg.device2})
        EXPECT_FALSE(field->HasFlag(wxCB_READONLY)) << "a path may be typed";
    EXPECT_EQ(dlg.device1->GetValue(), "/dev/tamrisk-test-three");
    EXPECT_EQ(dlg.device1->GetToolTipText(), "/dev/tamrisk-test-three");
    EXPECT_EQ(dlg.device2->GetValue(), wxString(DefaultPortDevicePath(0)));

    Choose(dlg.comm1, "COM1");
    EXPECT_EQ(dlg.device1->GetValue(), wxString(DefaultPortDevicePath(0)));
    Choose(dlg.comm2, "COM3");
    EXPECT_EQ(dlg.device2->GetValue(), "/dev/tamrisk-test-three");
    EXPECT_EQ(dlg.device2->GetToolTipText(), "/dev/tamrisk-test-three");
    EXPECT_EQ(RowPath(2), "/dev/tamrisk-test-three") << "showing a row's device does not change it";
}

TEST_F(DeviceChoiceTest, OffersTheDevicesFoundAndFindsThemAfreshWhenAListIsOpened)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    EXPECT_EQ(dlg.device1->GetStrings(), Labels({ADAPTER, UART}));
    EXPECT_EQ(dlg.device2->GetStrings(), Labels({ADAPTER, UART}));
    EXPECT_EQ(dlg.device1->GetValue(), wxString(DefaultPortDevicePath(0))) << "offering is not choosing";

    // A modem is plugged in while the dialog is open; opening the list, the
    // way a click on its button does, finds it.
    gOffered = {ADAPTER, MODEM, UART};
    const unsigned callsBefore = gFindCalls;
    dlg.dialog->Show();
    ASSERT_TRUE(WaitFor([&] { return dlg.dialog->IsShownOnScreen(); }));
    dlg.device1->Popup();
    EXPECT_TRUE(WaitFor([&] { return gFindCalls > callsBefore; }));
    dlg.device1->Dismiss();
    PumpEvents();
    EXPECT_EQ(dlg.device1->GetStrings(), Labels({ADAPTER, MODEM, UART}));
    EXPECT_EQ(dlg.device2->GetStrings(), Labels({ADAPTER, MODEM, UART}));
    EXPECT_EQ(dlg.device1->GetValue(), wxString(DefaultPortDevicePath(0)));
    EXPECT_EQ(RowPath(0), DefaultPortDevicePath(0));

    // A dialog opened later asks again.
    gOffered = {UART};
    DialogControls again = OpenDialog();
    ASSERT_TRUE(again.Complete());
    EXPECT_EQ(again.device1->GetStrings(), Labels({UART}));
}

TEST_F(DeviceChoiceTest, ChoosingOrTypingSetsThePortRowsDeviceAtOnceAndShutDownSavesIt)
{
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    // A chosen device: the row gets its path, and the field shows the path
    // without the description.
    Choose(dlg.device1, Label(ADAPTER));
    EXPECT_EQ(RowPath(0), ADAPTER.path);
    EXPECT_EQ(dlg.device1->GetValue(), wxString(ADAPTER.path));
    EXPECT_EQ(dlg.comm1->GetToolTipText(), wxString(ADAPTER.path));
    EXPECT_EQ(Engine().Snapshot().port[0].path, wxString(ADAPTER.path));
    EXPECT_EQ(RowPath(1), DefaultPortDevicePath(1)) << "the other port's row keeps its device";

    // The toolkit puts a chosen row's whole text into the field before it
    // reports the choice; that text stands for the row's path.
    Type(dlg.device2, SerialDeviceLabel(UART));
    EXPECT_EQ(RowPath(1), UART.path);

    // Both ports on one row: typing into one field shows in the other.
    Choose(dlg.comm2, "COM1");
    EXPECT_EQ(dlg.device2->GetValue(), wxString(ADAPTER.path));
    Type(dlg.device1, "/dev/ttyUSB7");
    EXPECT_EQ(RowPath(0), "/dev/ttyUSB7");
    EXPECT_EQ(dlg.device2->GetValue(), "/dev/ttyUSB7");
    EXPECT_EQ(dlg.comm2->GetToolTipText(), "/dev/ttyUSB7");

    // A field emptied while typing leaves the row's device as it was.
    Type(dlg.device1, "");
    EXPECT_EQ(RowPath(0), "/dev/ttyUSB7");

    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("COM1=/dev/ttyUSB7\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("COM2=/dev/ttyS0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Comm2Port=0\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\xE2\x80\x94"), std::string::npos) << "no description is stored";
}

TEST_F(DeviceChoiceTest, AnAdaptersLatencyTimerShowsInItsRowAndUnderItsPathInTheTooltip)
{
    TSerialDeviceReport ftdi;
    ftdi.name = "ttyUSB0";
    ftdi.node = "/dev/ttyUSB0";
    ftdi.nodePresent = true;
    ftdi.byIdLink = ADAPTER.path;
    ftdi.hasParent = true;
    ftdi.onUsb = true;
    ftdi.vendor = "FTDI";
    ftdi.model = "FT232R USB UART";
    ftdi.serial = "A1B2C3";
    ftdi.latencyTimerMs = 16;
    TSerialDeviceReport uart;
    uart.name = "ttyS0";
    uart.node = "/dev/ttyS0";
    uart.nodePresent = true;
    uart.hasParent = true;
    uart.uartType = 4;
    gOffered = ChooseSerialDevices({ftdi, uart});
    ASSERT_EQ(gOffered.size(), 2u);

    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    const wxArrayString rows = dlg.device1->GetStrings();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], wxString::FromUTF8(ADAPTER.path +
                                          " \xE2\x80\x94 FTDI FT232R USB UART, serial A1B2C3, latency timer 16 ms"));
    EXPECT_EQ(rows[1], wxString::FromUTF8("/dev/ttyS0 \xE2\x80\x94 16550A UART")) << "a UART has no latency timer";

    // The field shows the chosen path alone; its tooltip keeps the rest.
    Choose(dlg.device1, rows[0]);
    EXPECT_EQ(dlg.device1->GetValue(), wxString(ADAPTER.path));
    EXPECT_EQ(dlg.device1->GetToolTipText(),
              ADAPTER.path + "\nFTDI FT232R USB UART, serial A1B2C3, latency timer 16 ms");
    Choose(dlg.device2, rows[1]);
    EXPECT_EQ(dlg.device2->GetToolTipText(), "/dev/ttyS0\n16550A UART");

    // A typed path that is not offered has nothing more to show.
    Type(dlg.device1, "/dev/ttyUSB7");
    EXPECT_EQ(dlg.device1->GetToolTipText(), "/dev/ttyUSB7");
    // The port row whose device was chosen shows it again when selected anew.
    Choose(dlg.comm2, "COM1");
    EXPECT_EQ(dlg.device2->GetToolTipText(), "/dev/ttyUSB7");
    Type(dlg.device2, ADAPTER.path);
    EXPECT_EQ(dlg.device1->GetToolTipText(),
              ADAPTER.path + "\nFTDI FT232R USB UART, serial A1B2C3, latency timer 16 ms")
        << "both fields show the row they share";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(DeviceChoiceTest, TypedPseudoTerminalIsOpenedByTryOpenAndLoggedUnderItsPortName)
{
    TPtyPair pty1;
    TPtyPair pty2;
    ASSERT_TRUE(pty1.IsOpen());
    ASSERT_TRUE(pty2.IsOpen());
    const std::string logPath(wxFileName::CreateTempFileName("tamrisk-device").utf8_str());
    ASSERT_FALSE(logPath.empty());

    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 9)));
    wxCommandEvent create(wxEVT_MENU, ID_CREATE_LOG);
    create.SetEventObject(m_frame);
    wxTEST_DIALOG(m_frame->ProcessWindowEvent(create), wxExpectModal<wxFileDialog>(wxString::FromUTF8(logPath)));
    ASSERT_TRUE(WaitFor([&] { return Engine().Snapshot().hasLogFile; }));

    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    Type(dlg.device1, pty1.SlavePath());
    Type(dlg.device2, pty2.SlavePath());
    {
        TModalRecorder recorder;
        Press(dlg.tryOpen);
        EXPECT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
    }
    ASSERT_TRUE(Opened(0));
    ASSERT_TRUE(Opened(1));

    ASSERT_TRUE(pty1.Send("ABC"));
    ASSERT_TRUE(pty2.Send("OK"));
    const std::regex com1("\nCOM1 [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: 41 42 43 ");
    const std::regex com2("\nCOM2 [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: 4F 4B ");
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = ReadFile(logPath);
        return std::regex_search(log, com1) && std::regex_search(log, com2);
    })) << ReadFile(logPath);

    // The main window names the device behind each port name, from its next
    // refresh on.
    ASSERT_TRUE(WaitFor([&] { return FindText(m_frame, "COM1") && FindText(m_frame, "COM2"); }));
    wxStaticText* port1Name = FindText(m_frame, "COM1");
    wxStaticText* port2Name = FindText(m_frame, "COM2");
    ASSERT_NE(port1Name, nullptr);
    ASSERT_NE(port2Name, nullptr);
    EXPECT_TRUE(WaitFor([&] {
        return port1Name->GetToolTipText() == wxString(pty1.SlavePath()) &&
               port2Name->GetToolTipText() == wxString(pty2.SlavePath());
    })) << port1Name->GetToolTipText()
        << " / " << port2Name->GetToolTipText();

    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("COM1=" + pty1.SlavePath() + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("COM2=" + pty2.SlavePath() + "\n"), std::string::npos) << saved;
    wxRemoveFile(wxString::FromUTF8(logPath));
}

TEST_F(DeviceChoiceTest, TypedPathThatDoesNotExistIsKeptAndTryOpenFailsAsUsual)
{
    TPtyPair pty2;
    ASSERT_TRUE(pty2.IsOpen());
    const std::vector<TDeviceRow> devices = {{1, pty2.SlavePath()}};
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4, devices)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());

    Type(dlg.device1, MISSING_DEVICE);
    EXPECT_EQ(RowPath(0), MISSING_DEVICE);
    wxTEST_DIALOG(Press(dlg.tryOpen), ExpectPortError("Error on Opening 1. Comm Port"));
    EXPECT_FALSE(Opened(0));
    EXPECT_TRUE(Opened(1));
    EXPECT_EQ(dlg.device1->GetValue(), MISSING_DEVICE);
    EXPECT_TRUE(dlg.dialog->IsShown());

    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find(std::string("COM1=") + MISSING_DEVICE + "\n"), std::string::npos) << saved;
}

TEST_F(DeviceChoiceTest, DialogFitsWithLongDeviceNamesAndNothingOverlaps)
{
    gOffered = {
        {"/dev/serial/by-id/usb-Silicon_Labs_CP2105_Dual_USB_to_UART_Bridge_Controller_0123456789ABCDEF-if01-port0",
         "Silicon Labs CP2105 Dual USB to UART Bridge Controller, serial 0123456789ABCDEF"},
        ADAPTER,
        UART};
    ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 4)));
    DialogControls dlg = OpenDialog();
    ASSERT_TRUE(dlg.Complete());
    Choose(dlg.device1, Label(gOffered[0]));
    dlg.dialog->Show();
    ASSERT_TRUE(WaitFor([&] { return dlg.dialog->IsShownOnScreen(); }));

    const wxRect client(wxPoint(0, 0), dlg.dialog->GetClientSize());
    const wxWindowList& children = dlg.dialog->GetChildren();
    for (auto i = children.begin(); i != children.end(); ++i)
    {
        const wxWindow* a = *i;
        EXPECT_TRUE(client.Contains(a->GetRect())) << a->GetLabel() << " " << a->GetName();
        EXPECT_GE(a->GetSize().GetWidth(), a->GetMinSize().GetWidth()) << a->GetLabel();
        for (auto j = std::next(i); j != children.end(); ++j)
            EXPECT_FALSE(a->GetRect().Intersects((*j)->GetRect())) << a->GetLabel() << " overlaps " << (*j)->GetLabel();
    }
    // The device fields keep a width of their own: the long names scroll in
    // them rather than stretching the dialog across the screen.
    EXPECT_LT(dlg.dialog->GetSize().GetWidth(), 900);
    EXPECT_EQ(dlg.device1->GetRect().x, dlg.comm1->GetRect().x);
    EXPECT_EQ(dlg.device2->GetRect().x, dlg.comm2->GetRect().x);
}

}  // namespace
