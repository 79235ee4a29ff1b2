// The settings dialog: the port of each reader, their common baud rate, the
// handshakes, the simulated RTS trigger, and trying the ports on the spot.
// Modeless and without state of its own: every handler writes its value at
// once into the readers (gComm1, gComm2), the settings record (gSettings) and
// the main window (gMainFrame). Several dialogs may be open at once; they all
// act on those same objects.
// GUI thread only.
#pragma once

#include <cstdint>

#include "settings/CommSettingsDialog.h"

class TCommSettings;
class TCommunication;

class TCommSettingsDlg : public CommSettingsDialog
{
public:
    explicit TCommSettingsDlg(wxWindow* parent);

protected:
    void OnDlgClose(wxCloseEvent& event) override;
    void OnComm1Selected(wxCommandEvent& event) override;
    void OnComm2Selected(wxCommandEvent& event) override;
    void OnBaudRateSelected(wxCommandEvent& event) override;
    void OnRtsCtsClicked(wxCommandEvent& event) override;
    void OnSimulateRtsClicked(wxCommandEvent& event) override;
    void OnTimeChanged(wxSpinEvent& event) override;
    void OnDurationChanged(wxSpinEvent& event) override;
    void OnDtrDsrClicked(wxCommandEvent& event) override;
    void OnTryOpen(wxCommandEvent& event) override;
    void OnTryClose(wxCommandEvent& event) override;
    void OnDlgCloseButton(wxCommandEvent& event) override;

private:
    // A port list's selected row goes to its reader and to its field of the
    // settings record.
    void ApplyPortChoice(wxComboBox* portList, TCommunication* reader, uint8_t TCommSettings::*field);
    // Applies the dialog's baud rate and the port list's row to the reader and
    // opens it; a failure is reported with `failure`.
    void TryOpenPort(const wxComboBox* portList, TCommunication* reader, const wxString& failure);

    // Shows the device node of the selected row, so that a user sees which
    // device "COM3" stands for on this machine.
    void UpdatePortToolTip(wxComboBox* list);
};
