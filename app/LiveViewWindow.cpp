// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of the live view. Written like the main window's layout: each control
// is created, added to its sizer at once and never moved; the handlers are
// connected in one block and disconnected in the same order.
// Texts here are layout texts and are set as written (no translation lookup).
#include "app/LiveViewWindow.h"

namespace {

// A resizable text column whose text is cut at its end, with "…", where the
// column is too narrow for it.
void AppendColumn(wxDataViewCtrl* table, const wxString& title, LiveViewColumn column, int width)
{
    // The column number is passed as the model column, so it decides which value the model is
    // asked for; the place on screen follows from the order of the calls. Inert cells can be
    // neither edited nor activated. The table owns the returned column.
    wxDataViewColumn* added =
        table->AppendTextColumn(title, column, wxDATAVIEW_CELL_INERT, width, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    added->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
}

}  // namespace

// Builds the control row and the table below it, then the status bar, and connects the handlers
// last, when all the controls exist. No model is associated with the table here, so it has columns
// but no rows until a derived class supplies one. The handlers are virtual, so the connections
// reach the overrides of that class.
LiveViewWindow::LiveViewWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("live_view"))
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    wxBoxSizer* panelSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* controlRow = new wxBoxSizer(wxHORIZONTAL);
    // A toggle button stays down after a click, so the button itself shows whether the view is
    // paused.
    m_pauseButton = new wxToggleButton(m_panel, wxID_ANY, wxT("Pause"), wxDefaultPosition, wxDefaultSize, 0);
    controlRow->Add(m_pauseButton, 0, wxALL, 5);
    m_clearButton = new wxButton(m_panel, wxID_ANY, wxT("Clear"), wxDefaultPosition, wxDefaultSize, 0);
    controlRow->Add(m_clearButton, 0, wxALL, 5);
    // Without wxTE_PROCESS_ENTER the field sends no wxEVT_COMMAND_TEXT_ENTER, and Enter would not
    // start a find.
    m_findText =
        new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(220, -1), wxTE_PROCESS_ENTER);
    // The hint shows only while the field is empty and is not part of its value, so it is never
    // searched for.
    m_findText->SetHint(wxT("text or $0D$0A"));
    controlRow->Add(m_findText, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_findButton = new wxButton(m_panel, wxID_ANY, wxT("Find"), wxDefaultPosition, wxDefaultSize, 0);
    controlRow->Add(m_findButton, 0, wxALL, 5);
    m_lateLabel = new wxStaticText(m_panel, wxID_ANY, wxT("Mark answers later than"));
    // Leaves out the right border, so the gap to the spin control is that control's own 5 pixels
    // and not 10; the unit leaves out its left border for the same reason.
    controlRow->Add(m_lateLabel, 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
    // The range is 0 to 600000 ms, which is ten minutes, and it starts at 0, so nothing is marked
    // until the user sets a threshold.
    m_lateSpin = new wxSpinCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(110, -1), wxSP_ARROW_KEYS,
                                0, 600000, 0, wxT("late_after"));
    m_lateSpin->SetToolTip(wxT("A record that comes later than this after the other port's last record is shown in "
                               "bold red; 0 marks none"));
    controlRow->Add(m_lateSpin, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_lateUnit = new wxStaticText(m_panel, wxID_ANY, wxT("ms"));
    controlRow->Add(m_lateUnit, 0, wxRIGHT | wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5);
    panelSizer->Add(controlRow, 0, wxEXPAND, 5);

    m_table = new wxDataViewCtrl(m_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_VERT_RULES,
                                 wxDefaultValidator, wxT("records"));
    // Hex digits line up from row to row in a fixed-width font.
    m_table->SetFont(wxFontInfo(m_table->GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
    // The widths are only starting values, as each column can be resized.
    AppendColumn(m_table, wxT("Port"), LIVE_COLUMN_PORT, 70);
    AppendColumn(m_table, wxT("Time"), LIVE_COLUMN_TIME, 110);
    AppendColumn(m_table, wxT("Turnaround"), LIVE_COLUMN_TURNAROUND, 100);
    AppendColumn(m_table, wxT("Hex"), LIVE_COLUMN_HEX, 430);
    AppendColumn(m_table, wxT("Text"), LIVE_COLUMN_TEXT, 220);
    // Proportion 1 gives the table all the extra height, while the control row keeps its own.
    panelSizer->Add(m_table, 1, wxEXPAND | wxALL, 5);

    m_panel->SetSizer(panelSizer);
    m_panel->Layout();
    panelSizer->Fit(m_panel);
    frameSizer->Add(m_panel, 1, wxEXPAND | wxALL, 0);

    SetSizer(frameSizer);
    Layout();

    m_statusBar = CreateStatusBar(4, wxST_SIZEGRIP, wxID_ANY, wxT("live_status"));
    // Shares of the width, one for each LiveViewStatusField in order: of 1000 pixels the first
    // three get 200 each and LIVE_STATUS_LINES, which covers every port's inputs, gets 400.
    const int statusWidths[4] = {-1, -1, -1, -2};
    m_statusBar->SetStatusWidths(4, statusWidths);

    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(LiveViewWindow::OnClose));
    m_pauseButton->Connect(wxEVT_COMMAND_TOGGLEBUTTON_CLICKED, wxCommandEventHandler(LiveViewWindow::OnPause), nullptr,
                           this);
    m_clearButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LiveViewWindow::OnClear), nullptr, this);
    // Enter and the Find button share one handler, so both search in the same way.
    m_findText->Connect(wxEVT_COMMAND_TEXT_ENTER, wxCommandEventHandler(LiveViewWindow::OnFind), nullptr, this);
    m_findButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LiveViewWindow::OnFind), nullptr, this);
    // This event carries a wxSpinEvent, so it needs wxSpinEventHandler and not the command handler
    // macro used above.
    m_lateSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(LiveViewWindow::OnLateChanged), nullptr,
                        this);
}

// Undoes the connections while the controls still exist, as the base class destroys them only
// after this body. Each call must repeat the event type, handler and sink of its Connect, or the
// entry is not found.
LiveViewWindow::~LiveViewWindow()
{
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(LiveViewWindow::OnClose));
    m_pauseButton->Disconnect(wxEVT_COMMAND_TOGGLEBUTTON_CLICKED, wxCommandEventHandler(LiveViewWindow::OnPause),
                              nullptr, this);
    m_clearButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LiveViewWindow::OnClear), nullptr,
                              this);
    m_findText->Disconnect(wxEVT_COMMAND_TEXT_ENTER, wxCommandEventHandler(LiveViewWindow::OnFind), nullptr, this);
    m_findButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(LiveViewWindow::OnFind), nullptr,
                             this);
    m_lateSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(LiveViewWindow::OnLateChanged), nullptr,
                           this);
}
