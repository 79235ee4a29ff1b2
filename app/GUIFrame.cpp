// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of the main window. Written like form-designer output: each control
// is created, added to its sizer at once and never moved; the handlers are
// connected in one block and disconnected in the same order.
// Texts here are layout texts and are set as written (no translation lookup).
#include "app/GUIFrame.h"

#include <algorithm>

// Builds the menu bar, the panel and the status bar, and connects the handlers last, once every
// control they hang on exists. The sizers nest: frameSizer holds the panel, panelSizer holds
// columnSizer, and columnSizer stacks the rows from top to bottom in the order they are added. The
// handlers are virtual, so a connection made here to GUIFrame::OnClose reaches the override of a
// derived class when the event comes. Windows, menus and sizers are created with plain new because
// wxWidgets hands each to a parent that deletes it.
GUIFrame::GUIFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("frame"))
{
    // Default sizes on both sides set neither a minimum nor a maximum, so the frame can be resized
    // freely.
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    // The menu bar owns each menu appended to it, a menu owns its items, and the frame owns the
    // bar after SetMenuBar; hence the destructor deletes none of them.
    m_menubar = new wxMenuBar(0);
    m_fileMenu = new wxMenu();
    m_fileMenu->Append(new wxMenuItem(m_fileMenu, ID_CREATE_LOG, wxT("Create Log file ..."),
                                      wxT("Create log file to write data from Com port"), wxITEM_NORMAL));
    // Made apart from its Append call because wxID_ANY lets the toolkit pick the id, which can
    // only be read back from the finished item.
    wxMenuItem* closeFileItem =
        new wxMenuItem(m_fileMenu, wxID_ANY, wxT("Close file"), wxT("Close log file"), wxITEM_NORMAL);
    m_fileMenu->Append(closeFileItem);
    // Kept in a member because both the Connect below and the matching Disconnect in the
    // destructor need the same id.
    m_closeFileId = closeFileItem->GetId();
    m_fileMenu->AppendSeparator();
    // wxWidgets takes what follows the tab as the shortcut and shows it at the right of the item;
    // the & marks the letter that picks the item from the keyboard.
    m_fileMenu->Append(new wxMenuItem(m_fileMenu, ID_QUIT, wxT("&Quit") + wxString(wxT('\t')) + wxT("Alt+F4"),
                                      wxT("Quit the application"), wxITEM_NORMAL));
    m_menubar->Append(m_fileMenu, wxT("&File"));

    m_commMenu = new wxMenu();
    m_commMenu->Append(new wxMenuItem(m_commMenu, ID_OPEN_PORT, wxT("Open Port"),
                                      wxT("Open Com port to read into Log file"), wxITEM_NORMAL));
    m_commMenu->Append(
        new wxMenuItem(m_commMenu, ID_CLOSE_PORT, wxT("Close Port"), wxT("Close Com port"), wxITEM_NORMAL));
    m_commMenu->AppendSeparator();
    m_commMenu->Append(new wxMenuItem(m_commMenu, ID_COM_SETTINGS, wxT("Com port settings..."),
                                      wxT("Com port settings"), wxITEM_NORMAL));
    m_commMenu->Append(new wxMenuItem(m_commMenu, ID_LIVE_VIEW, wxT("Live view..."),
                                      wxT("Watch the records as they are logged"), wxITEM_NORMAL));
    m_menubar->Append(m_commMenu, wxT("Communication"));

    m_helpMenu = new wxMenu();
    // F1 after the tab becomes a working shortcut here too, not just text.
    m_helpMenu->Append(new wxMenuItem(m_helpMenu, ID_ABOUT, wxT("&About") + wxString(wxT('\t')) + wxT("F1"),
                                      wxT("Show info about Tamrisk"), wxITEM_NORMAL));
    m_menubar->Append(m_helpMenu, wxT("&Help"));

    SetMenuBar(m_menubar);

    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));

    wxBoxSizer* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* columnSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* breakRow = new wxBoxSizer(wxHORIZONTAL);
    m_breakCheck = new wxCheckBox(m_panel, wxID_ANY, wxT("Put Break after"), wxDefaultPosition, wxDefaultSize, 0);
    // SetValue on a check box sends no event, so the starting state is not reported as a click.
    m_breakCheck->SetValue(false);
    breakRow->Add(m_breakCheck, 0, wxALL, 5);
    // The -1 leaves the height to the platform's default; only the width is fixed.
    m_breakText = new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0);
    breakRow->Add(m_breakText, 0, wxALL, 1);
    m_breakExample =
        new wxStaticText(m_panel, wxID_ANY, wxT("Example: abcdef$FF$ab$bc"), wxDefaultPosition, wxDefaultSize, 0);
    // A width of -1 turns wrapping off, so the text breaks only where it holds a line break
    // itself. The other labels do the same.
    m_breakExample->Wrap(-1);
    breakRow->Add(m_breakExample, 0, wxALL, 5);
    // Proportion 0 keeps the row at its natural height and wxEXPAND gives it the full width. The 5
    // adds nothing here, since no border side is named; the gaps come from the wxALL of the
    // controls within the row.
    columnSizer->Add(breakRow, 0, wxEXPAND, 5);

    wxBoxSizer* formatBox = new wxBoxSizer(wxVERTICAL);
    // The order here sets the numbers that the radio box reports: 0 is HEX and 1 is BIN. Swapping
    // the texts would swap the meaning of the selection for any code that reads it.
    const wxString formatChoices[] = {wxT("HEX (... 49 4E 46 4F 20... )"), wxT("BIN (... abcdEFGD ...)")};
    // With wxRA_SPECIFY_ROWS the 1 before it is the number of rows, so the two choices stand side
    // by side.
    m_formatRadio = new wxRadioBox(m_panel, wxID_ANY, wxT("Logged data"), wxDefaultPosition, wxDefaultSize,
                                   WXSIZEOF(formatChoices), formatChoices, 1, wxRA_SPECIFY_ROWS);
    // Sends no event, so a handler that must know the starting format has to read it from the
    // control.
    m_formatRadio->SetSelection(0);
    formatBox->Add(m_formatRadio, 0, wxALL, 5);
    columnSizer->Add(formatBox, 0, wxEXPAND, 5);

    wxBoxSizer* portRow = new wxBoxSizer(wxHORIZONTAL);
    m_port1Label = new wxStaticText(m_panel, wxID_ANY, wxT("1. Com port:"), wxDefaultPosition, wxDefaultSize, 0);
    m_port1Label->Wrap(-1);
    portRow->Add(m_port1Label, 0, wxALL, 5);
    // A static text resizes itself when its label changes, but its neighbours move only at the
    // next layout of the sizer. A longer port name therefore needs a Layout call before the second
    // port's label makes room for it.
    m_port1Name = new wxStaticText(m_panel, wxID_ANY, wxT("closed"), wxDefaultPosition, wxDefaultSize, 0);
    m_port1Name->Wrap(-1);
    portRow->Add(m_port1Name, 0, wxALL, 5);
    m_port2Label = new wxStaticText(m_panel, wxID_ANY, wxT("2. Com port:"), wxDefaultPosition, wxDefaultSize, 0);
    m_port2Label->Wrap(-1);
    portRow->Add(m_port2Label, 0, wxALL, 5);
    m_port2Name = new wxStaticText(m_panel, wxID_ANY, wxT("closed"), wxDefaultPosition, wxDefaultSize, 0);
    m_port2Name->Wrap(-1);
    portRow->Add(m_port2Name, 0, wxALL, 5);
    columnSizer->Add(portRow, 0, wxEXPAND, 5);

    wxBoxSizer* baudRow = new wxBoxSizer(wxHORIZONTAL);
    m_baudLabel = new wxStaticText(m_panel, wxID_ANY, wxT("Baud Rate:"), wxDefaultPosition, wxDefaultSize, 0);
    m_baudLabel->Wrap(-1);
    baudRow->Add(m_baudLabel, 0, wxALL, 5);
    m_baudText = new wxStaticText(m_panel, wxID_ANY, wxT("Com ports closed"), wxDefaultPosition, wxDefaultSize, 0);
    m_baudText->Wrap(-1);
    baudRow->Add(m_baudText, 0, wxALL, 5);
    columnSizer->Add(baudRow, 0, wxEXPAND, 5);

    wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_openButton = new wxButton(m_panel, wxID_ANY, wxT("Open ports"), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_openButton, 0, wxALL, 5);
    m_closeButton = new wxButton(m_panel, wxID_ANY, wxT("Close Ports"), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_closeButton, 0, wxALL, 5);
    columnSizer->Add(buttonRow, 0, wxEXPAND, 5);

    wxBoxSizer* fileBox = new wxBoxSizer(wxVERTICAL);
    m_fileLabel = new wxStaticText(m_panel, wxID_ANY, wxT("File to save:"), wxDefaultPosition, wxDefaultSize, 0);
    m_fileLabel->Wrap(-1);
    fileBox->Add(m_fileLabel, 0, wxALL, 5);
    // Read-only stops typing but not selecting and copying, and the program can still set the
    // text. Several lines leave room for a long path; the height of 100 becomes the control's
    // minimum.
    m_fileName = new wxTextCtrl(m_panel, wxID_ANY, wxT("No file created"), wxDefaultPosition, wxSize(-1, 100),
                                wxTE_MULTILINE | wxTE_READONLY);
    // Proportion 1 counts only within fileBox. As fileBox itself is added with 0, the text keeps
    // its 100 pixels of height when the window grows.
    fileBox->Add(m_fileName, 1, wxEXPAND | wxALL, 5);
    columnSizer->Add(fileBox, 0, wxEXPAND, 5);

    wxBoxSizer* countRow = new wxBoxSizer(wxHORIZONTAL);
    m_savedLabel = new wxStaticText(m_panel, wxID_ANY, wxT("Saved Bytes:"), wxDefaultPosition, wxDefaultSize, 0);
    m_savedLabel->Wrap(-1);
    countRow->Add(m_savedLabel, 0, wxALL, 5);
    // Wide enough from the start for a count of SAVED_COUNT_DIGITS digits in
    // the widest digit: a text that keeps its size changes ten times a
    // second without a new layout.
    m_savedCount = new wxStaticText(m_panel, wxID_ANY, wxT("0"), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    // In a proportional font the digits may differ in width, so each of the ten is measured as a
    // string of SAVED_COUNT_DIGITS copies, "0000000000000" up to "9999999999999", and the widest
    // wins.
    int countWidth = 0;
    for (wxChar digit = wxT('0'); digit <= wxT('9'); ++digit)
        countWidth = std::max(countWidth, m_savedCount->GetTextExtent(wxString(digit, SAVED_COUNT_DIGITS)).x);
    // The sizer goes by this minimum. Without it the text would get just the width of its first
    // label, "0", and with wxST_NO_AUTORESIZE it would not grow for longer counts.
    m_savedCount->SetMinSize(wxSize(countWidth, -1));
    countRow->Add(m_savedCount, 0, wxALL, 5);
    columnSizer->Add(countRow, 0, wxEXPAND, 5);

    wxBoxSizer* errorsRow = new wxBoxSizer(wxHORIZONTAL);
    m_errorsLabel = new wxStaticText(m_panel, wxID_ANY, wxT("Line errors:"), wxDefaultPosition, wxDefaultSize, 0);
    m_errorsLabel->Wrap(-1);
    errorsRow->Add(m_errorsLabel, 0, wxALL, 5);
    m_errorsText = new wxStaticText(m_panel, wxID_ANY, wxT("n/a"), wxDefaultPosition, wxDefaultSize, 0);
    m_errorsText->Wrap(-1);
    errorsRow->Add(m_errorsText, 0, wxALL, 5);
    // The only row with proportion 1: it takes up the spare height, so the rows above stay packed
    // at the top at their natural height.
    columnSizer->Add(errorsRow, 1, wxEXPAND, 5);

    panelSizer->Add(columnSizer, 1, wxEXPAND, 5);

    m_panel->SetSizer(panelSizer);
    m_panel->Layout();
    // Shrinks the panel to what its controls need; the frame's own Layout below then stretches it
    // over the client area.
    panelSizer->Fit(m_panel);
    frameSizer->Add(m_panel, 1, wxEXPAND | wxALL, 0);

    SetSizer(frameSizer);
    Layout();

    // The field count must match the number of entries in statusWidths.
    m_statusBar = CreateStatusBar(2, wxST_SIZEGRIP, wxID_ANY, wxT("status_line"));
    // The port summary is the longer text: "1. Com port COM10 lost. 2. Com port COM12 opened".
    const int statusWidths[] = {-4, -5};
    // Negative widths are shares of the space, not pixels: of 900 free pixels the first field gets
    // 400 and the second 500.
    m_statusBar->SetStatusWidths(2, statusWidths);

    // Close and menu events arrive at the frame itself, so they are connected on it; the menu
    // items are told apart by id.
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIFrame::OnClose));
    Connect(ID_CREATE_LOG, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnCreateLogFile));
    Connect(m_closeFileId, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnCloseLogFile));
    Connect(ID_QUIT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnQuit));
    Connect(ID_OPEN_PORT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnOpenPortsMenu));
    Connect(ID_CLOSE_PORT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnClosePortsMenu));
    Connect(ID_COM_SETTINGS, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnSettings));
    Connect(ID_LIVE_VIEW, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnLiveView));
    Connect(ID_ABOUT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnAbout));
    // Control events are connected on the control that sends them. The last argument makes the
    // frame the object the handler is called on; without it wxWidgets would call a GUIFrame method
    // on the control.
    m_breakCheck->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(GUIFrame::OnBreakCheck), nullptr, this);
    m_breakText->Connect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(GUIFrame::OnBreakText), nullptr, this);
    m_formatRadio->Connect(wxEVT_COMMAND_RADIOBOX_SELECTED, wxCommandEventHandler(GUIFrame::OnFormatSelect), nullptr,
                           this);
    m_openButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIFrame::OnOpenButton), nullptr, this);
    m_closeButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIFrame::OnCloseButton), nullptr, this);
}

// Takes every connection back while the controls still exist: the child windows are destroyed
// later, in the base class destructor. By then the GUIFrame part is gone, so an event sent during
// that teardown must find no handler of it. A handler connected in the constructor needs its
// counterpart here.
GUIFrame::~GUIFrame()
{
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(GUIFrame::OnClose));
    Disconnect(ID_CREATE_LOG, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnCreateLogFile));
    // Disconnect finds an entry by its id, event type and handler, so this must be the very id
    // used to connect.
    Disconnect(m_closeFileId, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnCloseLogFile));
    Disconnect(ID_QUIT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnQuit));
    Disconnect(ID_OPEN_PORT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnOpenPortsMenu));
    Disconnect(ID_CLOSE_PORT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnClosePortsMenu));
    Disconnect(ID_COM_SETTINGS, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnSettings));
    Disconnect(ID_LIVE_VIEW, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnLiveView));
    Disconnect(ID_ABOUT, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(GUIFrame::OnAbout));
    // The sink is passed again because it is part of what identifies the connection.
    m_breakCheck->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(GUIFrame::OnBreakCheck), nullptr,
                             this);
    m_breakText->Disconnect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(GUIFrame::OnBreakText), nullptr, this);
    m_formatRadio->Disconnect(wxEVT_COMMAND_RADIOBOX_SELECTED, wxCommandEventHandler(GUIFrame::OnFormatSelect), nullptr,
                              this);
    m_openButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIFrame::OnOpenButton), nullptr,
                             this);
    m_closeButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUIFrame::OnCloseButton), nullptr,
                              this);
}
