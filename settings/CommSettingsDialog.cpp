// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of the settings dialog: controls, sizers and the event connections.
#include "settings/CommSettingsDialog.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Wide enough for a typical stable device name to show most of itself; the
// whole path is in the list's tooltip.
constexpr int DEVICE_LIST_WIDTH = 260;

// Filled with the real tables by TCommSettingsDlg before the dialog is shown.
// Read-only unless `editable`: a port list whose text was edited by hand has
// no selected row, and every position read from it is used as a table index.
// The baud-rate list is read as the number its text shows.
wxComboBox* NewList(wxWindow* parent, const wxSize& size, bool editable = false)
{
    return new wxComboBox(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, size, 0, nullptr,
                          editable ? 0 : wxCB_READONLY);
}

// A label and its list, side by side in the row of the character frame.
wxChoice* NewFrameChoice(wxWindow* parent, wxSizer* row, wxStaticText*& label, const wxString& text)
{
    label = new wxStaticText(parent, wxID_ANY, text);
    row->Add(label, 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
    auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxSize(70, -1));
    row->Add(choice, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    return choice;
}

wxStaticText* NewDeviceLabel(wxWindow* parent)
{
    auto* label = new wxStaticText(parent, wxID_ANY, "Device:", wxDefaultPosition, wxSize(60, -1), 0);
    label->Wrap(-1);
    return label;
}

// Editable: besides the devices offered, any path may be typed.
wxComboBox* NewDeviceList(wxWindow* parent)
{
    return new wxComboBox(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(DEVICE_LIST_WIDTH, -1), 0, nullptr,
                          0);
}

// A device row under its port row, with the label in the labels' column.
wxBoxSizer* NewDeviceRow(wxStaticText* label, wxComboBox* list)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->SetMinSize(wxSize(140, 40));
    row->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(list, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    return row;
}

wxSpinCtrl* NewSpin(wxWindow* parent)
{
    return new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1), wxSP_ARROW_KEYS, 1, 1000,
                          1);
}

}  // namespace

CommSettingsDialog::CommSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name), m_requestedSize(size)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    // Alignment along a box sizer's own direction, or across it together with
    // wxEXPAND, has no effect, and the toolkit asserts on it; such flags are
    // left out.

    // Two columns, each as wide as its contents: the device lists make the
    // left one much wider than the right one.
    wxFlexGridSizer* gridSizer = new wxFlexGridSizer(1, 2, 0, 0);
    gridSizer->AddGrowableRow(0);

    // Left column: the two port lists, each with the device list of its row
    // under it, and the baud-rate list at the bottom.
    wxBoxSizer* leftSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* comm1Sizer = new wxBoxSizer(wxHORIZONTAL);
    comm1Sizer->SetMinSize(wxSize(140, 40));
    m_comm1Label = new wxStaticText(this, wxID_ANY, "1. Com port", wxPoint(2, 3), wxSize(60, -1), 0);
    m_comm1Label->Wrap(-1);
    comm1Sizer->Add(m_comm1Label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_comm1Combo = NewList(this, wxSize(90, -1));
    for (int i = 1; i <= 9; ++i)
        m_comm1Combo->Append(wxString::Format("COM %d", i));
    comm1Sizer->Add(m_comm1Combo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    leftSizer->Add(comm1Sizer, 0, wxEXPAND, 0);

    m_device1Label = NewDeviceLabel(this);
    m_device1Combo = NewDeviceList(this);
    leftSizer->Add(NewDeviceRow(m_device1Label, m_device1Combo), 0, wxEXPAND, 0);

    wxBoxSizer* comm2Sizer = new wxBoxSizer(wxHORIZONTAL);
    comm2Sizer->SetMinSize(wxSize(140, 40));
    m_comm2Label = new wxStaticText(this, wxID_ANY, "2. Com port", wxPoint(2, 3), wxSize(60, -1), 0);
    m_comm2Label->Wrap(-1);
    comm2Sizer->Add(m_comm2Label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_comm2Combo = NewList(this, wxSize(90, -1));
    for (int i = 1; i <= 9; ++i)
        m_comm2Combo->Append(wxString::Format("COM %d", i));
    comm2Sizer->Add(m_comm2Combo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    leftSizer->Add(comm2Sizer, 0, wxEXPAND, 0);

    m_device2Label = NewDeviceLabel(this);
    m_device2Combo = NewDeviceList(this);
    leftSizer->Add(NewDeviceRow(m_device2Label, m_device2Combo), 0, wxEXPAND, 0);

    // Keeps the baud-rate list level with the close button. (A spacer, not an
    // empty sizer: the toolkit lays out no sizer that holds nothing.)
    leftSizer->AddStretchSpacer(1);

    wxBoxSizer* baudSizer = new wxBoxSizer(wxHORIZONTAL);
    baudSizer->SetMinSize(wxSize(150, 40));
    m_baudRateLabel = new wxStaticText(this, wxID_ANY, "Baud rate", wxDefaultPosition, wxSize(60, -1), 0);
    m_baudRateLabel->Wrap(-1);
    baudSizer->Add(m_baudRateLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_baudRateCombo = NewList(this, wxSize(90, -1), true);
    for (const char* rate : {"9600", "19200", "34800", "56000", "57000", "151000", "128000", "256000"})
        m_baudRateCombo->Append(rate);
    baudSizer->Add(m_baudRateCombo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    leftSizer->Add(baudSizer, 0, wxEXPAND, 0);

    gridSizer->Add(leftSizer, 1, wxEXPAND, 5);

    // Right column: line options, the try buttons and the close button.
    wxBoxSizer* rightSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* optionsSizer = new wxBoxSizer(wxVERTICAL);
    m_rtsCtsCheck = new wxCheckBox(this, wxID_ANY, "Use RTS/CTS flow control");
    optionsSizer->Add(m_rtsCtsCheck, 0, wxALL, 12);

    wxBoxSizer* triggerSizer = new wxBoxSizer(wxVERTICAL);
    m_simulateRtsCheck = new wxCheckBox(this, wxID_ANY, "Simulate RTS Trigger");
    triggerSizer->Add(m_simulateRtsCheck, 0, wxALL, 12);

    wxBoxSizer* timeSizer = new wxBoxSizer(wxHORIZONTAL);
    m_timeLabel = new wxStaticText(this, wxID_ANY, "    Time in ms");
    m_timeLabel->Wrap(-1);
    timeSizer->Add(m_timeLabel, 0, wxALL, 5);
    m_timeSpin = NewSpin(this);
    timeSizer->Add(m_timeSpin, 0, wxLEFT, 12);
    triggerSizer->Add(timeSizer, 0, wxEXPAND, 5);

    wxBoxSizer* durationSizer = new wxBoxSizer(wxHORIZONTAL);
    m_durationLabel = new wxStaticText(this, wxID_ANY, "   Duration");
    m_durationLabel->Wrap(-1);
    durationSizer->Add(m_durationLabel, 0, wxALL, 8);
    m_durationSpin = NewSpin(this);
    durationSizer->Add(m_durationSpin, 0, wxALL, 5);
    triggerSizer->Add(durationSizer, 1, wxEXPAND, 5);

    optionsSizer->Add(triggerSizer, 0, wxEXPAND, 5);

    m_dtrDsrCheck = new wxCheckBox(this, wxID_ANY, "Use DTS/DSR flow control");
    optionsSizer->Add(m_dtrDsrCheck, 0, wxALL, 12);

    m_markEventsCheck = new wxCheckBox(this, wxID_ANY, "Mark events in the log");
    optionsSizer->Add(m_markEventsCheck, 0, wxALL, 12);

    rightSizer->Add(optionsSizer, 1, wxEXPAND, 5);

    wxBoxSizer* buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    buttonSizer->SetMinSize(wxSize(150, 20));
    m_tryOpenButton = new wxButton(this, wxID_ANY, "Try Open");
    buttonSizer->Add(m_tryOpenButton, 0, wxALL, 5);
    m_tryCloseButton = new wxButton(this, wxID_ANY, "Try Close");
    buttonSizer->Add(m_tryCloseButton, 0, wxALL, 5);
    rightSizer->Add(buttonSizer, 0, wxALIGN_CENTER_HORIZONTAL, 5);

    wxBoxSizer* closeSizer = new wxBoxSizer(wxVERTICAL);
    m_closeDialogButton = new wxButton(this, ID_CLOSE_SETTINGS, "Close", wxDefaultPosition, wxDefaultSize, 0);
    closeSizer->Add(m_closeDialogButton, 0, wxALL | wxALIGN_CENTER, 5);
    rightSizer->Add(closeSizer, 0, wxEXPAND, 5);

    gridSizer->Add(rightSizer, 1, wxEXPAND, 5);

    // Under both columns: the character frame of both ports, dropping what
    // waits at the open, and the status line.
    wxBoxSizer* topSizer = new wxBoxSizer(wxVERTICAL);
    topSizer->Add(gridSizer, 1, wxEXPAND, 0);

    wxBoxSizer* frameSizer = new wxBoxSizer(wxHORIZONTAL);
    m_dataBitsChoice = NewFrameChoice(this, frameSizer, m_dataBitsLabel, "Data bits");
    m_parityChoice = NewFrameChoice(this, frameSizer, m_parityLabel, "Parity");
    m_stopBitsChoice = NewFrameChoice(this, frameSizer, m_stopBitsLabel, "Stop bits");
    topSizer->Add(frameSizer, 0, wxEXPAND, 0);

    m_flushCheck = new wxCheckBox(this, wxID_ANY, "Drop the bytes already waiting when a port opens");
    topSizer->Add(m_flushCheck, 0, wxALL, 5);

    m_statusText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "status");
    topSizer->Add(m_statusText, 0, wxALL | wxEXPAND, 5);

    SetSizer(topSizer);
    FitToContents();

    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(CommSettingsDialog::OnDlgClose));
    m_comm1Combo->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED, wxCommandEventHandler(CommSettingsDialog::OnComm1Selected),
                          nullptr, this);
    m_comm2Combo->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED, wxCommandEventHandler(CommSettingsDialog::OnComm2Selected),
                          nullptr, this);
    m_device1Combo->Connect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(CommSettingsDialog::OnDevice1Changed),
                            nullptr, this);
    m_device1Combo->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                            wxCommandEventHandler(CommSettingsDialog::OnDevice1Selected), nullptr, this);
    m_device2Combo->Connect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(CommSettingsDialog::OnDevice2Changed),
                            nullptr, this);
    m_device2Combo->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                            wxCommandEventHandler(CommSettingsDialog::OnDevice2Selected), nullptr, this);
    m_device1Combo->Connect(wxEVT_COMBOBOX_DROPDOWN, wxCommandEventHandler(CommSettingsDialog::OnDeviceListOpened),
                            nullptr, this);
    m_device2Combo->Connect(wxEVT_COMBOBOX_DROPDOWN, wxCommandEventHandler(CommSettingsDialog::OnDeviceListOpened),
                            nullptr, this);
    m_baudRateCombo->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                             wxCommandEventHandler(CommSettingsDialog::OnBaudRateSelected), nullptr, this);
    m_baudRateCombo->Connect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(CommSettingsDialog::OnBaudRateTyped),
                             nullptr, this);
    m_rtsCtsCheck->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnRtsCtsClicked),
                           nullptr, this);
    m_simulateRtsCheck->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                wxCommandEventHandler(CommSettingsDialog::OnSimulateRtsClicked), nullptr, this);
    m_timeSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(CommSettingsDialog::OnTimeChanged), nullptr,
                        this);
    m_durationSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(CommSettingsDialog::OnDurationChanged),
                            nullptr, this);
    m_dtrDsrCheck->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnDtrDsrClicked),
                           nullptr, this);
    m_markEventsCheck->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                               wxCommandEventHandler(CommSettingsDialog::OnMarkEventsClicked), nullptr, this);
    m_tryOpenButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnTryOpen),
                             nullptr, this);
    m_tryCloseButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnTryClose),
                              nullptr, this);
    m_closeDialogButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                                 wxCommandEventHandler(CommSettingsDialog::OnDlgCloseButton), nullptr, this);
    m_dataBitsChoice->Connect(wxEVT_COMMAND_CHOICE_SELECTED,
                              wxCommandEventHandler(CommSettingsDialog::OnDataBitsSelected), nullptr, this);
    m_parityChoice->Connect(wxEVT_COMMAND_CHOICE_SELECTED, wxCommandEventHandler(CommSettingsDialog::OnParitySelected),
                            nullptr, this);
    m_stopBitsChoice->Connect(wxEVT_COMMAND_CHOICE_SELECTED,
                              wxCommandEventHandler(CommSettingsDialog::OnStopBitsSelected), nullptr, this);
    m_flushCheck->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnFlushClicked),
                          nullptr, this);
}

void CommSettingsDialog::FitToContents()
{
    // The widths given to the labels, lists and spin controls are minimums.
    // Where the toolkit's font, a list's rows or a spin control's two buttons
    // need more (GTK's do), the control gets what it needs instead of cutting
    // its text off, and the dialog grows from the size asked for until every
    // control shows whole instead of overlapping its neighbours.
    // The device lists keep their width whatever their rows: a stable device
    // name with its description is far wider than the field needs to be.
    const std::pair<wxWindow*, int> widths[] = {
        {m_comm1Label, 60},     {m_comm1Combo, 90},    {m_device1Label, 60},   {m_comm2Label, 60},
        {m_comm2Combo, 90},     {m_device2Label, 60},  {m_baudRateLabel, 60},  {m_baudRateCombo, 90},
        {m_timeSpin, 100},      {m_durationSpin, 100}, {m_dataBitsChoice, 70}, {m_parityChoice, 70},
        {m_stopBitsChoice, 70},
    };
    for (const auto& [control, width] : widths)
    {
        control->InvalidateBestSize();
        control->SetMinSize(wxSize(std::max(width, control->GetBestSize().GetWidth()), -1));
    }
    // The labels of the left column keep one width, so that its lists line up.
    const std::initializer_list<wxWindow*> labels = {m_comm1Label, m_device1Label, m_comm2Label, m_device2Label,
                                                     m_baudRateLabel};
    int labelWidth = 0;
    for (wxWindow* label : labels)
        labelWidth = std::max(labelWidth, label->GetMinSize().GetWidth());
    for (wxWindow* label : labels)
        label->SetMinSize(wxSize(labelWidth, -1));

    InvalidateBestSize();
    wxSize fitted = m_requestedSize;
    fitted.IncTo(GetBestSize());
    SetSize(fitted);
    Layout();
    Centre(wxBOTH);
}

CommSettingsDialog::~CommSettingsDialog()
{
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(CommSettingsDialog::OnDlgClose));
    m_comm1Combo->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                             wxCommandEventHandler(CommSettingsDialog::OnComm1Selected), nullptr, this);
    m_comm2Combo->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                             wxCommandEventHandler(CommSettingsDialog::OnComm2Selected), nullptr, this);
    m_device1Combo->Disconnect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(CommSettingsDialog::OnDevice1Changed),
                               nullptr, this);
    m_device1Combo->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                               wxCommandEventHandler(CommSettingsDialog::OnDevice1Selected), nullptr, this);
    m_device2Combo->Disconnect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(CommSettingsDialog::OnDevice2Changed),
                               nullptr, this);
    m_device2Combo->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                               wxCommandEventHandler(CommSettingsDialog::OnDevice2Selected), nullptr, this);
    m_device1Combo->Disconnect(wxEVT_COMBOBOX_DROPDOWN, wxCommandEventHandler(CommSettingsDialog::OnDeviceListOpened),
                               nullptr, this);
    m_device2Combo->Disconnect(wxEVT_COMBOBOX_DROPDOWN, wxCommandEventHandler(CommSettingsDialog::OnDeviceListOpened),
                               nullptr, this);
    m_baudRateCombo->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                                wxCommandEventHandler(CommSettingsDialog::OnBaudRateSelected), nullptr, this);
    m_baudRateCombo->Disconnect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(CommSettingsDialog::OnBaudRateTyped),
                                nullptr, this);
    m_rtsCtsCheck->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                              wxCommandEventHandler(CommSettingsDialog::OnRtsCtsClicked), nullptr, this);
    m_simulateRtsCheck->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                   wxCommandEventHandler(CommSettingsDialog::OnSimulateRtsClicked), nullptr, this);
    m_timeSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(CommSettingsDialog::OnTimeChanged),
                           nullptr, this);
    m_durationSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                               wxSpinEventHandler(CommSettingsDialog::OnDurationChanged), nullptr, this);
    m_dtrDsrCheck->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                              wxCommandEventHandler(CommSettingsDialog::OnDtrDsrClicked), nullptr, this);
    m_markEventsCheck->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                  wxCommandEventHandler(CommSettingsDialog::OnMarkEventsClicked), nullptr, this);
    m_tryOpenButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnTryOpen),
                                nullptr, this);
    m_tryCloseButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnTryClose),
                                 nullptr, this);
    m_closeDialogButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                    wxCommandEventHandler(CommSettingsDialog::OnDlgCloseButton), nullptr, this);
    m_dataBitsChoice->Disconnect(wxEVT_COMMAND_CHOICE_SELECTED,
                                 wxCommandEventHandler(CommSettingsDialog::OnDataBitsSelected), nullptr, this);
    m_parityChoice->Disconnect(wxEVT_COMMAND_CHOICE_SELECTED,
                               wxCommandEventHandler(CommSettingsDialog::OnParitySelected), nullptr, this);
    m_stopBitsChoice->Disconnect(wxEVT_COMMAND_CHOICE_SELECTED,
                                 wxCommandEventHandler(CommSettingsDialog::OnStopBitsSelected), nullptr, this);
    m_flushCheck->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(CommSettingsDialog::OnFlushClicked),
                             nullptr, this);
}
