// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's behaviour: fills the lists from the port and baud-rate
// tables, the frames this platform takes and the devices found on this
// computer, shows the current choices, and writes every change straight into
// the capture engine (as each port's value), the settings store and the port
// table.
#include "settings/TCommSettingsDlg.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"
#include "serial/TSerialPort.h"
#include "settings/TCommSettings.h"

std::vector<TSerialDeviceChoice> (*gFindSerialDevices)() = &FindSerialDevices;

namespace {

constexpr int SPIN_MIN = 1;
constexpr int SPIN_MAX = 1000;

// Selects row `index`, or the first row when the index lies beyond the list
// (a hand-edited settings file), so that the list never shows a choice other
// than the one that "Try Open" will apply.
void SelectRow(wxComboBox* list, unsigned index)
{
    list->SetSelection(index < list->GetCount() ? static_cast<int>(index) : 0);
}

// The selected row as a table index. False when nothing is selected, in which
// case the caller keeps the value it had: no position outside the table may
// reach a table lookup.
bool SelectedRow(const wxComboBox* list, unsigned rowCount, uint8_t& index)
{
    const int selection = list->GetSelection();
    if (selection < 0 || static_cast<unsigned>(selection) >= rowCount)
        return false;
    index = static_cast<uint8_t>(selection);
    return true;
}

int SpinValue(uint32_t value)
{
    return static_cast<int>(std::clamp<uint32_t>(value, SPIN_MIN, SPIN_MAX));
}

// The rows of port 2's list after the port rows: "none", port 2 unused.
constexpr unsigned PORT2_NONE_ROW = PORT_COUNT;

// The parity rows, in the order of the parity codes.
const char* const PARITY_TEXTS[] = {"None", "Odd", "Even", "Mark", "Space"};
static_assert(LINE_PARITY_NONE == 0 && LINE_PARITY_SPACE == 4, "a row for each parity code, in order");

// A rate as it is typed: decimal digits alone, spaces around them allowed.
std::optional<uint32_t> ParseRate(const wxString& typed)
{
    return ParseDecimal(wxString(typed).Trim(true).Trim(false), MIN_BAUD_RATE, MAX_BAUD_RATE);
}

}  // namespace

TCommSettingsDlg::TCommSettingsDlg(wxWindow* parent, TCaptureEngine& engine, TCommSettings* settings)
    : CommSettingsDialog(parent, wxID_ANY, wxGetTranslation("Communications settings"), wxDefaultPosition,
                         wxSize(400, 265), wxDEFAULT_DIALOG_STYLE, "CommSettingsWindow"),
      m_engine(engine),
      m_settings(settings)
{
    m_comm1Combo->Clear();
    m_comm2Combo->Clear();
    for (const TPortEntry& port : PortNames)
    {
        m_comm1Combo->Append(port.displayName);
        m_comm2Combo->Append(port.displayName);
    }
    m_comm2Combo->Append(wxGetTranslation("none"));
    m_baudRateCombo->Clear();
    for (const TBaudRateEntry& baud : BaudRates)
        m_baudRateCombo->Append(baud.text);
    for (unsigned dataBits = 5; dataBits <= 8; ++dataBits)
        m_dataBitsChoice->Append(wxString::Format("%u", dataBits));
    for (const char* parity : PARITY_TEXTS)
        m_parityChoice->Append(wxGetTranslation(parity));
    // 1.5 stop bits only where the serial layer can ask for them.
    for (const uint8_t stopBits : {STOP_BITS_ONE, STOP_BITS_ONE_AND_HALF, STOP_BITS_TWO})
    {
        TLineFrame frame;
        frame.stopBits = stopBits;
        if (!IsFrameOfThisPlatform(frame))
            continue;
        m_stopBitsCodes.push_back(stopBits);
        m_stopBitsChoice->Append(stopBits == STOP_BITS_ONE ? "1" : stopBits == STOP_BITS_TWO ? "2" : "1.5");
    }
    FillDeviceLists();
    FitToContents();

    // The rate, the frame and the check boxes show port 1's reader; the
    // dialog always sets both readers alike.
    const TPortConfig port1 = m_engine.Port(0);
    SelectRow(m_comm1Combo, PortRow(m_engine, 0));
    if (m_engine.Port(1).path.empty())
        SelectRow(m_comm2Combo, PORT2_NONE_ROW);
    else
        SelectRow(m_comm2Combo, PortRow(m_engine, 1));
    const auto listed = std::find_if(std::begin(BaudRates), std::end(BaudRates),
                                     [&](const TBaudRateEntry& row) { return row.rate == port1.baudRate; });
    if (listed != std::end(BaudRates))
        SelectRow(m_baudRateCombo, static_cast<unsigned>(listed - std::begin(BaudRates)));
    else if (IsValidBaudRate(port1.baudRate))
        m_baudRateCombo->ChangeValue(wxString::Format("%u", port1.baudRate));
    else
        SelectRow(m_baudRateCombo, 0);
    const TLineFrame frame = IsFrameOfThisPlatform(port1.frame) ? port1.frame : TLineFrame();
    m_dataBitsChoice->SetSelection(frame.dataBits - 5);
    m_parityChoice->SetSelection(frame.parity);
    const auto stopRow = std::find(m_stopBitsCodes.begin(), m_stopBitsCodes.end(), frame.stopBits);
    m_stopBitsChoice->SetSelection(
        stopRow != m_stopBitsCodes.end() ? static_cast<int>(stopRow - m_stopBitsCodes.begin()) : 0);
    m_flushCheck->SetValue(m_engine.FlushWaiting());
    m_rtsCtsCheck->SetValue(RtsCtsFlow(m_engine));
    m_dtrDsrCheck->SetValue(DtrDsrFlow(m_engine));
    m_markEventsCheck->SetValue(m_engine.MarkEvents());
    UpdatePortToolTip(m_comm1Combo);
    UpdatePortToolTip(m_comm2Combo);
    ShowRowDevice(m_comm1Combo, m_device1Combo);
    ShowRowDevice(m_comm2Combo, m_device2Combo);
    m_device2Combo->Enable(!Port2None());

    m_simulateRtsCheck->SetValue(m_engine.TriggerOn());
    m_timeSpin->SetValue(SpinValue(m_engine.TriggerPeriod()));
    m_durationSpin->SetValue(SpinValue(m_engine.TriggerPulse()));
}

void TCommSettingsDlg::UpdatePortToolTip(wxComboBox* list)
{
    uint8_t index = 0;
    if (SelectedRow(list, PORT_COUNT, index))
        list->SetToolTip(wxString::FromUTF8(PortNames[index].devicePath));
    else
        list->UnsetToolTip();
}

void TCommSettingsDlg::OnDlgClose(wxCloseEvent& event)
{
    Destroy();
    event.Skip();
}

void TCommSettingsDlg::ApplyPortChoice(wxComboBox* portList, wxComboBox* deviceList, unsigned port,
                                       uint8_t TCommSettings::*field)
{
    uint8_t index = 0;
    if (SelectedRow(portList, PORT_COUNT, index))
    {
        SetPortRow(m_engine, port, index);
        if (m_settings)
            m_settings->*field = index;
    }
    UpdatePortToolTip(portList);
    ShowRowDevice(portList, deviceList);
}

void TCommSettingsDlg::OnComm1Selected(wxCommandEvent& event)
{
    ApplyPortChoice(m_comm1Combo, m_device1Combo, 0, &TCommSettings::m_comm1Port);
    event.Skip();
}

void TCommSettingsDlg::OnComm2Selected(wxCommandEvent& event)
{
    const bool none = Port2None();
    if (none)
        ApplyPort2None();
    else
        ApplyPortChoice(m_comm2Combo, m_device2Combo, 1, &TCommSettings::m_comm2Port);
    // The store's row of port 2 stays while it is none, for an older version
    // and for the next choice of a row.
    if (m_settings)
        m_settings->m_comm2None = none;
    m_device2Combo->Enable(!none);
    event.Skip();
}

bool TCommSettingsDlg::Port2None() const
{
    return m_comm2Combo->GetSelection() == static_cast<int>(PORT2_NONE_ROW);
}

void TCommSettingsDlg::ApplyPort2None()
{
    TPortConfig config = m_engine.Port(1);
    config.path.clear();
    m_engine.SetPort(1, config);
    m_comm2Combo->UnsetToolTip();
    m_device2Combo->ChangeValue(wxEmptyString);
    m_device2Combo->UnsetToolTip();
}

void TCommSettingsDlg::FillDeviceLists()
{
    m_devices = gFindSerialDevices();
    wxArrayString labels;
    for (const TSerialDeviceChoice& device : m_devices)
        labels.push_back(wxString::FromUTF8(SerialDeviceLabel(device)));
    for (wxComboBox* list : {m_device1Combo, m_device2Combo})
    {
        if (list->GetStrings() == labels)
            continue;
        // Only the rows: the text is the row's device and stays. (The
        // combo box's own Clear would empty the text as well.)
        list->wxItemContainer::Clear();
        list->Append(labels);
    }
}

wxString TCommSettingsDlg::DeviceToolTip(const wxString& path) const
{
    for (const TSerialDeviceChoice& device : m_devices)
        if (!device.description.empty() && path == wxString::FromUTF8(device.path))
            return path + "\n" + wxString::FromUTF8(device.description);
    return path;
}

void TCommSettingsDlg::ShowRowDevice(const wxComboBox* portList, wxComboBox* deviceList)
{
    uint8_t index = 0;
    if (!SelectedRow(portList, PORT_COUNT, index))
        return;
    const wxString path = wxString::FromUTF8(PortNames[index].devicePath);
    if (deviceList->GetValue() != path)
    {
        deviceList->ChangeValue(path);
        // A stable name is longer than the field; its end, with the serial
        // number, tells two adapters apart. The tooltip shows all of it.
        deviceList->SetInsertionPointEnd();
    }
    deviceList->SetToolTip(DeviceToolTip(path));
}

void TCommSettingsDlg::SetRowDevice(const wxComboBox* portList, const wxString& path)
{
    uint8_t index = 0;
    if (!SelectedRow(portList, PORT_COUNT, index))
        return;
    // An empty path (the text cleared while typing) keeps the row's device.
    if (!SetPortDevicePath(index, std::string(path.utf8_str())))
        return;
    RefreshRowDevices(m_engine);
    // Either port list may show the row whose device just changed.
    const std::pair<wxComboBox*, wxComboBox*> rows[] = {{m_comm1Combo, m_device1Combo}, {m_comm2Combo, m_device2Combo}};
    for (const auto& [otherPortList, otherDeviceList] : rows)
    {
        uint8_t shown = 0;
        if (!SelectedRow(otherPortList, PORT_COUNT, shown) || shown != index)
            continue;
        UpdatePortToolTip(otherPortList);
        if (otherPortList == portList)
            otherDeviceList->SetToolTip(DeviceToolTip(path));
        else
            ShowRowDevice(otherPortList, otherDeviceList);
    }
}

void TCommSettingsDlg::ApplyTypedDevice(wxComboBox* portList, wxComboBox* deviceList)
{
    // Choosing a row puts the row's whole text, path and description, into
    // the field before the choice itself is reported; it stands for its path.
    const wxString text = deviceList->GetValue();
    wxString path = text;
    for (const TSerialDeviceChoice& device : m_devices)
        if (text == wxString::FromUTF8(SerialDeviceLabel(device)))
            path = wxString::FromUTF8(device.path);
    SetRowDevice(portList, path);
}

void TCommSettingsDlg::ApplyChosenDevice(wxComboBox* portList, wxComboBox* deviceList)
{
    const int selection = deviceList->GetSelection();
    if (selection < 0 || static_cast<size_t>(selection) >= m_devices.size())
        return;  // also the report that follows when the shown text becomes the path
    SetRowDevice(portList, wxString::FromUTF8(m_devices[static_cast<size_t>(selection)].path));
    ShowRowDevice(portList, deviceList);
}

void TCommSettingsDlg::OnDevice1Changed(wxCommandEvent& event)
{
    ApplyTypedDevice(m_comm1Combo, m_device1Combo);
    event.Skip();
}

void TCommSettingsDlg::OnDevice1Selected(wxCommandEvent& event)
{
    ApplyChosenDevice(m_comm1Combo, m_device1Combo);
    event.Skip();
}

void TCommSettingsDlg::OnDevice2Changed(wxCommandEvent& event)
{
    ApplyTypedDevice(m_comm2Combo, m_device2Combo);
    event.Skip();
}

void TCommSettingsDlg::OnDevice2Selected(wxCommandEvent& event)
{
    ApplyChosenDevice(m_comm2Combo, m_device2Combo);
    event.Skip();
}

void TCommSettingsDlg::OnDeviceListOpened(wxCommandEvent& event)
{
    // Adapters come and go while the dialog is open.
    FillDeviceLists();
    event.Skip();
}

void TCommSettingsDlg::OnBaudRateSelected(wxCommandEvent& event)
{
    uint8_t index = 0;
    if (SelectedRow(m_baudRateCombo, BAUD_RATE_COUNT, index))
    {
        ApplyRate(BaudRates[index].rate);
        SetStatus(wxEmptyString);
    }
    event.Skip();
}

void TCommSettingsDlg::OnBaudRateTyped(wxCommandEvent& event)
{
    // Each keystroke: a rate of the range applies at once, as a choice from
    // the list does; anything else is refused and changes nothing. An empty
    // field is a rate not yet typed.
    const wxString text = m_baudRateCombo->GetValue();
    if (const std::optional<uint32_t> rate = ParseRate(text))
    {
        ApplyRate(*rate);
        SetStatus(wxEmptyString);
    }
    else if (!text.Strip(wxString::both).empty())
    {
        SetStatus(wxString::Format(wxGetTranslation("Baud rate \"%s\" refused: type a whole number from %u to %u"),
                                   text, MIN_BAUD_RATE, MAX_BAUD_RATE));
    }
    event.Skip();
}

std::optional<uint32_t> TCommSettingsDlg::ShownRate() const
{
    return ParseRate(m_baudRateCombo->GetValue());
}

TLineFrame TCommSettingsDlg::ShownFrame() const
{
    TLineFrame frame;
    const int dataBits = m_dataBitsChoice->GetSelection();
    if (dataBits >= 0 && dataBits <= 3)
        frame.dataBits = static_cast<uint8_t>(5 + dataBits);
    const int parity = m_parityChoice->GetSelection();
    if (parity >= 0 && parity <= LINE_PARITY_SPACE)
        frame.parity = static_cast<uint8_t>(parity);
    const int stopBits = m_stopBitsChoice->GetSelection();
    if (stopBits >= 0 && static_cast<size_t>(stopBits) < m_stopBitsCodes.size())
        frame.stopBits = m_stopBitsCodes[static_cast<size_t>(stopBits)];
    return frame;
}

void TCommSettingsDlg::ApplyRate(uint32_t rate)
{
    for (unsigned port = 0; port < m_engine.PortCount(); ++port)
    {
        TPortConfig config = m_engine.Port(port);
        config.baudRate = rate;
        m_engine.SetPort(port, config);
    }
    if (m_settings)
        static_cast<void>(m_settings->SetBaudRate(rate));  // the caller gives a rate of the range
}

void TCommSettingsDlg::ApplyFrame()
{
    const TLineFrame frame = ShownFrame();
    for (unsigned port = 0; port < m_engine.PortCount(); ++port)
    {
        TPortConfig config = m_engine.Port(port);
        config.frame = frame;
        m_engine.SetPort(port, config);
    }
    if (m_settings)
        m_settings->m_frame = frame;
}

void TCommSettingsDlg::OnDataBitsSelected(wxCommandEvent& event)
{
    ApplyFrame();
    event.Skip();
}

void TCommSettingsDlg::OnParitySelected(wxCommandEvent& event)
{
    ApplyFrame();
    event.Skip();
}

void TCommSettingsDlg::OnStopBitsSelected(wxCommandEvent& event)
{
    ApplyFrame();
    event.Skip();
}

void TCommSettingsDlg::OnFlushClicked(wxCommandEvent& event)
{
    m_engine.SetFlushWaiting(m_flushCheck->GetValue());
    if (m_settings)
        m_settings->m_flushOnOpen = m_flushCheck->GetValue();
    event.Skip();
}

void TCommSettingsDlg::SetStatus(const wxString& text)
{
    if (m_statusText->GetLabel() == text)
        return;
    m_statusText->SetLabel(text);
    // A longer text wraps within the dialog's width rather than widening it.
    m_statusText->Wrap(GetClientSize().GetWidth() - 10);
    Layout();
}

void TCommSettingsDlg::OnRtsCtsClicked(wxCommandEvent& event)
{
    SetHandshakes(m_engine, m_rtsCtsCheck->GetValue(), DtrDsrFlow(m_engine));
    event.Skip();
}

void TCommSettingsDlg::OnSimulateRtsClicked(wxCommandEvent& event)
{
    m_engine.SetTrigger(m_simulateRtsCheck->GetValue(), m_engine.TriggerPeriod(), m_engine.TriggerPulse());
    event.Skip();
}

void TCommSettingsDlg::OnTimeChanged(wxSpinEvent& event)
{
    m_engine.SetTrigger(m_engine.TriggerOn(),
                        static_cast<uint32_t>(std::clamp(m_timeSpin->GetValue(), SPIN_MIN, SPIN_MAX)),
                        m_engine.TriggerPulse());
    event.Skip();
}

void TCommSettingsDlg::OnDurationChanged(wxSpinEvent& event)
{
    m_engine.SetTrigger(m_engine.TriggerOn(), m_engine.TriggerPeriod(),
                        static_cast<uint32_t>(std::clamp(m_durationSpin->GetValue(), SPIN_MIN, SPIN_MAX)));
    event.Skip();
}

void TCommSettingsDlg::OnDtrDsrClicked(wxCommandEvent& event)
{
    SetHandshakes(m_engine, RtsCtsFlow(m_engine), m_dtrDsrCheck->GetValue());
    event.Skip();
}

void TCommSettingsDlg::OnMarkEventsClicked(wxCommandEvent& event)
{
    // Kept for the next start, unlike the handshakes.
    m_engine.SetMarkEvents(m_markEventsCheck->GetValue());
    if (m_settings)
        m_settings->m_markEvents = m_markEventsCheck->GetValue();
    event.Skip();
}

void TCommSettingsDlg::TryOpenPort(const wxComboBox* portList, unsigned port, const wxString& failure)
{
    if (!m_engine.Snapshot().port[port].present)
        return;
    if (portList == m_comm2Combo && Port2None())
        return;  // not in use: nothing to open
    if (const std::optional<uint32_t> rate = ShownRate())
        ApplyRate(*rate);
    ApplyFrame();
    uint8_t index = 0;
    if (SelectedRow(portList, PORT_COUNT, index))
        SetPortRow(m_engine, port, index);
    RefreshRowDevices(m_engine);
    if (!m_engine.OpenPort(port))
    {
        wxMessageBox(failure, _("Comm Port settings"), wxOK | wxCENTRE);
        return;
    }
    // Open, but perhaps not at the rate asked: a driver whose clock cannot
    // divide to it sets the nearest it can. Said, and the port stays open.
    const TPortSnapshot snapshot = m_engine.Snapshot().port[port];
    const uint32_t asked = m_engine.Port(port).baudRate;
    if (snapshot.lastOpen.actualRate != 0 && RateDiffers(asked, snapshot.lastOpen.actualRate))
    {
        wxString text = m_statusText->GetLabel();
        if (!text.empty())
            text << "\n";
        text << wxString::Format(wxGetTranslation("%s runs at %u baud, more than 2 %% off the %u asked"), snapshot.name,
                                 snapshot.lastOpen.actualRate, asked);
        SetStatus(text);
    }
}

void TCommSettingsDlg::OnTryOpen(wxCommandEvent& event)
{
    // Port 2 is tried whatever became of port 1. A message box waits for the
    // user before the next port is tried.
    SetStatus(wxEmptyString);
    TryOpenPort(m_comm1Combo, 0, _("Error on Opening 1. Comm Port"));
    TryOpenPort(m_comm2Combo, 1, _("Error on Opening 2. Comm Port"));
    event.Skip();
}

void TCommSettingsDlg::OnTryClose(wxCommandEvent& event)
{
    m_engine.ClosePorts();
    event.Skip();
}

void TCommSettingsDlg::OnDlgCloseButton(wxCommandEvent& event)
{
    Close(false);
    event.Skip();
}
