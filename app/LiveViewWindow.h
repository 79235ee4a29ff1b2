// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of the live view: a row of controls (Pause, Clear, the find text and
// Find) above the table of records with its four columns, and a three-field
// status bar. Each event goes to a virtual handler that only lets it go on;
// TLiveViewWindow overrides them with the behaviour. Holds no state beyond the
// pointers to its child windows; the table gets its model from the behaviour.
// GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

// The table's columns, in the order the layout creates them; the model gives
// each its text under the same number.
enum LiveViewColumn : unsigned
{
    LIVE_COLUMN_PORT,
    LIVE_COLUMN_TIME,
    LIVE_COLUMN_TURNAROUND,  // the time since the record it may answer (TLiveRow::turnaround)
    LIVE_COLUMN_HEX,
    LIVE_COLUMN_TEXT,
    LIVE_COLUMN_COUNT
};

// The status bar's fields.
enum LiveViewStatusField
{
    LIVE_STATUS_FOLLOW,   // following, paused or scrolled up
    LIVE_STATUS_FIND,     // what the last find found
    LIVE_STATUS_SKIPPED,  // records the view skipped
    LIVE_STATUS_LINES,    // each port's modem status inputs, on or off
};

class LiveViewWindow : public wxFrame
{
public:
    LiveViewWindow(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Live view"),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(900, 520),
                   long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~LiveViewWindow() override;

protected:
    wxPanel* m_panel;
    wxToggleButton* m_pauseButton;
    wxButton* m_clearButton;
    wxTextCtrl* m_findText;
    wxButton* m_findButton;
    wxStaticText* m_lateLabel;
    wxSpinCtrl* m_lateSpin;  // milliseconds; 0: nothing is marked late
    wxStaticText* m_lateUnit;
    wxDataViewCtrl* m_table;
    wxStatusBar* m_statusBar;

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnPause(wxCommandEvent& event) { event.Skip(); }
    virtual void OnClear(wxCommandEvent& event) { event.Skip(); }
    // The Find button, and Enter in the find text.
    virtual void OnFind(wxCommandEvent& event) { event.Skip(); }
    // The threshold of a late answer changed.
    virtual void OnLateChanged(wxSpinEvent& event) { event.Skip(); }
};
