// SPDX-License-Identifier: GPL-3.0-or-later
// Layout of the main window: menu bar, one panel with every control in box
// sizers, and a two-field status bar. Each event goes to a virtual handler
// that only lets it go on; TamriskFrame overrides them with the behaviour.
// Holds no state beyond the pointers to its child windows.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

enum
{
    ID_CREATE_LOG = 1000,
    ID_QUIT = 1001,
    ID_OPEN_PORT = 1002,
    ID_CLOSE_PORT = 1003,
    ID_COM_SETTINGS = 1004,
    ID_ABOUT = 1005,
    // 1006 is the settings dialog's.
    ID_LIVE_VIEW = 1007,
};

// The saved-byte count has room for this many digits: over 9 TB, some six
// days with both ports at the highest rate.
constexpr int SAVED_COUNT_DIGITS = 13;

class GUIFrame : public wxFrame
{
public:
    GUIFrame(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(624, 444),
             long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~GUIFrame() override;

    // Id that the toolkit assigned to "Close file".
    int GetCloseFileId() const { return m_closeFileId; }

protected:
    wxMenuBar* m_menubar;
    wxMenu* m_fileMenu;
    wxMenu* m_commMenu;
    wxMenu* m_helpMenu;
    wxPanel* m_panel;
    wxCheckBox* m_breakCheck;
    wxTextCtrl* m_breakText;
    wxStaticText* m_breakExample;
    wxRadioBox* m_formatRadio;
    wxStaticText* m_port1Label;
    wxStaticText* m_port1Name;
    wxStaticText* m_port2Label;
    wxStaticText* m_port2Name;
    wxStaticText* m_baudLabel;
    wxStaticText* m_baudText;
    wxButton* m_openButton;
    wxButton* m_closeButton;
    wxStaticText* m_fileLabel;
    wxTextCtrl* m_fileName;
    wxStaticText* m_savedLabel;
    wxStaticText* m_savedCount;
    wxStaticText* m_errorsLabel;
    wxStaticText* m_errorsText;
    wxStatusBar* m_statusBar;

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnCreateLogFile(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCloseLogFile(wxCommandEvent& event) { event.Skip(); }
    virtual void OnQuit(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOpenPortsMenu(wxCommandEvent& event) { event.Skip(); }
    virtual void OnClosePortsMenu(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSettings(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLiveView(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAbout(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBreakCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBreakText(wxCommandEvent& event) { event.Skip(); }
    virtual void OnFormatSelect(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOpenButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCloseButton(wxCommandEvent& event) { event.Skip(); }

private:
    int m_closeFileId = wxID_ANY;
};
