// SPDX-License-Identifier: GPL-3.0-or-later
// TamriskFrame's commands, capture options and poll timer: everything the main
// window does on the GUI thread. Each command is one call to the engine, which
// never makes the window wait for its threads or for a write.
#include "app/TamriskFrame.h"
#include "capture/PortRows.h"

#include <cerrno>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "app/PortToolTips.h"
#include "serial/PortTables.h"
#include "serial/SerialDevices.h"
#include "settings/TCommSettingsDlg.h"

void TamriskFrame::OpenPorts()
{
    // The ports open the devices their rows name now.
    RefreshRowDevices(m_engine);
    // Refused before anything changes: opening one device for both ports
    // would open (and read) the first and fail on the second.
    // Port 2 none has no device to share.
    const TPortEntry& first = PortNames[PortRow(m_engine, 0)];
    const TPortEntry& second = PortNames[PortRow(m_engine, 1)];
    const wxString refused = wxGetTranslation("Both ports are one device: choose two devices");
    if (!m_engine.Port(1).path.empty() && SameDevice(first.devicePath, second.devicePath))
    {
        SetStatusText(refused, 0);
        ShowLiveEvent(wxString::Format(wxGetTranslation("%s and %s are one device (%s): ports not opened"),
                                       first.displayName, second.displayName, wxString::FromUTF8(first.devicePath)));
        return;
    }
    if (GetStatusBar() && GetStatusBar()->GetStatusText(0) == refused)
        SetStatusText(wxGetTranslation("Choose Com Ports and create Log file"), 0);
    m_engine.OpenPorts();
}

void TamriskFrame::ClosePorts()
{
    m_engine.ClosePorts();
}

bool TamriskFrame::CreateLogFile(const wxString& path)
{
    const bool hadOne = m_logChosen;
    errno = 0;
    const bool opened = m_engine.OpenLogFile(std::string(path.utf8_str()));
    const bool heldByAHungWrite = !opened && errno == EBUSY;
    const bool unanswered = !opened && errno == ETIMEDOUT;
    m_logChosen = true;
    if (opened)
        m_fileName->ChangeValue(path);
    else if (hadOne)
        m_fileName->ChangeValue(wxGetTranslation("No file created"));
    ShowLiveEvent(wxString::Format(opened             ? wxGetTranslation("log file %s")
                                   : heldByAHungWrite ? wxGetTranslation("log file %s not opened: a write into it "
                                                                         "has not returned yet; choose it again later")
                                   : unanswered ? wxGetTranslation("log file %s not opened: the system did not answer "
                                                                   "in time")
                                                : wxGetTranslation("log file %s not opened"),
                                   path));
    return opened;
}

void TamriskFrame::CloseLogFile()
{
    if (!m_logChosen)
        return;
    m_logChosen = false;
    m_engine.CloseLogFile();
    m_fileName->ChangeValue(wxGetTranslation("no file created"));
    ShowLiveEvent(wxGetTranslation("log file closed"));
}

void TamriskFrame::ParseBreakPattern()
{
    m_engine.SetBreakPattern(ParseBreakPatternText(m_breakText->GetValue()));
}

void TamriskFrame::OnCreateLogFile(wxCommandEvent& WXUNUSED(event))
{
    wxFileDialog dialog(this, wxGetTranslation("Choose file to save log"), wxEmptyString, wxEmptyString,
                        wxGetTranslation("Log files (*.log)|*.log|Text files (*.txt)|*.txt|All Files (*.*)|*.*"),
                        wxFD_SAVE, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    // GTK's chooser reports a path only once it has loaded the folder; a path
    // handed to the dialog before that (by a dialog hook answering for the
    // user) is still held by the portable part.
    wxString path = dialog.GetPath();
    if (path.empty())
        path = dialog.wxFileDialogBase::GetPath();
    CreateLogFile(path);
}

void TamriskFrame::OnCloseLogFile(wxCommandEvent& WXUNUSED(event))
{
    CloseLogFile();
}

void TamriskFrame::OnOpenPortsMenu(wxCommandEvent& WXUNUSED(event))
{
    OpenPorts();
}

void TamriskFrame::OnClosePortsMenu(wxCommandEvent& WXUNUSED(event))
{
    ClosePorts();
}

void TamriskFrame::OnSettings(wxCommandEvent& WXUNUSED(event))
{
    // Modeless; the dialog destroys itself when closed, and the toolkit
    // destroys any that is still shown together with this window.
    auto* dialog = new TCommSettingsDlg(this, Engine(), gSettings);
    dialog->Show();
}

void TamriskFrame::OnAbout(wxCommandEvent& WXUNUSED(event))
{
    wxMessageBox(GetVersionText(true), wxGetTranslation("Welcome to..."), wxOK | wxCENTRE);
}

void TamriskFrame::OnBreakCheck(wxCommandEvent& event)
{
    m_engine.SetBreakEnabled(m_breakCheck->GetValue());
    event.Skip();
}

void TamriskFrame::OnBreakText(wxCommandEvent& event)
{
    ParseBreakPattern();
    event.Skip();
}

void TamriskFrame::OnFormatSelect(wxCommandEvent& event)
{
    m_engine.SetHexMode(m_formatRadio->GetSelection() == 0);
    event.Skip();
}

void TamriskFrame::OnOpenButton(wxCommandEvent& event)
{
    OpenPorts();
    event.Skip();
}

void TamriskFrame::OnCloseButton(wxCommandEvent& event)
{
    ClosePorts();
    event.Skip();
}

// Sets a text only when it differs: every refresh asks for the same texts
// again, and GTK would measure and redraw an unchanged label each time.
// Returns whether the text changed.
static bool SetLabelIfChanged(wxStaticText* text, const wxString& label)
{
    if (text->GetLabel() == label)
        return false;
    text->SetLabel(label);
    return true;
}

void TamriskFrame::SetStatusIfChanged(const wxString& text, int field)
{
    if (GetStatusBar() && GetStatusBar()->GetStatusText(field) != text)
        SetStatusText(text, field);
}

bool TamriskFrame::RefreshStatusTexts()
{
    // A row pointed at another device (by the settings dialog) shows it at
    // once, and its port opens it next.
    RefreshRowDevices(m_engine);
    // Most refreshes find nothing changed, above all while nothing arrives.
    TCaptureSnapshot snapshot = m_engine.Snapshot();
    if (m_shown && snapshot == *m_shown)
        return false;
    m_shown = std::move(snapshot);
    const TCaptureSnapshot& now = *m_shown;
    const TPortSnapshot& port1 = now.port[0];
    const TPortSnapshot& port2 = now.port[1];

    ShowPortDeviceToolTips({{m_port1Name, port1.present ? port1.path : wxString()},
                            {m_port2Name, port2.present ? port2.path : wxString()}});
    const wxString missing = wxGetTranslation("Error on creating object");
    bool portRowChanged = false;
    if (port1.present)
    {
        portRowChanged |= SetLabelIfChanged(m_port1Name, port1.name);
        portRowChanged |= SetLabelIfChanged(m_baudText, port1.rate);
    }
    else
    {
        portRowChanged |= SetLabelIfChanged(m_port1Name, missing);
    }
    // Port 2 none (one adapter) is shown as such, and only port 1 counts.
    const wxString none = wxGetTranslation("none");
    portRowChanged |= SetLabelIfChanged(m_port2Name, !port2.present ? missing : port2.used ? port2.name : none);

    if (port1.present && port2.present)
    {
        const auto state = [](const TPortSnapshot& port) {
            if (!port.opened)
                return wxGetTranslation("closed");
            return port.lost ? wxGetTranslation("lost") : wxGetTranslation("opened");
        };
        if (port2.used)
        {
            SetStatusIfChanged(wxString::Format(wxGetTranslation("1. Com port %s %s. 2. Com port %s %s"), port1.name,
                                                state(port1), port2.name, state(port2)),
                               1);
            SetLabelIfChanged(m_errorsText, LineErrorsText(port1.name, port1.counted, port1.counts) + wxT(", ") +
                                                LineErrorsText(port2.name, port2.counted, port2.counts));
        }
        else
        {
            SetStatusIfChanged(
                wxString::Format(wxGetTranslation("1. Com port %s %s. 2. Com port none"), port1.name, state(port1)), 1);
            SetLabelIfChanged(m_errorsText, LineErrorsText(port1.name, port1.counted, port1.counts));
        }
    }
    else
    {
        portRowChanged |= SetLabelIfChanged(m_baudText, wxGetTranslation("Com port closed"));
    }

    SetLabelIfChanged(m_savedCount,
                      wxString::Format(wxGetTranslation("%llu"), static_cast<unsigned long long>(now.savedBytes)));

    // A port name or rate of another width must not draw over its neighbours.
    if (portRowChanged)
        m_panel->Layout();

    // The engine reports this while it holds data back because the log file
    // cannot be written, until the next good write.
    // A write that hangs says how long it has waited: a new log file, or
    // closing this one, ends the wait at once.
    const wxString writeFailed = wxGetTranslation("Error on writing log file: data is held back");
    const wxString unanswered = wxGetTranslation("The log file has not answered for %u s: choose another one");
    const wxString current = GetStatusBar() ? GetStatusBar()->GetStatusText(0) : wxString();
    if (now.logUnansweredSeconds > 0)
        SetStatusIfChanged(wxString::Format(unanswered, now.logUnansweredSeconds), 0);
    else if (now.logWriteFailed)
        SetStatusIfChanged(writeFailed, 0);
    else if (current == writeFailed || current.StartsWith(unanswered.BeforeFirst('%')))
        SetStatusText(wxGetTranslation("Choose Com Ports and create Log file"), 0);
    return true;
}

void TamriskFrame::OnPollTimer(wxTimerEvent& WXUNUSED(event))
{
    m_unchangedPolls = RefreshStatusTexts() ? 0 : m_unchangedPolls + 1;
    if (m_pollTimer == nullptr || !m_pollTimer->IsRunning())
        return;  // stopped for good, or a tick delivered by hand
    const int interval = m_unchangedPolls >= QUIET_AFTER_POLLS ? QUIET_POLL_MS : POLL_MS;
    if (m_pollTimer->GetInterval() != interval)
        m_pollTimer->Start(interval, wxTIMER_CONTINUOUS);
}

void TamriskFrame::StopPolling()
{
    if (m_pollTimer != nullptr)
        m_pollTimer->Stop();
}
