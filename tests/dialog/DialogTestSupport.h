// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the settings dialog's behaviour tests: the dialog opened
// through the real main window's own settings command, and user actions on
// the dialog's controls, delivered as the controls themselves deliver them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/testing.h>
#include <wx/weakref.h>

#include "serial/PortTables.h"
#include "settings/TCommSettings.h"
#include "settings/TCommSettingsDlg.h"
#include "support/MainWindowTest.h"
#include "support/ModalRecorder.h"

// A device path that no test machine has.
inline const char* const MISSING_DEVICE = "/nonexistent/tamrisk-test/ttyMissing";

// The controls of one settings dialog, found among its children by type and
// label, so that the tests drive the dialog the program really shows.
struct DialogControls
{
    explicit DialogControls(wxDialog* dlg) : dialog(dlg)
    {
        // The port lists are read-only; the device lists and the baud-rate
        // list, in that order, take typing.
        std::vector<wxComboBox*> lists;
        std::vector<wxComboBox*> editableLists;
        std::vector<wxSpinCtrl*> spins;
        std::vector<wxChoice*> choices;
        for (wxWindow* child : dlg->GetChildren())
        {
            if (auto* list = wxDynamicCast(child, wxComboBox))
                (list->HasFlag(wxCB_READONLY) ? lists : editableLists).push_back(list);
            else if (auto* spin = wxDynamicCast(child, wxSpinCtrl))
                spins.push_back(spin);
            else if (auto* choice = wxDynamicCast(child, wxChoice))
                choices.push_back(choice);
            else if (auto* text = wxDynamicCast(child, wxStaticText); text && text->GetName() == "status")
                status = text;
            else if (auto* check = wxDynamicCast(child, wxCheckBox))
            {
                if (check->GetLabel() == "Use RTS/CTS flow control")
                    rtsCts = check;
                else if (check->GetLabel() == "Simulate RTS Trigger")
                    simulateRts = check;
                else if (check->GetLabel() == "Use DTS/DSR flow control")
                    dtrDsr = check;
                else if (check->GetLabel() == "Mark events in the log")
                    markEvents = check;
                else if (check->GetLabel() == "Drop the bytes already waiting when a port opens")
                    flush = check;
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
        if (lists.size() == 2)
        {
            comm1 = lists[0];
            comm2 = lists[1];
        }
        if (editableLists.size() == 3)
        {
            device1 = editableLists[0];
            device2 = editableLists[1];
            baudRate = editableLists[2];
        }
        if (choices.size() == 3)
        {
            dataBits = choices[0];
            parity = choices[1];
            stopBits = choices[2];
        }
        if (spins.size() == 2)
        {
            time = spins[0];
            duration = spins[1];
        }
    }

    bool Complete() const
    {
        return comm1 && comm2 && device1 && device2 && baudRate && rtsCts && simulateRts && dtrDsr && markEvents &&
               time && duration && tryOpen && tryClose && close && dataBits && parity && stopBits && flush && status;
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
    wxCheckBox* markEvents = nullptr;
    wxSpinCtrl* time = nullptr;
    wxSpinCtrl* duration = nullptr;
    wxButton* tryOpen = nullptr;
    wxButton* tryClose = nullptr;
    wxButton* close = nullptr;
    wxChoice* dataBits = nullptr;
    wxChoice* parity = nullptr;
    wxChoice* stopBits = nullptr;
    wxCheckBox* flush = nullptr;
    wxStaticText* status = nullptr;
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

inline void Choose(wxChoice* list, const wxString& item)
{
    const int position = list->FindString(item, true);
    ASSERT_NE(position, wxNOT_FOUND) << item;
    list->SetSelection(position);
    wxCommandEvent event(wxEVT_CHOICE, list->GetId());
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

// The main window's settings command; returns the dialog it opened.
inline DialogControls OpenSettingsDialog(TTestMainWindow* frame)
{
    std::set<wxWindow*> before;
    for (wxWindow* child : frame->GetChildren())
        before.insert(child);
    frame->Menu(ID_COM_SETTINGS);

    wxDialog* opened = nullptr;
    for (wxWindow* child : frame->GetChildren())
        if (!before.count(child) && child->GetName() == "CommSettingsWindow")
            opened = wxDynamicCast(child, wxDialog);
    EXPECT_NE(opened, nullptr);
    EXPECT_NE(dynamic_cast<TCommSettingsDlg*>(opened), nullptr);
    DialogControls controls(opened);
    EXPECT_TRUE(opened == nullptr || controls.Complete());
    return controls;
}

// The real main window with its settings store and capture engine, on a
// settings file whose port rows may point at the test's own devices.
class SettingsDialogTest : public TMainWindowTest
{
protected:
    DialogControls OpenDialog() { return OpenSettingsDialog(m_frame); }
    TCaptureEngine& Engine() { return m_frame->Engine(); }
    bool Opened(unsigned port) { return m_frame->Engine().Snapshot().port[port].opened; }
};
