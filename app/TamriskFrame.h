// The main window's behaviour: commands, capture options, poll timer and the
// byte sink that writes every received chunk to the log file.
//
// Thread contract: everything runs on the GUI thread except ProcessByte, which
// the two reader threads call. The capture options are shared with them:
// the flags are atomics, the break pattern and its length change together
// under m_breakPatternLock, and the log file with the saved-byte count is
// guarded by the log lock gLogBusy (a test-and-set flag: readers never wait
// for it, the GUI thread does). The live view's tap has its own contract.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <wx/file.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/GUIFrame.h"
#include "capture/TArrivalOrder.h"
#include "capture/TChangeSignal.h"
#include "capture/TCommProcessByteInterface.h"
#include "capture/TLiveTap.h"
#include "serial/TSerialLayerInterface.h"

class TCommSettings;
class TCommunication;
class TLiveViewWindow;

constexpr int POLL_TIMER_ID = 30000;
// The poll counts ticks of a millisecond. While the simulated trigger is off
// the timer wakes every 100 ms, and such a wake counts as 100 ticks. While it
// is on, the timer wakes only at the ticks where the trigger's level changes
// or the status texts refresh, and a wake counts the ticks since the last.
constexpr int FAST_TICK_MS = 1;
constexpr int SLOW_TICK_MS = 100;
constexpr uint32_t SLOW_TICK_COUNT = 100;

// How many ticks from `tick` (the next tick to come) up to and including the
// first at which the status texts refresh or the simulated trigger raises its
// level or drops it, for a trigger of period `time` and pulse `duration`
// whose pulse counter stands at `pulseTicks` and whose level is `raised`.
// 1 when `tick` itself is such a tick; at most SLOW_TICK_COUNT.
uint32_t TicksToNextPollChange(uint32_t tick, uint32_t pulseTicks, bool raised, uint32_t time, uint32_t duration);

constexpr unsigned BREAK_PATTERN_MAX = 20;

// Turns a byte pattern text into bytes: "$XY" is the byte 0xXY, "$$" a dollar
// sign, any other character its own low 8 bits. Only the first `maxChars`
// characters count. Used by "Put Break after" and by the live view's "Find".
std::vector<uint8_t> ParseBytePatternText(const wxString& text, size_t maxChars = SIZE_MAX);

// The "Put Break after" pattern: the bytes of the first BREAK_PATTERN_MAX
// characters of the text. Returns the number of bytes written.
int32_t ParseBreakPatternText(const wxString& text, uint8_t (&pattern)[BREAK_PATTERN_MAX]);

// One port's part of the "Line errors:" line: "COM1 none", "COM1 3 overrun
// 1 framing" (only the kinds counted, in a fixed order), or "COM1 n/a" where
// the driver keeps no counters.
wxString LineErrorsText(const wxString& port, bool counted, const TLineErrorCounts& counts);

class TamriskFrame : public GUIFrame, public TCommProcessByteInterface
{
public:
    explicit TamriskFrame(wxWindow* parent);
    ~TamriskFrame() override;

    // "Tamrisk Ver. 02.05", or with longForm three more lines (author, web
    // address, year).
    static wxString GetVersionText(bool longForm);

    int ProcessByte(TCommInterface* source, unsigned char* data, unsigned int count,
                    const TChunkOrigin& origin) override;

    void OpenPorts();
    void ClosePorts();
    void CloseLogFile();
    void ParseBreakPattern();
    void AddSavedBytes(uint32_t count);
    // Switches the simulated trigger on or off. The poll timer wakes more
    // often than every 100 ms only while it is on.
    void SetTriggerSimulation(bool on);
    // Sets the simulated trigger's period and pulse in poll ticks; the next
    // wake of the timer follows them at once.
    void SetTriggerTiming(uint32_t time, uint32_t duration);
    // Stops the poll timer for good; from then on only Poll() advances it.
    void StopPolling();

    std::atomic<uint32_t> m_savedBytes{0};
    wxTimer* m_pollTimer = nullptr;
    std::atomic<bool> m_rtsSimEnabled{false};
    std::atomic<bool> m_rtsLevel{false};
    uint32_t m_rtsTime = 1;      // GUI thread only
    uint32_t m_rtsDuration = 1;  // GUI thread only
    uint8_t m_breakPattern[BREAK_PATTERN_MAX] = {};  // guarded by m_breakPatternLock
    int32_t m_breakPatternLen = 0;                   // guarded by m_breakPatternLock
    std::atomic<bool> m_breakEnabled{false};
    std::atomic<bool> m_hexMode{true};
    std::mutex m_breakPatternLock;
    // Set by the sink while it holds a chunk back because writing the log
    // file failed, cleared by its next good write; the poll timer shows it.
    std::atomic<bool> m_logWriteFailed{false};
    // Shared by the two readers: their chunks reach the log in the order of
    // their first bytes. Outlives them: the readers end in the destructor.
    TArrivalOrder m_arrivalOrder;
    // Told of every change that may let the sink take a refused chunk: a log
    // file created or closed, the trigger level dropped or the simulation
    // switched off.
    TChangeSignal m_sinkChange;
    // Every record written goes here while the live view is open.
    TLiveTap m_liveTap;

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
    // Advances the poll by one wake of the timer that stands for `ticks`
    // ticks: with the simulated trigger on, `ticks` ticks one by one; with it
    // off, one slow tick that counts as SLOW_TICK_COUNT.
    void Poll(uint32_t ticks);

private:
    // What the status texts show, taken cheaply on every refresh tick, so
    // that a tick on which nothing changed does no more.
    struct TStatusInputs
    {
        struct TPort
        {
            bool present = false;
            wxString name;
            wxString path;
            wxString rate;
            bool opened = false;
            bool lost = false;
            bool counted = false;
            TLineErrorCounts counts;
            bool operator==(const TPort& o) const;
        };
        TPort port[2];
        uint32_t savedBytes = 0;
        bool logWriteFailed = false;
        bool operator==(const TStatusInputs& o) const;
    };
    TStatusInputs StatusInputs() const;
    void RefreshStatusTexts();
    void TriggerTick();
    // Runs the poll timer at the rate the trigger simulation needs.
    void KeepPollRate();
    void SetStatusIfChanged(const wxString& text, int field);
    // Adds an event of the capture to the live view, if it is open.
    void ShowLiveEvent(const wxString& text);

    wxWeakRef<TLiveViewWindow> m_liveView;  // the open live view, if any
    bool m_polling = true;       // the poll timer runs (StopPolling ends it)
    uint32_t m_wakeTicks = 1;    // the ticks the timer's next wake stands for
    std::optional<TStatusInputs> m_shownInputs;  // what the texts show, once refreshed
};

// Process-wide objects, owned by the main window.
extern TamriskFrame* gMainFrame;
extern TCommSettings* gSettings;
extern TCommunication* gComm1;
extern TCommunication* gComm2;
extern std::atomic<wxFile*> gLogFile;  // read by the readers before they take the log lock
extern std::atomic<bool> gLogBusy;     // the log lock
extern uint32_t gPollTicks;            // GUI thread only
extern uint32_t gRtsPulseTicks;        // GUI thread only
extern int32_t gBreakMatch;            // changed only under the log lock
