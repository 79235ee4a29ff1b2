// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and teardown of the main window, its version text, the two
// ways of shutting down, and the process-wide objects that the window owns.
// The order of the steps in the constructor and destructor matters: the
// capture must have stopped before the settings save.
#include "app/TamriskFrame.h"

#include <vector>

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "TamriskVersion.h"
#include "app/TLiveViewWindow.h"
#include "serial/PortTables.h"
#include "settings/TCommSettings.h"

TamriskFrame* gMainFrame = nullptr;
TCommSettings* gSettings = nullptr;

namespace {
constexpr unsigned VERSION_MAJOR = TAMRISK_VERSION_MAJOR;
constexpr unsigned VERSION_MINOR = TAMRISK_VERSION_MINOR;
}  // namespace

TamriskFrame::TamriskFrame(wxWindow* parent)
    : GUIFrame(parent, wxID_ANY, wxGetTranslation(wxT("Tamrisk")), wxDefaultPosition, wxSize(624, 444),
               wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL)
{
    // The capture options start in the state the controls show (check box off,
    // empty pattern, HEX selected), which is the engine's own.

    SetStatusText(wxGetTranslation(wxT("Choose Com Ports and create Log file")), 0);
    SetStatusText(GetVersionText(false), 1);

    // The window and its panel draw only the theme's background. With the
    // toolkit's default style each redraw of a changed text would first make
    // a drawing context for an erase event that nothing handles, and look up
    // the theme's font and colours for it: most of the cost of showing the
    // saved-byte count while data flows.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    m_panel->SetBackgroundStyle(wxBG_STYLE_SYSTEM);

    // Settings store: created here, reading Tamrisk.ini, into gSettings.
    gSettings = new TCommSettings(wxT("Tamrisk.ini"));

    // The capture: port 1 and port 2 as the settings make them (the common
    // rate and frame), dropping what waits at the open or not, the event
    // lines, then its threads. A reader that cannot be started is reported
    // and its port counts as absent.
    std::vector<TPortConfig> ports = gSettings->Ports();
    if (ports.size() < TCaptureEngine::DEFAULT_PORTS)
    {
        // Port 2 none: not in use, having no device. It keeps its row's name
        // and the line settings, for the settings dialog to offer again.
        TPortConfig none = ports.front();
        none.name = PortOfRow(gSettings->m_comm2Port).name;
        none.path.clear();
        ports.push_back(none);
    }
    for (unsigned port = 0; port < TCaptureEngine::DEFAULT_PORTS; ++port)
        m_engine.SetPort(port, ports[port]);
    m_engine.SetFlushWaiting(gSettings->m_flushOnOpen);
    m_engine.SetMarkEvents(gSettings->m_markEvents);
    if (!m_engine.Start())
    {
        const TCaptureSnapshot snapshot = m_engine.Snapshot();
        for (const TPortSnapshot& port : snapshot.port)
        {
            if (!port.present)
                wxMessageBox(wxGetTranslation(wxT("Error on Creation of Communication Thread")),
                             wxGetTranslation(wxT("Thread Error")), wxOK | wxICON_ERROR);
        }
    }

    // None of this program's windows uses idle or update-UI events; without
    // this the toolkit would send them to every control after each wake-up.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

    // Poll timer: created, started and bound last, once everything it reads exists.
    m_pollTimer = new wxTimer(this, POLL_TIMER_ID);
    m_pollTimer->Start(POLL_MS, wxTIMER_CONTINUOUS);
    Bind(wxEVT_TIMER, &TamriskFrame::OnPollTimer, this, POLL_TIMER_ID);
}

TamriskFrame::~TamriskFrame()
{
    // Poll timer: unbound and deleted first, so no tick runs during teardown.
    Unbind(wxEVT_TIMER, &TamriskFrame::OnPollTimer, this, POLL_TIMER_ID);
    delete m_pollTimer;
    m_pollTimer = nullptr;

    // The live view goes now, while the tap it takes from still exists; the
    // toolkit would destroy it only after this window's members.
    delete m_liveView.get();

    // The readers stop and close their ports; the writer writes what it holds
    // and closes the log file.
    StopCapture();

    // Settings store: saved to Tamrisk.ini and deleted here.
    if (gSettings != nullptr)
    {
        gSettings->Save(false);
        gSettings->Save(true);
        delete gSettings;
        gSettings = nullptr;
    }

    // The settings dialog and anything else that looks the window up through
    // gMainFrame goes with it; do not leave the pointer dangling.
    if (gMainFrame == this)
        gMainFrame = nullptr;
}

void TamriskFrame::StopCapture()
{
    m_engine.Stop();
}

wxString TamriskFrame::GetVersionText(bool longForm)
{
    wxString text = wxString::Format(wxGetTranslation(wxT("Tamrisk Ver. %02u.%02u")), VERSION_MAJOR, VERSION_MINOR);
    if (longForm)
    {
        text << wxT('\n') << wxGetTranslation(wxT("Written by the Tamrisk developers"));
        text << wxT('\n') << wxGetTranslation(wxT("https://tamrisk.example.org"));
        text << wxT('\n') << wxGetTranslation(wxT("Copyright 2012-2026 the Tamrisk developers"));
        // The notice the GNU GPL asks an interactive program to show; one
        // line per sentence, which the message box wraps to its width.
        text << wxT("\n\n")
             << wxGetTranslation(wxT("Tamrisk is free software: you may redistribute it and/or modify it under the "
                                     "terms of the GNU General Public License, version 3 or later, as published by "
                                     "the Free Software Foundation."));
        text << wxT('\n')
             << wxGetTranslation(wxT("It comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law; see the "
                                     "GNU General Public License for details."));
    }
    return text;
}

// Both ways out destroy the window at once: nothing is left unsaved that a
// question could protect. The capture stops first, so that the window goes
// only once the ports are closed and the log holds what was read.
void TamriskFrame::OnClose(wxCloseEvent&)
{
    StopCapture();
    Destroy();
}

void TamriskFrame::OnQuit(wxCommandEvent&)
{
    StopCapture();
    Destroy();
}
