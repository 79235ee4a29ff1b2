// SPDX-License-Identifier: GPL-3.0-or-later
// The live view on the real main window, both ports on pseudo-terminals: the
// records appear as rows with their port, time, hex and text, coloured by
// port; the rows follow, pause and clear; find finds a text and a $XY
// pattern; a lost port, its return and a new log file make event rows; a view
// that falls behind counts exactly what it skipped; only the rows in sight
// have their texts made; closing the view or the main window while data
// flows loses nothing from the log; and the handshake lines show in the
// status bar.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"
#include "serial/SerialLayerLinux.h"
#include "support/PlayedModemLines.h"
#include "support/PtyPair.h"
#include "window/LiveViewTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Delivers a control's event the way the control itself does.
void Click(wxWindow* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

class LiveView : public UnpluggableCaptureTest
{
protected:
    void Start()
    {
        StartCapture(true);
        m_frame->Show();
        OpenView();
    }

    void OpenView()
    {
        m_frame->Menu(ID_LIVE_VIEW);
        m_view = FindLiveView(m_frame);
        ASSERT_NE(m_view, nullptr);
        EXPECT_EQ(m_view->GetTitle(), "Live view");
        m_controls.emplace(m_view);
        ASSERT_TRUE(m_controls->Complete());
        ASSERT_TRUE(m_frame->Engine().LiveTap().IsStarted());
        ASSERT_TRUE(WaitFor([&] { return m_view->IsShownOnScreen(); }));
    }

    wxDataViewCtrl* Table() { return m_controls->table; }

    TLiveViewModel& Model() { return *m_view->Model(); }
    unsigned Shown() { return Model().GetCount(); }
    wxString Cell(unsigned row, unsigned column) { return Model().CellText(row, column); }
    wxString Status(int field) { return m_view->GetStatusBar()->GetStatusText(field); }

    bool WaitForRows(unsigned rows)
    {
        return WaitFor([&] { return Shown() == rows; });
    }

    // The newest row is in sight, as the table draws it now.
    bool NewestInSight()
    {
        const wxDataViewItem top = Table()->GetTopItem();
        const int perPage = Table()->GetCountPerPage();
        return top.IsOk() && perPage > 0 && Model().GetRow(top) + perPage + 1 >= Shown();
    }

    bool InSight(unsigned row)
    {
        const wxDataViewItem top = Table()->GetTopItem();
        const int perPage = Table()->GetCountPerPage();
        return top.IsOk() && perPage > 0 && Model().GetRow(top) <= row && row <= Model().GetRow(top) + perPage;
    }

    // Scrolls the table until `row` is in sight, as the user does. GTK
    // animates the scroll, and under a virtual display without a window
    // manager an animation sometimes stops half way; asking again gets it
    // going.
    bool ScrollTo(unsigned row)
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            Table()->EnsureVisible(Model().GetItem(row));
            if (WaitFor([&] { return InSight(row); }, 400ms))
                return true;
        }
        return false;
    }

    // Puts one record of `port` into the live tap, as the writer does.
    void Push(const char* port, const std::string& bytes) { PushRecord(m_frame, port, bytes); }

    // Pushes `count` records of COM3.
    void PushMany(unsigned count, const std::string& prefix = "record ")
    {
        for (unsigned i = 0; i < count; ++i)
            Push("COM3", prefix + std::to_string(i));
    }

    // Sends `count` records into COM3, each once the one before is in the log.
    void CaptureMany(unsigned count, const std::string& prefix)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            const std::string record = prefix + std::to_string(i);
            const uint64_t saved = m_frame->Engine().SavedBytes() + record.size();
            ASSERT_TRUE(m_com3->Send(record));
            ASSERT_TRUE(WaitFor([&] { return m_frame->Engine().SavedBytes() >= saved; }));
        }
    }

    // The rows of one kind, by text.
    std::vector<wxString> EventTexts()
    {
        std::vector<wxString> texts;
        for (unsigned row = 0; row < Shown(); ++row)
            if (Model().Records().Row(row).kind == TLiveRowKind::Event)
                texts.push_back(Cell(row, LIVE_COLUMN_PORT) + ": " + Cell(row, LIVE_COLUMN_TEXT));
        return texts;
    }

    bool HasEvent(const wxString& text)
    {
        const std::vector<wxString> texts = EventTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    TLiveViewWindow* m_view = nullptr;
    std::optional<ViewControls> m_controls;
};

TEST_F(LiveView, RecordsAppearWithTheirPortTimeHexAndTextInTheirPortsColour)
{
    Start();
    ASSERT_TRUE(m_com3->Send("AT\r\n"));
    ASSERT_TRUE(WaitForRows(1));
    ASSERT_TRUE(m_com4.Send(std::string("OK\0\x7f\xff~", 6)));
    ASSERT_TRUE(WaitForRows(2));

    std::vector<TReadBackRecord> records;
    std::string error;
    ASSERT_TRUE(ReadLog(ReadWholeFile(m_log), TLogForm::Hex, records, error)) << error;
    ASSERT_EQ(records.size(), 2u);

    const struct
    {
        const char* port;
        const char* hex;
        const wxString text;
        TLiveRowKind kind;
    } rows[] = {
        {"COM3", "41 54 0D 0A ", wxString::FromUTF8("AT··"), TLiveRowKind::Port1},
        {"COM4", "4F 4B 00 7F FF 7E ", wxString::FromUTF8("OK···~"), TLiveRowKind::Port2},
    };
    for (unsigned row = 0; row < 2; ++row)
    {
        SCOPED_TRACE(rows[row].port);
        EXPECT_EQ(Cell(row, LIVE_COLUMN_PORT), rows[row].port);
        // The same stamp as the log's record.
        EXPECT_EQ(Cell(row, LIVE_COLUMN_TIME), records[row].time);
        EXPECT_EQ(Cell(row, LIVE_COLUMN_HEX), rows[row].hex);
        EXPECT_EQ(Cell(row, LIVE_COLUMN_TEXT), rows[row].text);
        EXPECT_EQ(Model().Records().Row(row).kind, rows[row].kind);
    }

    // Each port's colour, and a third one for events, on every cell of a row.
    m_frame->Menu(m_frame->GetCloseFileId());
    ASSERT_TRUE(WaitForRows(3));
    ASSERT_EQ(EventTexts(), std::vector<wxString>{": log file closed"});
    std::vector<wxColour> colours;
    for (unsigned row = 0; row < 3; ++row)
        for (unsigned column = 0; column < LIVE_COLUMN_COUNT; ++column)
        {
            wxDataViewItemAttr attr;
            ASSERT_TRUE(Model().GetAttrByRow(row, column, attr));
            ASSERT_TRUE(attr.HasBackgroundColour());
            if (column == 0)
                colours.push_back(attr.GetBackgroundColour());
            EXPECT_EQ(attr.GetBackgroundColour(), colours[row]);
        }
    EXPECT_NE(colours[0], colours[1]);
    EXPECT_NE(colours[0], colours[2]);
    EXPECT_NE(colours[1], colours[2]);
}

// Each record's time since the other port's last record, and the answers
// later than the threshold the user sets, in bold dark red.
TEST_F(LiveView, TurnaroundOfEachRecordAndLateAnswersMarked)
{
    Start();
    ASSERT_TRUE(m_com3->Send("REQ\r"));
    ASSERT_TRUE(WaitForRows(1));
    // The answer comes at least 20 ms after the request was shown.
    const auto shown = std::chrono::steady_clock::now();
    WaitFor([&] { return std::chrono::steady_clock::now() - shown >= std::chrono::milliseconds(20); });
    ASSERT_TRUE(m_com4.Send("ANS\r"));
    ASSERT_TRUE(WaitForRows(2));
    ASSERT_TRUE(m_com3->Send("NEXT\r"));
    ASSERT_TRUE(WaitForRows(3));

    // The first record has no other port's record before it; each later one
    // shows its own stamp less the other port's last.
    EXPECT_EQ(Cell(0, LIVE_COLUMN_TURNAROUND), "");
    const TLiveRecords& records = Model().Records();
    for (unsigned row = 1; row < 3; ++row)
    {
        const auto expected =
            std::chrono::duration_cast<std::chrono::microseconds>(records.Row(row).stamp - records.Row(row - 1).stamp);
        EXPECT_EQ(records.Row(row).turnaround, expected) << row;
        EXPECT_EQ(Cell(row, LIVE_COLUMN_TURNAROUND),
                  wxString::Format("%.1f ms", static_cast<double>(expected.count()) / 1000.0));
    }
    const auto answer = std::chrono::duration_cast<std::chrono::milliseconds>(records.Row(1).turnaround);
    ASSERT_GE(answer.count(), 20);

    // The threshold as a user sets it in the spin control.
    const auto setLate = [&](int ms) {
        m_controls->late->SetValue(ms);
        wxSpinEvent event(wxEVT_SPINCTRL, m_controls->late->GetId());
        event.SetEventObject(m_controls->late);
        event.SetPosition(ms);
        m_controls->late->GetEventHandler()->ProcessEvent(event);
    };
    const struct
    {
        int threshold;
        bool late;
    } cases[] = {{0, false}, {static_cast<int>(answer.count()) - 10, true}, {600000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.threshold);
        setLate(c.threshold);
        EXPECT_EQ(Model().IsLate(1), c.late);
        wxDataViewItemAttr attr;
        ASSERT_TRUE(Model().GetAttrByRow(1, LIVE_COLUMN_HEX, attr));
        EXPECT_EQ(attr.GetBold(), c.late);
        EXPECT_EQ(attr.GetColour() != *wxBLACK, c.late);
        EXPECT_FALSE(Model().IsLate(0)) << "no turnaround: never late";
    }
}

// While records keep coming the table takes new rows every few seconds, so
// that following a fast stream does not keep the GUI thread drawing. The
// first record after a quieter spell, and every event row, show at once.
TEST_F(LiveView, AStreamReachesTheTableInSpellsAndEventsAtOnce)
{
    Start();
    using Clock = std::chrono::steady_clock;
    Push("COM3", "first");
    // The drain that takes a record after a quiet second also shows it.
    ASSERT_TRUE(WaitFor([&] { return Model().Records().Count() == 1; }));
    EXPECT_EQ(Shown(), 1u);
    const Clock::time_point shown = Clock::now();

    Push("COM4", "second");
    ASSERT_TRUE(WaitFor([&] { return Model().Records().Count() == 2; }));
    if (Clock::now() - shown < std::chrono::milliseconds(TLiveViewWindow::BUSY_SHOW_MS - 300))
    {
        EXPECT_EQ(Shown(), 1u) << "a record within the spell reached the table at once";
    }

    m_view->AddEvent("COM3", "device lost");
    EXPECT_EQ(Shown(), 3u) << "an event row waited";
    EXPECT_EQ(Cell(1, LIVE_COLUMN_TEXT), "second");
    EXPECT_EQ(Cell(2, LIVE_COLUMN_TEXT), "device lost");

    Push("COM3", "third");
    ASSERT_TRUE(WaitForRows(4));
    EXPECT_EQ(Cell(3, LIVE_COLUMN_TEXT), "third");
}

TEST_F(LiveView, LongRecordsAreCutWithAnEllipsisThatWideningTheColumnPushesBack)
{
    Start();
    const std::string bytes(400, 'A');
    Push("COM3", bytes);
    ASSERT_TRUE(WaitForRows(1));
    const wxString narrow = Cell(0, LIVE_COLUMN_HEX);
    ASSERT_TRUE(narrow.EndsWith(wxString::FromUTF8("…"))) << narrow;
    ASSERT_TRUE(narrow.StartsWith("41 41 41 "));
    const size_t shownBytes = (narrow.length() - 1) / 3;
    EXPECT_LT(shownBytes, bytes.size());
    EXPECT_TRUE(Cell(0, LIVE_COLUMN_TEXT).EndsWith(wxString::FromUTF8("…")));

    // The user widens the Hex column: more bytes, still cut.
    wxDataViewColumn* hex = Table()->GetColumn(LIVE_COLUMN_HEX);
    hex->SetWidth(hex->GetWidth() * 2);
    ASSERT_TRUE(WaitFor([&] { return (Cell(0, LIVE_COLUMN_HEX).length() - 1) / 3 > shownBytes * 3 / 2; }))
        << Cell(0, LIVE_COLUMN_HEX);
    EXPECT_TRUE(Cell(0, LIVE_COLUMN_HEX).EndsWith(wxString::FromUTF8("…")));

    // Wide enough for all of it: no ellipsis.
    hex->SetWidth(Table()->GetTextExtent(wxString(' ', 3 * bytes.size() + 8)).x);
    ASSERT_TRUE(WaitFor([&] { return Cell(0, LIVE_COLUMN_HEX).length() == 3 * bytes.size(); }))
        << Cell(0, LIVE_COLUMN_HEX);
}

TEST_F(LiveView, RowsFollowUntilTheUserScrollsUpAndAgainOnceBackAtTheEnd)
{
    Start();
    PushMany(300);
    ASSERT_TRUE(WaitForRows(300));
    ASSERT_TRUE(WaitFor([&] { return NewestInSight(); })) << "the newest row is not in sight";
    EXPECT_TRUE(m_view->IsFollowing());
    EXPECT_EQ(Status(LIVE_STATUS_FOLLOW), "Following");

    // The user scrolls to the top: new rows come, the view stays there.
    ASSERT_TRUE(ScrollTo(0));
    ASSERT_TRUE(WaitFor([&] { return !m_view->IsFollowing(); }));
    EXPECT_EQ(Status(LIVE_STATUS_FOLLOW), "Scrolled up: not following");
    PushMany(50, "more ");
    ASSERT_TRUE(WaitForRows(350));
    EXPECT_FALSE(WaitFor([&] { return NewestInSight(); }, 700ms)) << "the view went back to the end";
    EXPECT_TRUE(InSight(0));

    // Back at the end, it follows again.
    ASSERT_TRUE(ScrollTo(349));
    ASSERT_TRUE(WaitFor([&] { return m_view->IsFollowing(); }));
    PushMany(50, "again ");
    ASSERT_TRUE(WaitForRows(400));
    EXPECT_TRUE(WaitFor([&] { return NewestInSight(); }));
    EXPECT_EQ(Status(LIVE_STATUS_FOLLOW), "Following");
}

TEST_F(LiveView, PauseFreezesTheViewNotTheCaptureAndClearEmptiesIt)
{
    Start();
    CaptureMany(5, "record ");
    ASSERT_TRUE(WaitForRows(5));

    m_controls->pause->SetValue(true);
    Click(m_controls->pause, wxEVT_TOGGLEBUTTON);
    EXPECT_EQ(Status(LIVE_STATUS_FOLLOW), "Paused");
    CaptureMany(7, "paused ");
    ASSERT_TRUE(WaitFor([&] { return m_view->Records().Count() == 12; })) << "the paused view took nothing";
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(Shown(), 5u) << "the table changed while paused";
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 5 * 8u + 7 * 8u) << "the capture paused";

    m_controls->pause->SetValue(false);
    Click(m_controls->pause, wxEVT_TOGGLEBUTTON);
    ASSERT_TRUE(WaitForRows(12));
    EXPECT_EQ(Cell(11, LIVE_COLUMN_TEXT), "paused 6");
    EXPECT_EQ(Status(LIVE_STATUS_FOLLOW), "Following");

    Click(m_controls->clear, wxEVT_BUTTON);
    EXPECT_EQ(Shown(), 0u);
    EXPECT_EQ(m_view->Records().Count(), 0u);
    Push("COM4", "after");
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(Cell(0, LIVE_COLUMN_TEXT), "after");
    EXPECT_EQ(Cell(0, LIVE_COLUMN_PORT), "COM4");
}

TEST_F(LiveView, FindMovesToTheNextRowWithTheTextOrTheBytes)
{
    Start();
    for (const char* text : {"boot", "hello world\r\n", "status 0", "ERROR 7\r\n", "hello again"})
        Push("COM3", text);
    ASSERT_TRUE(WaitForRows(5));
    auto find = [&](const char* what) {
        m_controls->findText->ChangeValue(what);
        Click(m_controls->find, wxEVT_BUTTON);
        const wxDataViewItem selected = Table()->GetSelection();
        return selected.IsOk() ? static_cast<int>(Model().GetRow(selected)) : -1;
    };

    // Each case: what is looked for, and the row it moves to from the last one.
    const struct
    {
        const char* what;
        int row;
    } steps[] = {
        {"hello", 1},  {"hello", 4},     {"hello", 1},  // round past the end
        {"$0D$0A", 3}, {"$0D$0A", 1},                   // bytes as "Put Break after" writes them
        {"status", 2}, {"ERROR$207", 3}, {"$$", 3},     // no "$" anywhere: the row stays
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(find(step.what), step.row);
    }
    EXPECT_EQ(Status(LIVE_STATUS_FIND), "Not found: $$");

    // Enter in the find text finds too.
    m_controls->findText->ChangeValue("boot");
    Click(m_controls->findText, wxEVT_TEXT_ENTER);
    EXPECT_EQ(Model().GetRow(Table()->GetSelection()), 0u);
    EXPECT_TRUE(Status(LIVE_STATUS_FIND).StartsWith("Found: COM3 ")) << Status(LIVE_STATUS_FIND);
}

TEST_F(LiveView, ALostPortItsReturnAndANewLogFileMakeEventRows)
{
    Start();
    ASSERT_TRUE(m_com3->Send("before"));
    ASSERT_TRUE(WaitForRows(1));

    Unplug();
    ASSERT_TRUE(WaitFor([&] { return HasEvent("COM3: device lost"); })) << EventTexts().size();
    const unsigned lostRow = Shown() - 1;
    EXPECT_EQ(Model().Records().Row(lostRow).kind, TLiveRowKind::Event);
    EXPECT_EQ(Cell(lostRow, LIVE_COLUMN_HEX), "");

    PlugIn();
    ASSERT_TRUE(WaitFor([&] { return HasEvent("COM3: device back"); }));
    ASSERT_TRUE(m_com3->Send("after"));
    ASSERT_TRUE(WaitFor([&] { return Cell(Shown() - 1, LIVE_COLUMN_TEXT) == "after"; }));

    const std::string second = m_dir.File("second.log");
    ASSERT_TRUE(m_frame->CreateLogFile(second));
    ASSERT_TRUE(WaitFor([&] { return HasEvent(": log file " + wxString::FromUTF8(second)); }));
    EXPECT_EQ(EventTexts(), (std::vector<wxString>{"COM3: device lost", "COM3: device back",
                                                   ": log file " + wxString::FromUTF8(second)}));
}

TEST_F(LiveView, AViewThatFallsBehindSaysExactlyHowManyRecordsItSkipped)
{
    Start();
    // The GUI thread pushes the records itself, so the view cannot drain
    // meanwhile: the tap holds DEFAULT_RECORDS, the rest are skipped.
    const unsigned extra = 1234;
    const unsigned total = static_cast<unsigned>(TLiveTap::DEFAULT_RECORDS) + extra;
    for (unsigned i = 0; i < total; ++i)
        Push(i % 2 ? "COM3" : "COM4", "x");
    // A record captured now, with the tap still full, is skipped by the view
    // and written to the log all the same. The events are not handled
    // meanwhile, so that the view still cannot drain.
    ASSERT_TRUE(m_com4.Send("late"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_frame->Engine().SavedBytes() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 4u) << "the log is complete all the same";

    ASSERT_TRUE(WaitForRows(static_cast<unsigned>(TLiveTap::DEFAULT_RECORDS)));
    EXPECT_EQ(m_view->Skipped(), extra + 1);
    EXPECT_EQ(Status(LIVE_STATUS_SKIPPED), wxString::Format("Skipped: %u records", extra + 1));

    // Records taken afterwards come in again; Clear starts the count anew.
    Push("COM3", "y");
    ASSERT_TRUE(WaitForRows(static_cast<unsigned>(TLiveTap::DEFAULT_RECORDS) + 1));
    Click(m_controls->clear, wxEVT_BUTTON);
    EXPECT_EQ(Status(LIVE_STATUS_SKIPPED), "Skipped: 0 records");
}

TEST_F(LiveView, OnlyTheRowsInSightHaveTheirTextsMade)
{
    Start();
    const unsigned rows = 20000;
    const size_t before = Model().CellsMade();
    // In steps the tap holds, with the view draining in between.
    for (unsigned done = 0; done < rows; done += 5000)
    {
        PushMany(5000);
        ASSERT_TRUE(WaitForRows(done + 5000));
    }
    ASSERT_TRUE(WaitFor([&] { return NewestInSight(); }));
    WaitFor([] { return false; }, 500ms);  // let the table draw what it draws
    const size_t made = Model().CellsMade() - before;
    EXPECT_GT(made, 0u) << "the table drew nothing";
    EXPECT_LT(made, rows / 4) << "cell texts were made for rows out of sight";
}

// Open and close the view, then close the main window with the view open,
// while both ports receive: the log holds every byte the readers took, and
// the tap stops taking with each view that closes.
TEST_F(LiveView, ClosingTheViewOrTheMainWindowWhileDataFlowsLosesNothing)
{
    Start();
    std::atomic<bool> stop{false};
    std::atomic<size_t> sentBytes{0};
    std::string sent3, sent4;  // the feeder's until it has been joined
    std::thread feeder([&] {
        for (unsigned i = 0; !stop; ++i)
        {
            const std::string a = "a" + std::to_string(i) + ";";
            const std::string b = "b" + std::to_string(i) + ";";
            if (!m_com3->Send(a) || !m_com4.Send(b))
                return;
            sent3 += a;
            sent4 += b;
            sentBytes += a.size() + b.size();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(WaitFor([&] { return Shown() > 20; }));
        m_view->Close();
        EXPECT_FALSE(m_frame->Engine().LiveTap().IsStarted()) << "the tap still takes records";
        WaitFor([] { return false; }, 200ms);
        OpenView();
    }
    ASSERT_TRUE(WaitFor([&] { return Shown() > 20; }));
    // Everything sent while the view opened and closed reaches the log.
    const size_t sentWhileToggling = sentBytes;
    ASSERT_TRUE(WaitFor([&] { return m_frame->Engine().SavedBytes() >= sentWhileToggling; }));

    // The user closes the main window with the view open, data still coming.
    wxWeakRef<wxWindow> alive(m_frame);
    m_frame->Close();
    stop = true;
    feeder.join();
    ASSERT_TRUE(WaitFor([&] { return alive.get() == nullptr; }));
    m_frame = nullptr;

    // Whatever the readers took before they stopped is in the log, whole and
    // in order: the start of what was sent, with nothing missing in between.
    std::vector<TReadBackRecord> records;
    std::string error;
    ASSERT_TRUE(ReadLog(ReadWholeFile(m_log), TLogForm::Hex, records, error)) << error;
    std::string got3, got4;
    for (const TReadBackRecord& record : records)
        (record.port == "COM3" ? got3 : got4).append(record.bytes.begin(), record.bytes.end());
    EXPECT_GE(got3.size() + got4.size(), sentWhileToggling);
    EXPECT_TRUE(sent3.compare(0, got3.size(), got3) == 0) << got3.size() << " of " << sent3.size() << " bytes of COM3";
    EXPECT_TRUE(sent4.compare(0, got4.size(), got4) == 0) << got4.size() << " of " << sent4.size() << " bytes of COM4";
}

}  // namespace

namespace {

// The handshake lines: a view of an engine of its own, on pseudo-terminals
// whose modem requests reach a played driver. The status bar shows each
// port's lines as their events tell them, the lines on at the open first,
// and each change is a row.
TEST(LiveViewLines, TheStatusBarShowsEachPortsLinesAsTheirEventsTellThem)
{
    using K = TPlayedModemLines::TStepKind;
    constexpr unsigned COM3 = 2;
    constexpr unsigned COM4 = 3;
    TPtyPair com3;
    TPtyPair com4;
    ASSERT_TRUE(com3.IsOpen() && com4.IsOpen());
    TPlayedModemLines played;
    ASSERT_TRUE(played.Play(com3.SlavePath(), MODEM_CTS, {{30ms, MODEM_DCD, K::On}, {60ms, MODEM_CTS, K::Off}}));
    ASSERT_TRUE(SetPortDevicePath(COM3, com3.SlavePath()));
    ASSERT_TRUE(SetPortDevicePath(COM4, com4.SlavePath()));
    std::unique_ptr<TSerialLayerInterface> layer(CreateLinuxSerialLayer(&SystemSerialInfoCall, played.Call()));
    {
        TCaptureEngine engine(TCaptureEngine::DEFAULT_QUEUE_BYTES, std::chrono::steady_clock::now(), layer.get());
        SetPortRow(engine, 0, COM3);
        SetPortRow(engine, 1, COM4);
        SetBaudRow(engine, 9);
        ASSERT_TRUE(engine.Start());
        auto* view = new TLiveViewWindow(nullptr, engine);
        view->Show();
        const auto status = [&] { return view->GetStatusBar()->GetStatusText(LIVE_STATUS_LINES); };
        ASSERT_TRUE(engine.OpenPorts());
        // COM4, a plain pseudo-terminal, has no lines to show.
        EXPECT_TRUE(WaitFor([&] { return status() == "COM3: CTS on DSR off DCD off RI off"; })) << status();
        played.Begin();
        EXPECT_TRUE(WaitFor([&] { return status() == "COM3: CTS off DSR off DCD on RI off"; })) << status();
        std::vector<std::string> rows;
        for (unsigned row = 0; row < view->Model()->GetCount(); ++row)
            rows.push_back(std::string(view->Model()->CellText(row, LIVE_COLUMN_TEXT).utf8_str()));
        EXPECT_EQ(rows, (std::vector<std::string>{"CTS on", "DCD on", "CTS off"}));
        view->Destroy();
        PumpEvents();  // the view goes before its engine
        engine.Stop();
    }
    SetPortDevicePath(COM3, DefaultPortDevicePath(COM3));
    SetPortDevicePath(COM4, DefaultPortDevicePath(COM4));
}

}  // namespace
