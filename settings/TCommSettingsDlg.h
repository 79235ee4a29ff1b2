// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: the port of each reader (port 2 may be none), the
// device each of those port rows opens, their common baud rate (a listed one
// or one typed), character frame and handshakes, dropping what waits at the
// open, the simulated RTS trigger, the event lines in the log, and trying the
// ports on the spot.
// Modeless; every handler writes its value at once into the capture engine
// and the settings store it was given, and the port table's device paths.
// Its only state of its own is the list of devices it offers. Several dialogs
// may be open at once; they all act on those same objects.
// GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "serial/SerialDevices.h"
#include "serial/TPortConfig.h"
#include "settings/CommSettingsDialog.h"

class TCommSettings;
class TCaptureEngine;

// Where the device lists come from: FindSerialDevices, unless a test puts in
// its own. GUI thread only.
extern std::vector<TSerialDeviceChoice> (*gFindSerialDevices)();

class TCommSettingsDlg : public CommSettingsDialog
{
public:
    // `engine` must outlive the dialog (the window that owns the engine is
    // its parent); `settings` may be null: then nothing is kept for the next
    // start.
    TCommSettingsDlg(wxWindow* parent, TCaptureEngine& engine, TCommSettings* settings);

protected:
    void OnDlgClose(wxCloseEvent& event) override;
    void OnComm1Selected(wxCommandEvent& event) override;
    void OnComm2Selected(wxCommandEvent& event) override;
    void OnDevice1Changed(wxCommandEvent& event) override;
    void OnDevice1Selected(wxCommandEvent& event) override;
    void OnDevice2Changed(wxCommandEvent& event) override;
    void OnDevice2Selected(wxCommandEvent& event) override;
    void OnDeviceListOpened(wxCommandEvent& event) override;
    void OnBaudRateSelected(wxCommandEvent& event) override;
    void OnBaudRateTyped(wxCommandEvent& event) override;
    void OnRtsCtsClicked(wxCommandEvent& event) override;
    void OnSimulateRtsClicked(wxCommandEvent& event) override;
    void OnTimeChanged(wxSpinEvent& event) override;
    void OnDurationChanged(wxSpinEvent& event) override;
    void OnDtrDsrClicked(wxCommandEvent& event) override;
    void OnMarkEventsClicked(wxCommandEvent& event) override;
    void OnTryOpen(wxCommandEvent& event) override;
    void OnTryClose(wxCommandEvent& event) override;
    void OnDlgCloseButton(wxCommandEvent& event) override;
    void OnDataBitsSelected(wxCommandEvent& event) override;
    void OnParitySelected(wxCommandEvent& event) override;
    void OnStopBitsSelected(wxCommandEvent& event) override;
    void OnFlushClicked(wxCommandEvent& event) override;

private:
    // Port 2's list: the "none" row after the port rows.
    bool Port2None() const;
    // The rate the baud-rate field shows, typed or chosen; none when its text
    // is not a whole number from MIN_BAUD_RATE to MAX_BAUD_RATE.
    std::optional<uint32_t> ShownRate() const;
    // The frame the three lists show.
    TLineFrame ShownFrame() const;
    // The rate and the frame go to every port of the engine and the store.
    void ApplyRate(uint32_t rate);
    void ApplyFrame();
    // Port 2 none: its value keeps its name and line settings, without a device.
    void ApplyPort2None();
    void SetStatus(const wxString& text);
    // A port list's selected row goes to its reader and to its field of the
    // settings record; the device list under it shows the row's device.
    void ApplyPortChoice(wxComboBox* portList, wxComboBox* deviceList, unsigned port, uint8_t TCommSettings::*field);
    // Applies the dialog's baud rate, frame and the port list's row to the
    // reader and opens it; a failure is reported with `failure`, a rate the
    // driver set more than 2 % off in the status line. Port 2 none is not tried.
    void TryOpenPort(const wxComboBox* portList, unsigned port, const wxString& failure);

    // The device list's text, typed or chosen, becomes the device of the row
    // that the port list above it selects.
    void ApplyTypedDevice(wxComboBox* portList, wxComboBox* deviceList);
    // A chosen device: its path replaces the longer text of its list row.
    void ApplyChosenDevice(wxComboBox* portList, wxComboBox* deviceList);
    void SetRowDevice(const wxComboBox* portList, const wxString& path);
    // Shows the device of the port list's row in the device list under it.
    void ShowRowDevice(const wxComboBox* portList, wxComboBox* deviceList);
    // Finds the devices afresh and offers them in both device lists.
    void FillDeviceLists();
    // A device field's tooltip: the whole path, and under it the description
    // of an offered device (with an adapter's latency timer), since the field
    // itself shows the path alone.
    wxString DeviceToolTip(const wxString& path) const;

    // Shows the device node of the selected row, so that a user sees which
    // device "COM3" stands for on this machine.
    void UpdatePortToolTip(wxComboBox* list);

    TCaptureEngine& m_engine;
    TCommSettings* const m_settings;
    std::vector<TSerialDeviceChoice> m_devices;  // offered in both device lists, in list order
    std::vector<uint8_t> m_stopBitsCodes;        // the stop bits of each row of their list
};
