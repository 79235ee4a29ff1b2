// Construction and teardown of the main window, its version text, the two
// ways of shutting down, and the process-wide objects that the window owns.
// The order of the steps in the constructor and destructor matters: the
// readers must have stopped before the log file closes and the settings save.
#include "app/TamriskFrame.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "TamriskVersion.h"
#include "app/TLiveViewWindow.h"
#include "capture/TCommunication.h"
#include "settings/TCommSettings.h"

TamriskFrame* gMainFrame = nullptr;
TCommSettings* gSettings = nullptr;
TCommunication* gComm1 = nullptr;
TCommunication* gComm2 = nullptr;
std::atomic<wxFile*> gLogFile{nullptr};
std::atomic<bool> gLogBusy{false};
uint32_t gPollTicks = 0;
uint32_t gRtsPulseTicks = 0;

namespace {
constexpr unsigned VERSION_MAJOR = TAMRISK_VERSION_MAJOR;
constexpr unsigned VERSION_MINOR = TAMRISK_VERSION_MINOR;

// Gives a new reader its sink and indexes and starts its thread. A thread that
// cannot be created is reported and its reader discarded, so that the rest of
// the program treats the port as absent.
void StartReader(TCommunication*& reader, TamriskFrame* frame, unsigned slot, uint8_t portIndex, uint8_t baudIndex)
{
    reader->m_sink = frame;
    reader->m_order = &frame->m_arrivalOrder;
    reader->m_orderSlot = slot;
    reader->m_portIndex = portIndex;
    reader->m_baudIndex = baudIndex;
    if (reader->Create() != wxTHREAD_NO_ERROR)
    {
        wxMessageBox(wxGetTranslation(wxT("Error on Creation of Communication Thread")),
                     wxGetTranslation(wxT("Thread Error")), wxOK | wxICON_ERROR);
        delete reader;  // never ran: no thread will destroy it
        reader = nullptr;
        return;
    }
    reader->Run();
}

// Stops a reader's thread and waits until it has ended and closed its port.
void StopReader(TCommunication*& reader)
{
    if (reader == nullptr)
        return;
    reader->DeleteAndWait();
    reader = nullptr;
}
} // namespace

TamriskFrame::TamriskFrame(wxWindow* parent)
    : GUIFrame(parent, wxID_ANY, wxGetTranslation(wxT("Tamrisk")), wxDefaultPosition, wxSize(624, 444),
               wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL)
{
    // The capture options start in the state the controls show (check box off,
    // empty pattern, HEX selected); their initial values sit in the class.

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

    // Readers: gComm1, then gComm2, created here; then for port 1 and port 2
    // the sink, port and baud indexes are set and the thread created and run.
    gComm1 = new TCommunication;
    gComm2 = new TCommunication;
    StartReader(gComm1, this, 0, gSettings->m_comm1Port, gSettings->m_baudRateIndex);
    StartReader(gComm2, this, 1, gSettings->m_comm2Port, gSettings->m_baudRateIndex);

    // While the trigger is simulated the poll timer wakes the event loop a
    // thousand times a second, and after each wake-up the toolkit would send
    // idle and update-UI events to every control. None of this program's
    // windows uses them.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

    // Poll timer: created, started and bound last, once everything it reads exists.
    m_pollTimer = new wxTimer(this, POLL_TIMER_ID);
    m_pollTimer->Start(SLOW_TICK_MS, wxTIMER_CONTINUOUS);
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

    // Readers: gComm1, then gComm2, stopped and waited for here.
    StopReader(gComm1);
    StopReader(gComm2);

    // No reader runs any more, so no record is being written.
    CloseLogFile();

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

wxString TamriskFrame::GetVersionText(bool longForm)
{
    wxString text = wxString::Format(wxGetTranslation(wxT("Tamrisk Ver. %02u.%02u")), VERSION_MAJOR, VERSION_MINOR);
    if (longForm)
    {
        text << wxT('\n') << wxGetTranslation(wxT("Written by the Tamrisk developers"));
        text << wxT('\n') << wxGetTranslation(wxT("https://tamrisk.example.org"));
        text << wxT('\n') << wxGetTranslation(wxT("2012"));
    }
    return text;
}

// Both ways out destroy the window at once: nothing is left unsaved that a
// question could protect, and a veto would leave the readers running. The
// readers stop first, while this window is still whole: they call its
// ProcessByte until they have ended, and the destructor begins by making the
// object a TamriskFrame again.
void TamriskFrame::OnClose(wxCloseEvent&)
{
    StopReader(gComm1);
    StopReader(gComm2);
    Destroy();
}

void TamriskFrame::OnQuit(wxCommandEvent&)
{
    StopReader(gComm1);
    StopReader(gComm2);
    Destroy();
}
