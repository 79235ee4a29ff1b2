// Shared pieces of the settings dialog's behaviour tests: a real main window
// with its settings store and readers, built on a settings file whose port
// rows point at test devices; the dialog opened through the window's own
// settings command; and user actions on the dialog's controls, delivered as
// the controls themselves deliver them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/TamriskFrame.h"
#include "capture/TCommunication.h"
#include "dialog/FailOnToolkitAssert.h"
#include "serial/PortTables.h"
#include "settings/TCommSettings.h"
#include "settings/TCommSettingsDlg.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsFileFixture.h"

// A device path that no test machine has.
inline const char* const MISSING_DEVICE = "/nonexistent/tamrisk-test/ttyMissing";

// The controls of one settings dialog, found among its children by type and
// label, so that the tests drive the dialog the program really shows.
struct DialogControls
{
    explicit DialogControls(wxDialog* dlg) : dialog(dlg)
    {
        std::vector<wxComboBox*> lists;
        std::vector<wxComboBox*> deviceLists;
        std::vector<wxSpinCtrl*> spins;
        for (wxWindow* child : dlg->GetChildren())
        {
            if (auto* list = wxDynamicCast(child, wxComboBox))
                (list->HasFlag(wxCB_READONLY) ? lists : deviceLists).push_back(list);
            else if (auto* spin = wxDynamicCast(child, wxSpinCtrl))
                spins.push_back(spin);
            else if (auto* check = wxDynamicCast(child, wxCheckBox))
            {
                if (check->GetLabel() == "Use RTS/CTS flow control")
                    rtsCts = check;
                else if (check->GetLabel() == "Simulate RTS Trigger")
                    simulateRts = check;
                else if (check->GetLabel() == "Use DTS/DSR flow control")
                    dtrDsr = check;
            }
            else if (auto* button = wxDynamicCast(child, wxButton))
            {
                if (button->GetLabel() == "Try Open")
                    tryOpen = button;
                else if (button->GetLabel() == "Try Close")
                    tryClose = button;
                else if (button->GetLabel() == "Close")
                    close = button;
            }
        }
        if (lists.size() == 3)
        {
            comm1 = lists[0];
            comm2 = lists[1];
            baudRate = lists[2];
        }
        if (deviceLists.size() == 2)
        {
            device1 = deviceLists[0];
            device2 = deviceLists[1];
        }
        if (spins.size() == 2)
        {
            time = spins[0];
            duration = spins[1];
        }
    }

    bool Complete() const
    {
        return comm1 && comm2 && device1 && device2 && baudRate && rtsCts && simulateRts && dtrDsr && time && duration && tryOpen &&
               tryClose && close;
    }

    wxDialog* dialog;
    wxComboBox* comm1 = nullptr;
    wxComboBox* comm2 = nullptr;
    wxComboBox* device1 = nullptr;  // the editable device list under comm1
    wxComboBox* device2 = nullptr;
    wxComboBox* baudRate = nullptr;
    wxCheckBox* rtsCts = nullptr;
    wxCheckBox* simulateRts = nullptr;
    wxCheckBox* dtrDsr = nullptr;
    wxSpinCtrl* time = nullptr;
    wxSpinCtrl* duration = nullptr;
    wxButton* tryOpen = nullptr;
    wxButton* tryClose = nullptr;
    wxButton* close = nullptr;
};

// User actions: each changes the control, then raises the event the toolkit
// raises for that change, through the control's own event handler.
inline void Choose(wxComboBox* list, const wxString& item)
{
    const int position = list->FindString(item, true);
    ASSERT_NE(position, wxNOT_FOUND) << item;
    list->SetSelection(position);
    wxCommandEvent event(wxEVT_COMBOBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(position);
    event.SetString(item);
    list->GetEventHandler()->ProcessEvent(event);
}

inline void Click(wxCheckBox* check, bool on)
{
    check->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
    event.SetEventObject(check);
    event.SetInt(on ? 1 : 0);
    check->GetEventHandler()->ProcessEvent(event);
}

inline void Spin(wxSpinCtrl* spin, int value)
{
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(spin->GetValue());
    spin->GetEventHandler()->ProcessEvent(event);
}

inline void Press(wxButton* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Answers every modal dialog with OK and remembers its message, for the
// places where none may appear: an unexpected one fails the test instead of
// waiting for a click.
class ModalRecorder : public wxModalDialogHook
{
public:
    ModalRecorder() { Register(); }
    ~ModalRecorder() override { Unregister(); }

    std::vector<std::string> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        shown.push_back(std::string((box ? box->GetMessage() : dialog->GetTitle()).utf8_str()));
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// The message box of a failed "Try Open", answered with OK; checks its text,
// caption and buttons.
class ExpectPortError : public wxExpectModal<wxMessageDialog>
{
public:
    explicit ExpectPortError(const char* message) : wxExpectModal<wxMessageDialog>(wxID_OK), m_message(message)
    {
        Describe(wxString::Format("message box \"%s\"", message));
    }

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), m_message);
        EXPECT_EQ(dlg->GetCaption(), "Comm Port settings");
        EXPECT_EQ(dlg->GetMessageDialogStyle() & (wxOK | wxCANCEL | wxYES_NO), wxOK);
        return wxExpectModal<wxMessageDialog>::OnInvoked(dlg);
    }

private:
    wxString m_message;
};

// A settings file, the main window built on it, and the windows' teardown the
// way the program does it. Port rows that a test points at its own devices go
// back to their defaults afterwards, because the table outlives the window.
class SettingsDialogTest : public ::testing::Test
{
protected:
    struct Device
    {
        unsigned row;
        std::string path;
    };

    static std::string SettingsText(unsigned comm1, unsigned comm2, unsigned baud,
                                    const std::vector<Device>& devices = {})
    {
        std::string text = "[Connection]\nComm1Port=" + std::to_string(comm1) +
                           "\nComm2Port=" + std::to_string(comm2) + "\nBaudRate=" + std::to_string(baud) + "\n";
        if (!devices.empty())
        {
            text += "[Devices]\n";
            for (const Device& device : devices)
                text += "COM" + std::to_string(device.row + 1) + "=" + device.path + "\n";
        }
        return text;
    }

    // nullopt: a fresh start, no settings file at all. False when the window
    // came up without its settings store or either reader.
    [[nodiscard]] bool StartProgram(std::optional<std::string> settings, const std::vector<Device>& devices = {})
    {
        for (const Device& device : devices)
            m_touchedRows.insert(device.row);
        m_settingsFile.emplace(settings);
        gPollTicks = 0;
        gRtsPulseTicks = 0;
        m_frame = new TamriskFrame(nullptr);
        if (!gMainFrame)
            gMainFrame = m_frame;
        m_frame->Show();
        EXPECT_EQ(gMainFrame, m_frame);
        EXPECT_NE(gSettings, nullptr);
        EXPECT_NE(gComm1, nullptr);
        EXPECT_NE(gComm2, nullptr);
        return gMainFrame == m_frame && gSettings && gComm1 && gComm2;
    }

    // Closes the program the normal way and waits until the main window is
    // gone, with its readers stopped and the settings saved.
    void ShutDown()
    {
        if (!m_frame)
            return;
        wxWeakRef<wxWindow> alive(m_frame);
        m_frame->Close(true);
        EXPECT_TRUE(WaitFor([&] { return alive.get() == nullptr; }));
        m_frame = nullptr;
        EXPECT_EQ(gMainFrame, nullptr);
    }

    std::string SavedSettings() const { return m_settingsFile ? m_settingsFile->Read() : std::string(); }

    void TearDown() override
    {
        ShutDown();
        gMainFrame = nullptr;
        m_settingsFile.reset();
        for (unsigned row : m_touchedRows)
            SetPortDevicePath(row, DefaultPortDevicePath(row));
    }

    // The main window's settings command; returns the dialog it opened.
    DialogControls OpenDialog()
    {
        std::set<wxWindow*> before;
        for (wxWindow* child : m_frame->GetChildren())
            before.insert(child);
        wxCommandEvent event(wxEVT_MENU, ID_COM_SETTINGS);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);

        wxDialog* opened = nullptr;
        for (wxWindow* child : m_frame->GetChildren())
            if (!before.count(child) && child->GetName() == "CommSettingsWindow")
                opened = wxDynamicCast(child, wxDialog);
        EXPECT_NE(opened, nullptr);
        EXPECT_NE(dynamic_cast<TCommSettingsDlg*>(opened), nullptr);
        DialogControls controls(opened);
        EXPECT_TRUE(opened == nullptr || controls.Complete());
        return controls;
    }

    // One poll tick, as the window's own timer delivers it.
    void Tick()
    {
        wxTimer source(m_frame, POLL_TIMER_ID);
        wxTimerEvent event(source);
        m_frame->ProcessWindowEvent(event);
    }

    TamriskFrame* m_frame = nullptr;
    std::optional<SettingsFileFixture> m_settingsFile;
    std::set<unsigned> m_touchedRows;
};
