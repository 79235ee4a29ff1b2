// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of the settings dialog: two columns side by side, the port lists with
// the device each port row opens and the baud-rate list on the left, the line
// options and the buttons on the right; under both, the character frame, the
// choice of dropping what waits at a port's open, and a status line.
// Each control event goes to a virtual handler that only lets it go on;
// TCommSettingsDlg overrides them with the behaviour. Holds no state beyond
// the pointers to its child windows, which the dialog owns, and the size it
// was asked for.
// GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

// Follows the main window's menu ids (1000 to 1005).
constexpr int ID_CLOSE_SETTINGS = 1006;

class CommSettingsDialog : public wxDialog
{
public:
    CommSettingsDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 265),
                       long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = wxASCII_STR(wxDialogNameStr));
    ~CommSettingsDialog() override;

protected:
    wxStaticText* m_comm1Label;
    wxComboBox* m_comm1Combo;
    wxStaticText* m_device1Label;
    wxComboBox* m_device1Combo;  // editable: a device path may be typed
    wxStaticText* m_comm2Label;
    wxComboBox* m_comm2Combo;
    wxStaticText* m_device2Label;
    wxComboBox* m_device2Combo;
    wxStaticText* m_baudRateLabel;
    wxComboBox* m_baudRateCombo;  // editable: a rate the list lacks may be typed
    wxCheckBox* m_rtsCtsCheck;
    wxCheckBox* m_simulateRtsCheck;
    wxStaticText* m_timeLabel;
    wxSpinCtrl* m_timeSpin;
    wxStaticText* m_durationLabel;
    wxSpinCtrl* m_durationSpin;
    wxCheckBox* m_dtrDsrCheck;
    wxCheckBox* m_markEventsCheck;
    wxButton* m_tryOpenButton;
    wxButton* m_tryCloseButton;
    wxButton* m_closeDialogButton;
    // Added after the controls above, which keep their order and texts. The
    // behaviour class fills the three lists.
    wxStaticText* m_dataBitsLabel;
    wxChoice* m_dataBitsChoice;
    wxStaticText* m_parityLabel;
    wxChoice* m_parityChoice;
    wxStaticText* m_stopBitsLabel;
    wxChoice* m_stopBitsChoice;
    wxCheckBox* m_flushCheck;
    wxStaticText* m_statusText;  // what the last change or "Try Open" has to say; empty when nothing

    // Widens controls whose contents do not fit their given width, grows the
    // dialog to match and centres it again; call after changing list rows.
    void FitToContents();

    virtual void OnDlgClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnComm1Selected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnComm2Selected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDevice1Changed(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDevice1Selected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDevice2Changed(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDevice2Selected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDeviceListOpened(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBaudRateSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBaudRateTyped(wxCommandEvent& event) { event.Skip(); }
    virtual void OnRtsCtsClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSimulateRtsClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTimeChanged(wxSpinEvent& event) { event.Skip(); }
    virtual void OnDurationChanged(wxSpinEvent& event) { event.Skip(); }
    virtual void OnDtrDsrClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMarkEventsClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTryOpen(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTryClose(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDlgCloseButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDataBitsSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnParitySelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnStopBitsSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnFlushClicked(wxCommandEvent& event) { event.Skip(); }

private:
    wxSize m_requestedSize;
};
