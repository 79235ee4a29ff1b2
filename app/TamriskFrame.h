// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's behaviour: its commands, the capture options taken from
// its controls, and the poll timer that shows the capture's state. The
// capture itself is the engine the window owns; the window only calls it and
// shows its snapshot.
//
// Thread contract: GUI thread only. The engine's own contract covers its
// threads; nothing of the window is called from them.
#pragma once

#include <optional>

#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/GUIFrame.h"
#include "capture/TCaptureEngine.h"
#include "frontend/CaptureTexts.h"

class TCommSettings;
class TLiveViewWindow;

constexpr int POLL_TIMER_ID = 30000;
// The poll timer refreshes the status texts four times a second while the
// capture's state changes, and once a second once it has stood still for a
// second. Each wake of the toolkit's event loop costs about as much as the
// idle program's readers together, and each new saved-byte count makes GTK
// measure and lay out its label again: at ten refreshes a second that was a
// third of the program's processor time at line rate. Nothing else depends on
// the timer: the simulated trigger follows the clock inside the engine.
constexpr int POLL_MS = 250;
constexpr int QUIET_POLL_MS = 1000;
constexpr unsigned QUIET_AFTER_POLLS = 4;

class TamriskFrame : public GUIFrame
{
public:
    explicit TamriskFrame(wxWindow* parent);
    ~TamriskFrame() override;

    // "Tamrisk Ver. 02.05", or with longForm, for the About box, three more
    // lines (author, web address, copyright) and, after an empty line, the
    // licence and its lack of warranty.
    static wxString GetVersionText(bool longForm);

    TCaptureEngine& Engine() { return m_engine; }

    void OpenPorts();
    void ClosePorts();
    // Opens `path` as the new log file (the old one is closed first) and shows
    // it; false when it did not open.
    bool CreateLogFile(const wxString& path);
    void CloseLogFile();
    void ParseBreakPattern();
    // Stops the poll timer for good; from then on only a timer event delivered
    // by hand refreshes the texts.
    void StopPolling();
    // Shows the capture's state now, where it changed; false when nothing did.
    bool RefreshStatusTexts();

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnCreateLogFile(wxCommandEvent& event) override;
    void OnCloseLogFile(wxCommandEvent& event) override;
    void OnQuit(wxCommandEvent& event) override;
    void OnOpenPortsMenu(wxCommandEvent& event) override;
    void OnClosePortsMenu(wxCommandEvent& event) override;
    void OnSettings(wxCommandEvent& event) override;
    void OnLiveView(wxCommandEvent& event) override;
    void OnAbout(wxCommandEvent& event) override;
    void OnBreakCheck(wxCommandEvent& event) override;
    void OnBreakText(wxCommandEvent& event) override;
    void OnFormatSelect(wxCommandEvent& event) override;
    void OnOpenButton(wxCommandEvent& event) override;
    void OnCloseButton(wxCommandEvent& event) override;

    void OnPollTimer(wxTimerEvent& event);

private:
    // Stops the capture before the window goes: the readers close their
    // ports and the writer writes what it holds, waiting for a hung write
    // only briefly.
    void StopCapture();
    void SetStatusIfChanged(const wxString& text, int field);
    // Adds an event of the capture to the live view, if it is open.
    void ShowLiveEvent(const wxString& text);

    TCaptureEngine m_engine;
    wxTimer* m_pollTimer = nullptr;
    wxWeakRef<TLiveViewWindow> m_liveView;    // the open live view, if any
    std::optional<TCaptureSnapshot> m_shown;  // what the texts show, once refreshed
    unsigned m_unchangedPolls = 0;            // refreshes in a row that changed nothing
    // A log file was chosen (opened or not) and not closed since: what the
    // file name text and the close command go by.
    bool m_logChosen = false;
};

// Process-wide objects, owned by the main window.
extern TamriskFrame* gMainFrame;
extern TCommSettings* gSettings;
