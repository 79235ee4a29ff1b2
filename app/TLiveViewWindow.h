// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's behaviour: takes the records out of the main window's tap ten
// times a second into its bounded rows, adds a row for each event of the
// capture (a port lost or back, line errors counted, a modem status input
// changed, the log file changed), shows each port's modem status inputs as
// those events tell them, keeps the newest row in sight until the user
// scrolls up, and pauses, clears and finds.
//
// Thread contract: GUI thread only. The only thing it shares with the capture's
// threads is the engine's tap, whose own contract covers that; it reads the
// ports' state from the engine's snapshot, as the main window's texts do.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include <wx/timer.h>

#include "app/LiveViewWindow.h"
#include "app/TLiveViewModel.h"

class TCaptureEngine;
class TLiveTap;

class TLiveViewWindow : public LiveViewWindow
{
public:
    // How often the view takes what the tap holds: ten times a second.
    static constexpr int DRAIN_MS = 100;
    // While rows keep coming, the table is told of new ones at most this
    // often: each time it follows them it draws every row in sight again,
    // some 15 ms of a core for a window of twenty rows. The first rows after
    // a quieter spell, and every event row, show at once.
    static constexpr int BUSY_SHOW_MS = 2000;

    // Starts the tap of `engine`, which must outlive the window, and shows its
    // records from then on. Stops it again when closed or destroyed.
    TLiveViewWindow(wxWindow* parent, TCaptureEngine& engine);
    ~TLiveViewWindow() override;

    // Adds a row for an event, after every record taken from the tap so far,
    // stamped `stamp` (the capture's own) or now. `port` is empty for an
    // event of no single port.
    void AddEvent(const wxString& port, const wxString& text,
                  std::optional<std::chrono::system_clock::time_point> stamp = std::nullopt);

    // Takes what the tap holds and shows it; the view's timer calls it.
    void Drain();

    const TLiveRecords& Records() const { return m_model->Records(); }
    TLiveViewModel* Model() const { return m_model.get(); }
    bool IsFollowing() const { return m_following; }
    uint64_t Skipped() const { return m_skipped; }

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnPause(wxCommandEvent& event) override;
    void OnClear(wxCommandEvent& event) override;
    void OnFind(wxCommandEvent& event) override;
    void OnLateChanged(wxSpinEvent& event) override;

private:
    void OnDrainTimer(wxTimerEvent& event);
    // Stops the timer and the tap; a second call does nothing.
    void StopTaking();
    // Moves the tap's records into the rows; returns how many old rows went.
    size_t TakeRecords();
    // Shows the rows taken so far: at once with `now`, else only when the
    // table was last told of new rows BUSY_SHOW_MS ago or longer.
    void ShowTakenRows(bool now);
    // Tells the table which rows went and, unless paused, which came, and
    // keeps the newest in sight while following.
    void ShowRows(size_t dropped);
    // Whether the user has scrolled up since the last look, or back to the end.
    void LookAtScrolling();
    // Rows for the capture's events since the last call.
    void TakeEvents();
    // The status bar's text of the ports' modem status inputs.
    void ShowModemLines();
    // The Hex and Text cells show as many bytes as their columns are wide.
    void FitCellsToColumns();
    void ShowStatus();

    TCaptureEngine& m_engine;
    TLiveTap& m_tap;
    bool m_taking = false;                    // this window started the tap and has not stopped it
    wxObjectDataPtr<TLiveViewModel> m_model;  // shared with the table
    wxTimer m_drainTimer;
    uint64_t m_skipped = 0;
    size_t m_droppedUnshown = 0;                        // old rows gone that the table still shows
    std::chrono::steady_clock::time_point m_lastShown;  // the table last got new rows
    bool m_paused = false;
    bool m_following = true;
    // The top row's number (counted from the first row ever) at the last look.
    static constexpr uint64_t NOT_SEEN = UINT64_MAX;
    uint64_t m_lastTop = NOT_SEEN;
    int m_charWidth = 8;
    // MODEM_* bits of the lines on, per port that has told a line change
    // since the view opened; off again when the port opens, is lost, comes
    // back or closes.
    std::map<wxString, uint8_t> m_modemLines;
};
