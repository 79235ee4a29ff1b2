// SPDX-License-Identifier: GPL-3.0-or-later
// The real main window, opened up for the GUI tests and the capture
// benchmark: its commands and control changes delivered as the toolkit
// delivers them, refreshes of its texts on demand, and the texts and
// controls they look at. Adds no behaviour.
// wxWidgets and the GUI library only; no GoogleTest.
#pragma once

#include <string>

#include <wx/timer.h>

#include "app/TamriskFrame.h"
#include "support/SaveDialogAnswer.h"

// Thread contract: the GUI thread only, like TamriskFrame's own commands.
class TTestMainWindow : public TamriskFrame
{
public:
    TTestMainWindow() : TamriskFrame(nullptr), m_tickSource(this, POLL_TIMER_ID) {}

    // Stops the window's own timer, so that only Tick() refreshes the texts.
    void StopPollTimer() { StopPolling(); }

    // One wake of the poll timer, delivered the way the window's timer
    // delivers it: the texts show the capture's state as it is now.
    void Tick()
    {
        wxTimerEvent event(m_tickSource);
        ProcessWindowEvent(event);
    }

    // A menu command, as a click on the menu item delivers it.
    void Menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }

    // "Create Log file ..." with the save dialog answered with `path` (or
    // `answer`); true when the dialog was shown and, for an OK answer, took
    // the path. `seen`, when given, records how the dialog was set up.
    bool CreateLogFile(const std::string& path, int answer = wxID_OK, TSaveDialogSeen* seen = nullptr);

    // The capture options as a user sets them: the "Put Break after" text
    // (changed in the control, which raises the same event as typing), its
    // check box, and HEX or BIN in the format choice.
    void SetBreakPattern(const wxString& text) { m_breakText->SetValue(text); }
    void SetBreakEnabled(bool on)
    {
        m_breakCheck->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, m_breakCheck->GetId());
        event.SetEventObject(m_breakCheck);
        event.SetInt(on ? 1 : 0);
        m_breakCheck->GetEventHandler()->ProcessEvent(event);
    }
    void SelectFormat(bool hex)
    {
        const int selection = hex ? 0 : 1;
        m_formatRadio->SetSelection(selection);
        wxCommandEvent event(wxEVT_RADIOBOX, m_formatRadio->GetId());
        event.SetEventObject(m_formatRadio);
        event.SetInt(selection);
        m_formatRadio->GetEventHandler()->ProcessEvent(event);
    }

    wxString Status(int field) const { return GetStatusBar()->GetStatusText(field); }
    wxString FileNameText() const { return m_fileName->GetValue(); }
    wxString Port1NameText() const { return m_port1Name->GetLabel(); }
    wxString Port2NameText() const { return m_port2Name->GetLabel(); }
    wxString BaudText() const { return m_baudText->GetLabel(); }
    wxString SavedCountText() const { return m_savedCount->GetLabel(); }
    wxString ErrorsText() const { return m_errorsText->GetLabel(); }
    wxString Port1ToolTip() const { return m_port1Name->GetToolTipText(); }
    // Writes over the saved-byte count, to see whether a tick writes it again.
    void OverwriteSavedCountText(const wxString& text) { m_savedCount->SetLabel(text); }
    int SavedCountWidth() const { return m_savedCount->GetSize().x; }

    // Where the port row's texts are drawn, in the panel's coordinates.
    wxRect Port2LabelRect() const { return m_port2Label->GetRect(); }
    wxRect Port2NameRect() const { return m_port2Name->GetRect(); }
    wxRect Port1NameRect() const { return m_port1Name->GetRect(); }

    wxTextCtrl* BreakTextCtrl() const { return m_breakText; }
    wxCheckBox* BreakCheck() const { return m_breakCheck; }
    wxRadioBox* FormatRadio() const { return m_formatRadio; }
    wxButton* OpenButton() const { return m_openButton; }
    wxButton* CloseButton() const { return m_closeButton; }

private:
    wxTimer m_tickSource;  // never started: only names the poll timer's id in events
};
