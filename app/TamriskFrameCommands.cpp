// TamriskFrame's commands, capture options and poll timer: everything the main
// window does on the GUI thread. The byte sink (ProcessByte) lives in capture/.
//
// The GUI thread claims the log lock by waiting for it; the readers never
// wait, they refuse the chunk and offer it again. So the GUI side holds the
// lock only around the file operations themselves and updates its controls
// after releasing it.
#include "app/TamriskFrame.h"

#include <algorithm>

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "app/PortToolTips.h"
#include "capture/TCommunication.h"
#include "capture/TLogLock.h"
#include "settings/TCommSettingsDlg.h"

namespace {

int HexDigitValue(wxUniChar ch)
{
    const wxUniChar::value_type v = ch.GetValue();
    if (v >= '0' && v <= '9')
        return static_cast<int>(v - '0');
    if (v >= 'A' && v <= 'F')
        return static_cast<int>(v - 'A' + 10);
    if (v >= 'a' && v <= 'f')
        return static_cast<int>(v - 'a' + 10);
    return -1;
}

} // namespace

std::vector<uint8_t> ParseBytePatternText(const wxString& text, size_t maxChars)
{
    // d == 2: outside an escape; d == 0 or 1: that many hex digits read after "$".
    constexpr int OUTSIDE = 2;
    const size_t length = text.length();
    std::vector<uint8_t> pattern;
    int d = OUTSIDE;
    uint16_t acc = 0;

    for (size_t i = 0; i < length && i < maxChars; ++i)
    {
        const wxUniChar ch = text[i];
        if (ch == '$' && d == OUTSIDE)
        {
            d = 0;
            acc = 0;
            continue;
        }
        if (d == OUTSIDE)
        {
            pattern.push_back(static_cast<uint8_t>(ch.GetValue() & 0xFF));
            continue;
        }

        acc = static_cast<uint16_t>(acc * 16);
        const int digit = HexDigitValue(ch);
        if (digit >= 0)
        {
            acc = static_cast<uint16_t>(acc + digit);
            ++d;
            if (d == OUTSIDE)
                pattern.push_back(static_cast<uint8_t>(acc & 0xFF));
            else if (i == length - 1)
                pattern.push_back(static_cast<uint8_t>(acc & 0xFF));  // text ends after one digit
        }
        else if (ch == '$')
        {
            // "$$" is a dollar sign; a digit read before it is dropped.
            pattern.push_back(0x24);
            d = OUTSIDE;
        }
        else
        {
            // The escape ends early: keep what the digits gave, drop ch.
            pattern.push_back(static_cast<uint8_t>((acc / 16) & 0xFF));
            d = OUTSIDE;
        }
    }
    return pattern;
}

int32_t ParseBreakPatternText(const wxString& text, uint8_t (&pattern)[BREAK_PATTERN_MAX])
{
    // One character gives at most one byte, so the bytes fit.
    const std::vector<uint8_t> bytes = ParseBytePatternText(text, BREAK_PATTERN_MAX);
    std::copy(bytes.begin(), bytes.end(), pattern);
    return static_cast<int32_t>(bytes.size());
}

wxString LineErrorsText(const wxString& port, bool counted, const TLineErrorCounts& counts)
{
    wxString text = port + wxT(' ');
    if (!counted)
        return text + wxGetTranslation("n/a");
    const struct
    {
        uint32_t count;
        const char* kind;
    } kinds[] = {
        {counts.overrun, "overrun"},
        {counts.bufferOverrun, "buffer overrun"},
        {counts.framing, "framing"},
        {counts.parity, "parity"},
        {counts.breaks, "break"},
    };
    bool any = false;
    for (const auto& kind : kinds)
    {
        if (kind.count == 0)
            continue;
        if (any)
            text << wxT(' ');
        text << kind.count << wxT(' ') << wxGetTranslation(kind.kind);
        any = true;
    }
    return any ? text : text + wxGetTranslation("none");
}

void TamriskFrame::OpenPorts()
{
    if (gComm1)
        gComm1->OpenPort();
    if (gComm2)
        gComm2->OpenPort();
}

void TamriskFrame::ClosePorts()
{
    if (gComm1)
        gComm1->ClosePort();
    if (gComm2)
        gComm2->ClosePort();
}

void TamriskFrame::CloseLogFile()
{
    if (gLogFile.load() == nullptr)
        return;

    TLogLock logLock(gLogBusy);
    logLock.TakeByWaiting();
    wxFile* file = gLogFile.exchange(nullptr);
    if (file)
    {
        file->Close();
        delete file;
    }
    logLock.Release();
    m_sinkChange.Notify();

    m_fileName->ChangeValue(wxGetTranslation("no file created"));
    ShowLiveEvent(wxGetTranslation("log file closed"));
}

void TamriskFrame::ParseBreakPattern()
{
    uint8_t parsed[BREAK_PATTERN_MAX];
    const int32_t n = ParseBreakPatternText(m_breakText->GetValue(), parsed);

    // Bytes past the new length keep their old values; the sink reads only
    // the first m_breakPatternLen of them.
    std::lock_guard<std::mutex> lock(m_breakPatternLock);
    std::copy(parsed, parsed + n, m_breakPattern);
    m_breakPatternLen = n;
}

void TamriskFrame::AddSavedBytes(uint32_t count)
{
    m_savedBytes.fetch_add(count, std::memory_order_relaxed);
}

void TamriskFrame::OnCreateLogFile(wxCommandEvent& WXUNUSED(event))
{
    wxFileDialog dialog(this, wxGetTranslation("Choose file to save log"), wxEmptyString, wxEmptyString,
                        wxGetTranslation("Log files (*.log)|*.log|Text files (*.txt)|*.txt|All Files (*.*)|*.*"),
                        wxFD_SAVE, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    // GTK's chooser reports a path only once it has loaded the folder; a path
    // handed to the dialog before that (by a dialog hook answering for the
    // user) is still held by the portable part.
    wxString path = dialog.GetPath();
    if (path.empty())
        path = dialog.wxFileDialogBase::GetPath();

    // The old file must be closed before the new one is opened: the user may
    // have chosen the same path, which is then truncated, not appended to.
    bool closedOld = false;
    bool opened = false;
    TLogLock logLock(gLogBusy);
    logLock.TakeByWaiting();
    if (wxFile* old = gLogFile.exchange(nullptr))
    {
        old->Close();
        delete old;
        closedOld = true;
    }
    auto* file = new wxFile;
    gLogFile.store(file);
    m_savedBytes.store(0, std::memory_order_relaxed);
    // An object that failed to open stays in gLogFile; the sink treats it as no file.
    opened = file->Open(path, wxFile::write, wxS_DEFAULT);
    logLock.Release();
    m_sinkChange.Notify();

    if (opened)
        m_fileName->ChangeValue(path);
    else if (closedOld)
        m_fileName->ChangeValue(wxGetTranslation("No file created"));
    ShowLiveEvent(wxString::Format(opened ? wxGetTranslation("log file %s") : wxGetTranslation("log file %s not opened"),
                                   path));
}

void TamriskFrame::OnCloseLogFile(wxCommandEvent& WXUNUSED(event))
{
    CloseLogFile();
}

void TamriskFrame::OnOpenPortsMenu(wxCommandEvent& WXUNUSED(event))
{
    OpenPorts();
}

void TamriskFrame::OnClosePortsMenu(wxCommandEvent& WXUNUSED(event))
{
    ClosePorts();
}

void TamriskFrame::OnSettings(wxCommandEvent& WXUNUSED(event))
{
    // Modeless; the dialog destroys itself when closed, and the toolkit
    // destroys any that is still shown together with this window.
    auto* dialog = new TCommSettingsDlg(this);
    dialog->Show();
}

void TamriskFrame::OnAbout(wxCommandEvent& WXUNUSED(event))
{
    wxMessageBox(GetVersionText(true), wxGetTranslation("Welcome to..."), wxOK | wxCENTRE);
}

void TamriskFrame::OnBreakCheck(wxCommandEvent& event)
{
    m_breakEnabled.store(m_breakCheck->GetValue());
    event.Skip();
}

void TamriskFrame::OnBreakText(wxCommandEvent& event)
{
    ParseBreakPattern();
    event.Skip();
}

void TamriskFrame::OnFormatSelect(wxCommandEvent& event)
{
    m_hexMode.store(m_formatRadio->GetSelection() == 0);
    event.Skip();
}

void TamriskFrame::OnOpenButton(wxCommandEvent& event)
{
    OpenPorts();
    event.Skip();
}

void TamriskFrame::OnCloseButton(wxCommandEvent& event)
{
    ClosePorts();
    event.Skip();
}

// Sets a text only when it differs: every refresh asks for the same texts
// again, and GTK would measure and redraw an unchanged label each time.
// Returns whether the text changed.
static bool SetLabelIfChanged(wxStaticText* text, const wxString& label)
{
    if (text->GetLabel() == label)
        return false;
    text->SetLabel(label);
    return true;
}

void TamriskFrame::SetStatusIfChanged(const wxString& text, int field)
{
    if (GetStatusBar() && GetStatusBar()->GetStatusText(field) != text)
        SetStatusText(text, field);
}

bool TamriskFrame::TStatusInputs::TPort::operator==(const TPort& o) const
{
    return present == o.present && name == o.name && path == o.path && rate == o.rate && opened == o.opened &&
           lost == o.lost && counted == o.counted && counts == o.counts;
}

bool TamriskFrame::TStatusInputs::operator==(const TStatusInputs& o) const
{
    return port[0] == o.port[0] && port[1] == o.port[1] && savedBytes == o.savedBytes &&
           logWriteFailed == o.logWriteFailed;
}

TamriskFrame::TStatusInputs TamriskFrame::StatusInputs() const
{
    TStatusInputs inputs;
    TCommunication* const readers[] = {gComm1, gComm2};
    for (size_t i = 0; i < WXSIZEOF(readers); ++i)
    {
        TCommunication* const reader = readers[i];
        TStatusInputs::TPort& port = inputs.port[i];
        if (reader == nullptr)
            continue;
        port.present = true;
        port.name = reader->GetPortName();
        port.path = reader->GetPortPath();
        port.rate = reader->GetBaudRateName();
        port.opened = reader->m_opened;
        port.lost = reader->IsLost();
        port.counted = reader->GetLineErrors(&port.counts);
    }
    inputs.savedBytes = m_savedBytes.load(std::memory_order_relaxed);
    inputs.logWriteFailed = m_logWriteFailed.load(std::memory_order_relaxed);
    return inputs;
}

void TamriskFrame::RefreshStatusTexts()
{
    // Most refreshes find nothing changed, above all while nothing arrives.
    TStatusInputs inputs = StatusInputs();
    if (m_shownInputs && inputs == *m_shownInputs)
        return;
    m_shownInputs = std::move(inputs);

    ShowPortDeviceToolTips({{m_port1Name, gComm1}, {m_port2Name, gComm2}});
    const wxString missing = wxGetTranslation("Error on creating object");
    bool portRowChanged = false;
    if (gComm1)
    {
        portRowChanged |= SetLabelIfChanged(m_port1Name, gComm1->GetPortName());
        portRowChanged |= SetLabelIfChanged(m_baudText, gComm1->GetBaudRateName());
    }
    else
    {
        portRowChanged |= SetLabelIfChanged(m_port1Name, missing);
    }
    portRowChanged |= SetLabelIfChanged(m_port2Name, gComm2 ? gComm2->GetPortName() : missing);

    if (gComm1 && gComm2)
    {
        const auto state = [](TCommunication* reader) {
            if (!reader->m_opened)
                return wxGetTranslation("closed");
            return reader->IsLost() ? wxGetTranslation("lost") : wxGetTranslation("opened");
        };
        SetStatusIfChanged(wxString::Format(wxGetTranslation("1. Com port %s %s. 2. Com port %s %s"),
                                            gComm1->GetPortName(), state(gComm1), gComm2->GetPortName(),
                                            state(gComm2)),
                           1);

        TLineErrorCounts counts1, counts2;
        const bool counted1 = gComm1->GetLineErrors(&counts1);
        const bool counted2 = gComm2->GetLineErrors(&counts2);
        SetLabelIfChanged(m_errorsText, LineErrorsText(gComm1->GetPortName(), counted1, counts1) + wxT(", ") +
                                            LineErrorsText(gComm2->GetPortName(), counted2, counts2));
    }
    else
    {
        portRowChanged |= SetLabelIfChanged(m_baudText, wxGetTranslation("Com port closed"));
    }

    SetLabelIfChanged(m_savedCount,
                      wxString::Format(wxGetTranslation("%lu"),
                                       static_cast<unsigned long>(m_savedBytes.load(std::memory_order_relaxed))));

    // A port name or rate of another width must not draw over its neighbours.
    if (portRowChanged)
        m_panel->Layout();

    // The sink raises this flag while it holds a chunk back because the log
    // file cannot be written, and clears it after the next good write.
    const wxString writeFailed = wxGetTranslation("Error on writing log file: data is held back");
    if (m_logWriteFailed.load(std::memory_order_relaxed))
        SetStatusIfChanged(writeFailed, 0);
    else if (GetStatusBar() && GetStatusBar()->GetStatusText(0) == writeFailed)
        SetStatusText(wxGetTranslation("Choose Com Ports and create Log file"), 0);
}

void TamriskFrame::OnPollTimer(wxTimerEvent& WXUNUSED(event))
{
    const uint32_t ticks = m_wakeTicks;
    m_wakeTicks = 1;
    Poll(ticks);
    KeepPollRate();
}

void TamriskFrame::Poll(uint32_t ticks)
{
    if (!m_rtsSimEnabled.load(std::memory_order_relaxed))
    {
        if (gPollTicks % SLOW_TICK_COUNT == 0)
            RefreshStatusTexts();
        // A slow tick stands for the hundred milliseconds it waited. Rounded
        // up to the next hundred after a fast spell, so that the texts keep
        // refreshing on every slow tick.
        gPollTicks += SLOW_TICK_COUNT - gPollTicks % SLOW_TICK_COUNT;
        return;
    }
    for (uint32_t i = 0; i < ticks; ++i)
        TriggerTick();
}

void TamriskFrame::TriggerTick()
{
    if (gPollTicks % SLOW_TICK_COUNT == 0)
        RefreshStatusTexts();

    // The dialog keeps both in 1..1000; a zero must not divide.
    const uint32_t time = m_rtsTime ? m_rtsTime : 1;
    const uint32_t duration = m_rtsDuration ? m_rtsDuration : 1;
    if (gPollTicks % time == 0)
    {
        m_rtsLevel.store(true);
        gRtsPulseTicks = 1;
    }
    if (gRtsPulseTicks % duration == 0 && m_rtsLevel.exchange(false))
        m_sinkChange.Notify();
    ++gRtsPulseTicks;
    ++gPollTicks;
}

uint32_t TicksToNextPollChange(uint32_t tick, uint32_t pulseTicks, bool raised, uint32_t time, uint32_t duration)
{
    time = time ? time : 1;
    duration = duration ? duration : 1;
    // Unsigned arithmetic wraps the way the counters do.
    for (uint32_t d = 1; d < SLOW_TICK_COUNT; ++d)
    {
        const uint32_t at = tick + d - 1;
        if (at % SLOW_TICK_COUNT == 0 || at % time == 0 || (raised && (pulseTicks + d - 1) % duration == 0))
            return d;
    }
    return SLOW_TICK_COUNT;
}

void TamriskFrame::SetTriggerSimulation(bool on)
{
    m_rtsSimEnabled.store(on);
    if (!on)
        m_sinkChange.Notify();
    KeepPollRate();
}

void TamriskFrame::SetTriggerTiming(uint32_t time, uint32_t duration)
{
    m_rtsTime = time;
    m_rtsDuration = duration;
    if (m_rtsSimEnabled.load(std::memory_order_relaxed))
        KeepPollRate();
}

void TamriskFrame::StopPolling()
{
    m_polling = false;
    m_wakeTicks = 1;
    if (m_pollTimer != nullptr)
        m_pollTimer->Stop();
}

void TamriskFrame::KeepPollRate()
{
    if (!m_polling || m_pollTimer == nullptr)
        return;
    if (!m_rtsSimEnabled.load(std::memory_order_relaxed))
    {
        m_wakeTicks = 1;
        if (!m_pollTimer->IsRunning() || m_pollTimer->IsOneShot() || m_pollTimer->GetInterval() != SLOW_TICK_MS)
            m_pollTimer->Start(SLOW_TICK_MS, wxTIMER_CONTINUOUS);
        return;
    }
    // Only the ticks where something changes wake the event loop; the ticks
    // between them are counted on that wake.
    m_wakeTicks = TicksToNextPollChange(gPollTicks, gRtsPulseTicks, m_rtsLevel.load(), m_rtsTime, m_rtsDuration);
    m_pollTimer->StartOnce(static_cast<int>(m_wakeTicks) * FAST_TICK_MS);
}
