// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's behaviour: draining the tap, event rows, following, pause,
// clear and find.
#include "app/TLiveViewWindow.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <wx/intl.h>

#include "capture/TCaptureEngine.h"
#include "capture/TLiveTap.h"
#include "format/TRecordBuilder.h"
#include "frontend/CaptureTexts.h"

namespace {

// Pixels of a cell that are not text: the renderer's padding on both sides.
constexpr int CELL_PADDING = 8;

bool IsNamed(const wxString& name, const TLiveTapRecord& record)
{
    const wchar_t* const chars = name.wc_str();
    return !name.empty() && name.length() == record.portNameLength &&
           std::equal(record.portName, record.portName + record.portNameLength, chars);
}

}  // namespace

TLiveViewWindow::TLiveViewWindow(wxWindow* parent, TCaptureEngine& engine)
    : LiveViewWindow(parent, wxID_ANY, wxGetTranslation(wxT("Live view"))),
      m_engine(engine),
      m_tap(engine.LiveTap()),
      m_model(new TLiveViewModel)
{
    m_table->AssociateModel(m_model.get());
    // Only the theme's background behind the controls: no erase event that
    // nothing handles on every redraw (see the main window).
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    m_panel->SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    m_charWidth = std::max(1, m_table->GetTextExtent(wxT("0")).x);
    FitCellsToColumns();

    // Events from before the view opened are not its rows.
    static_cast<void>(m_engine.TakeEvents());
    m_tap.Start();
    m_taking = true;

    m_drainTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &TLiveViewWindow::OnDrainTimer, this, m_drainTimer.GetId());
    m_drainTimer.Start(DRAIN_MS, wxTIMER_CONTINUOUS);
    ShowStatus();
}

TLiveViewWindow::~TLiveViewWindow()
{
    StopTaking();
    Unbind(wxEVT_TIMER, &TLiveViewWindow::OnDrainTimer, this, m_drainTimer.GetId());
}

void TLiveViewWindow::AddEvent(const wxString& port, const wxString& text,
                               std::optional<std::chrono::system_clock::time_point> stamp)
{
    LookAtScrolling();
    m_droppedUnshown += TakeRecords();
    const wxScopedCharBuffer utf8 = text.utf8_str();
    m_droppedUnshown +=
        m_model->Records().Append(TLiveRowKind::Event, port, stamp ? *stamp : std::chrono::system_clock::now(),
                                  reinterpret_cast<const uint8_t*>(utf8.data()), utf8.length());
    ShowTakenRows(true);
    ShowStatus();
}

void TLiveViewWindow::Drain()
{
    LookAtScrolling();
    m_droppedUnshown += TakeRecords();
    ShowTakenRows(false);
    ShowStatus();
}

void TLiveViewWindow::ShowTakenRows(bool now)
{
    const bool news = m_droppedUnshown > 0 || m_model->Records().Count() != m_model->GetCount();
    if (!news)
        return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - m_lastShown < std::chrono::milliseconds(BUSY_SHOW_MS))
        return;
    m_lastShown = time;
    const size_t dropped = m_droppedUnshown;
    m_droppedUnshown = 0;
    ShowRows(dropped);
}

void TLiveViewWindow::OnDrainTimer(wxTimerEvent& WXUNUSED(event))
{
    FitCellsToColumns();
    TakeEvents();
    Drain();
}

void TLiveViewWindow::OnClose(wxCloseEvent& WXUNUSED(event))
{
    StopTaking();
    Destroy();
}

void TLiveViewWindow::OnPause(wxCommandEvent& WXUNUSED(event))
{
    m_paused = m_pauseButton->GetValue();
    if (!m_paused)
        ShowTakenRows(true);
    ShowStatus();
}

void TLiveViewWindow::OnClear(wxCommandEvent& WXUNUSED(event))
{
    TLiveRecords& records = m_model->Records();
    records.Clear();
    m_model->Reset(0);
    m_droppedUnshown = 0;
    m_skipped = 0;
    m_following = true;
    m_lastTop = NOT_SEEN;
    SetStatusText(wxEmptyString, LIVE_STATUS_FIND);
    ShowStatus();
}

void TLiveViewWindow::OnLateChanged(wxSpinEvent& WXUNUSED(event))
{
    if (m_model->SetLateAfter(std::chrono::milliseconds(m_lateSpin->GetValue())))
        m_table->Refresh();
}

void TLiveViewWindow::OnFind(wxCommandEvent& WXUNUSED(event))
{
    const wxString text = m_findText->GetValue();
    const std::vector<uint8_t> pattern = ParseBytePatternText(text);
    const unsigned count = m_model->GetCount();

    // From the row after the selected one, or else from the first row in sight.
    size_t from = 0;
    const wxDataViewItem selected = m_table->GetSelection();
    const wxDataViewItem top = m_table->GetTopItem();
    if (selected.IsOk())
        from = m_model->GetRow(selected) + 1;
    else if (top.IsOk())
        from = m_model->GetRow(top);

    const TLiveRecords& records = m_model->Records();
    const size_t found = records.Find(pattern, from, count);
    if (found == TLiveRecords::NOT_FOUND)
    {
        SetStatusText(wxString::Format(wxGetTranslation(wxT("Not found: %s")), text), LIVE_STATUS_FIND);
        return;
    }
    const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(found));
    m_table->UnselectAll();
    m_table->Select(item);
    m_table->EnsureVisible(item);
    // Looking at a found row: the view stays there until the user goes back
    // to the end.
    m_following = found + 1 == count;
    SetStatusText(wxString::Format(wxGetTranslation(wxT("Found: %s %s")),
                                   m_model->CellText(static_cast<unsigned>(found), LIVE_COLUMN_PORT),
                                   m_model->CellText(static_cast<unsigned>(found), LIVE_COLUMN_TIME)),
                  LIVE_STATUS_FIND);
    ShowStatus();
}

void TLiveViewWindow::StopTaking()
{
    m_drainTimer.Stop();
    if (!m_taking)
        return;
    m_tap.Stop();
    m_taking = false;
}

size_t TLiveViewWindow::TakeRecords()
{
    // Rows are coloured by the port they name, as the main window shows the
    // ports now; the turnaround follows how many ports the capture has in
    // use (one adapter on a half-duplex line: the time since the record
    // before).
    const TCaptureSnapshot snapshot = m_engine.Snapshot();
    std::vector<const wxString*> names;
    for (const TPortSnapshot& port : snapshot.port)
    {
        if (port.used)
            names.push_back(&port.name);
    }
    TLiveRecords& records = m_model->Records();
    if (!names.empty() && names.size() != records.PortCount())
        records.SetPortCount(names.size());
    size_t dropped = 0;
    m_tap.Drain([&](const TLiveTapRecord& r) {
        TLiveRowKind kind = TLiveRowKind::OtherPort;
        for (size_t i = 0; i < names.size(); ++i)
        {
            if (IsNamed(*names[i], r))
            {
                kind = LiveRowKindOfPort(i);
                break;
            }
        }
        dropped += records.Append(kind, r.portName, r.portNameLength, r.stamp, r.first, r.firstLength, r.second,
                                  r.secondLength);
    });
    m_skipped += m_tap.TakeSkipped();
    return dropped;
}

void TLiveViewWindow::ShowRows(size_t dropped)
{
    // The oldest rows went from the front of the rows; those the table shows
    // go from the table too, paused or not.
    const unsigned shown = m_model->GetCount();
    const unsigned gone = static_cast<unsigned>(std::min<size_t>(dropped, shown));
    if (gone == shown && gone > 0)
    {
        m_model->Reset(0);
    }
    else if (gone > 0)
    {
        wxArrayInt rows;
        rows.reserve(gone);
        for (unsigned i = 0; i < gone; ++i)
            rows.push_back(static_cast<int>(i));
        m_model->RowsDeleted(rows);
    }
    if (m_paused)
        return;

    const size_t count = m_model->Records().Count();
    if (count <= m_model->GetCount())
        return;
    for (size_t i = m_model->GetCount(); i < count; ++i)
        m_model->RowAppended();
    if (m_following)
        m_table->EnsureVisible(m_model->GetItem(static_cast<unsigned>(count - 1)));
}

void TLiveViewWindow::LookAtScrolling()
{
    const unsigned count = m_model->GetCount();
    const wxDataViewItem topItem = m_table->GetTopItem();
    const int perPage = m_table->GetCountPerPage();
    if (count == 0 || !topItem.IsOk() || perPage <= 0)
        return;  // nothing in sight yet
    const unsigned top = m_model->GetRow(topItem);
    const uint64_t topNumber = m_model->Records().Dropped() + top;
    // The last row in sight, if only in part: back at the end.
    if (static_cast<uint64_t>(top) + static_cast<uint64_t>(perPage) + 1 >= count)
        m_following = true;
    // The view only ever scrolls down by itself, and GTK may take a few
    // frames to get there: a top row further up than at the last look is the
    // user's doing. So is a first look that is not at the end.
    else if (topNumber < m_lastTop)
        m_following = false;
    m_lastTop = topNumber;
}

void TLiveViewWindow::TakeEvents()
{
    // The capture's own events, with its stamps, in the log's order: a
    // loss and a return closer together than the drain's timer are both rows.
    bool linesChanged = false;
    uint64_t dropped = 0;
    const std::vector<TCaptureEvent> events = m_engine.TakeEvents(&dropped);
    if (dropped != 0)
        AddEvent(wxEmptyString,
                 wxString::Format(wxGetTranslation(wxT("%llu events came faster than the view took them")),
                                  static_cast<unsigned long long>(dropped)));
    for (const TCaptureEvent& event : events)
    {
        uint8_t line = 0;
        bool on = false;
        if (ModemLineOf(event.kind, &line, &on))
        {
            uint8_t& lines = m_modemLines[event.port];
            lines = static_cast<uint8_t>(on ? lines | line : lines & ~line);
            linesChanged = true;
            AddEvent(event.port, wxString::FromUTF8(LogEventText(event.kind, event.counts)), event.stamp);
            continue;
        }
        // The watch tells again, after these, the lines that are on.
        const auto known = m_modemLines.find(event.port);
        if (known != m_modemLines.end() && EndsModemLines(event.kind))
        {
            known->second = 0;
            linesChanged = true;
        }
        if (event.kind == TEventKind::Lost)
            AddEvent(event.port, wxGetTranslation(wxT("device lost")), event.stamp);
        else if (event.kind == TEventKind::Back)
            AddEvent(event.port, wxGetTranslation(wxT("device back")), event.stamp);
        else if (event.kind == TEventKind::LineErrors)
            AddEvent(event.port,
                     wxGetTranslation(wxT("line errors:")) + LineErrorsText(wxEmptyString, true, event.counts),
                     event.stamp);
        else if (event.kind == TEventKind::LinesFolded)
            AddEvent(event.port,
                     wxString::Format(wxGetTranslation(wxT("%llu handshake line changes folded: they came faster "
                                                           "than the log took them")),
                                      static_cast<unsigned long long>(event.folded)),
                     event.stamp);
    }
    if (linesChanged)
        ShowModemLines();
}

void TLiveViewWindow::ShowModemLines()
{
    // The log's own words for the lines and their states.
    static const struct
    {
        uint8_t line;
        const char* name;
    } NAMES[] = {{MODEM_CTS, "CTS"}, {MODEM_DSR, "DSR"}, {MODEM_DCD, "DCD"}, {MODEM_RI, "RI"}};
    wxString text;
    for (const auto& [port, lines] : m_modemLines)
    {
        text += (text.empty() ? wxString() : wxString(wxT("; "))) + port + wxT(":");
        for (const auto& name : NAMES)
            text += wxString::Format(wxT(" %s %s"), name.name, (lines & name.line) ? wxT("on") : wxT("off"));
    }
    SetStatusText(text, LIVE_STATUS_LINES);
}

void TLiveViewWindow::FitCellsToColumns()
{
    const int hexColumn = m_table->GetColumn(LIVE_COLUMN_HEX)->GetWidth();
    const int textColumn = m_table->GetColumn(LIVE_COLUMN_TEXT)->GetWidth();
    // Until the table is laid out its columns have no width: the cells keep
    // what they show, rather than one byte until the next look.
    if (hexColumn <= 0 || textColumn <= 0)
        return;
    const int hexWidth = hexColumn - CELL_PADDING;
    const int textWidth = textColumn - CELL_PADDING;
    // "XX " is three characters a byte; the last one's space may be cut.
    const size_t hexBytes = static_cast<size_t>(std::max(1, (hexWidth / m_charWidth + 1) / 3));
    const size_t textBytes = static_cast<size_t>(std::max(1, textWidth / m_charWidth));
    if (m_model->SetShownBytes(hexBytes, textBytes))
        m_table->Refresh();
}

void TLiveViewWindow::ShowStatus()
{
    const wxString follow = m_paused      ? wxGetTranslation(wxT("Paused"))
                            : m_following ? wxGetTranslation(wxT("Following"))
                                          : wxGetTranslation(wxT("Scrolled up: not following"));
    const wxString skipped =
        wxString::Format(wxGetTranslation(wxT("Skipped: %llu records")), static_cast<unsigned long long>(m_skipped));
    if (GetStatusBar()->GetStatusText(LIVE_STATUS_FOLLOW) != follow)
        SetStatusText(follow, LIVE_STATUS_FOLLOW);
    if (GetStatusBar()->GetStatusText(LIVE_STATUS_SKIPPED) != skipped)
        SetStatusText(skipped, LIVE_STATUS_SKIPPED);
}
