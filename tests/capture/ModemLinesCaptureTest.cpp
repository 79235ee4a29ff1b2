// SPDX-License-Identifier: GPL-3.0-or-later
// The modem status inputs through the whole engine: two pseudo-terminals
// whose modem requests reach a played driver, lines changing on both ports
// (a pulse between two looks among them) between the bytes fed. The text log
// is read back with the log format's reader: every change an event line in
// its place in time among the records. The pcapng output is read by tshark:
// each packet's control-line bits as Wireshark decodes them, and each change
// a packet of its own. A port on a plain pseudo-terminal has no modem lines:
// nothing is marked and nothing fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "capture/PortRows.h"
#include "capture/TEventFeed.h"
#include "format/TLogReader.h"
#include "logtool/RunProgram.h"
#include "support/PlayedModemLines.h"

namespace {

constexpr uint8_t BAUD_115200 = 9;

// Every record and event line of the log file at `path`, read by the log
// format's own reader.
bool ReadEntries(const std::string& path, std::vector<TLogRecord>& entries, std::string& error)
{
    TLogReader reader;
    TLogError failure;
    if (!reader.Open(path, failure))
    {
        error = failure.message;
        return false;
    }
    for (;;)
    {
        TLogRecord record;
        const TLogReader::TStep step = reader.Next(record, failure);
        if (step == TLogReader::TStep::End)
            return true;
        if (step == TLogReader::TStep::Failed)
        {
            error = failure.message + " at line " + std::to_string(failure.line);
            return false;
        }
        entries.push_back(record);
    }
}
using K = TPlayedModemLines::TStepKind;

class ModemLinesCapture : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_layer.reset(CreateLinuxSerialLayer(&SystemSerialInfoCall, m_played.Call()));
    }
    void TearDown() override
    {
        EngineTest::TearDown();  // the engine goes before its layer
        m_layer.reset();
    }

    // COM3 with DSR on, then CTS on and a DCD pulse; COM4 then has DSR
    // pulsed, and RI on; last, COM3's CTS off. Bytes between them.
    void Capture(bool pcapng)
    {
        ASSERT_TRUE(m_played.Play(m_com3.SlavePath(), MODEM_DSR,
                                  {{50ms, MODEM_CTS, K::On}, {50ms, MODEM_DCD, K::Pulse}, {400ms, MODEM_CTS, K::Off}}));
        ASSERT_TRUE(m_played.Play(m_com4.SlavePath(), 0, {{150ms, MODEM_DSR, K::Pulse}, {200ms, MODEM_RI, K::On}}));
        m_engine = std::make_unique<TCaptureEngine>(TCaptureEngine::DEFAULT_QUEUE_BYTES,
                                                    std::chrono::steady_clock::now(), m_layer.get());
        SetPortRow(*m_engine, 0, COM3);
        SetPortRow(*m_engine, 1, COM4);
        SetBaudRow(*m_engine, BAUD_115200);
        m_engine->SetMarkEvents(true);
        ASSERT_TRUE(m_engine->Start());
        if (pcapng)
        {
            TLogFile file = TLogFile::Open(m_log);
            ASSERT_TRUE(file.IsOpen());
            TLogOutput output;
            output.pcapng = true;
            output.application = "modem lines test";
            m_engine->UseLogFile(std::move(file), output);
        }
        else
        {
            ASSERT_TRUE(m_engine->OpenLogFile(m_log));
        }
        ASSERT_TRUE(m_engine->OpenPorts());
        ASSERT_TRUE(m_com3.Send(std::string("a")));
        ASSERT_TRUE(WaitForSaved(1));
        m_played.Begin();
        ASSERT_TRUE(WaitForEvent("COM4 RI on"));
        ASSERT_TRUE(m_com4.Send(std::string("b")));
        ASSERT_TRUE(WaitForSaved(2));
        ASSERT_TRUE(WaitForEvent("COM3 CTS off"));
        ASSERT_TRUE(m_com3.Send(std::string("c")));
        ASSERT_TRUE(WaitForSaved(3));
        m_engine->ClosePorts();
        ASSERT_TRUE(m_engine->Stop());
    }

    // Waits until the engine's events have told "PORT TEXT".
    bool WaitForEvent(const std::string& what)
    {
        return WaitUntil([&] {
            for (const TCaptureEvent& e : m_engine->TakeEvents())
                m_told.push_back(std::string(e.port.utf8_str()) + " " + LogEventText(e.kind, e.counts));
            return std::find(m_told.begin(), m_told.end(), what) != m_told.end();
        });
    }

    TPlayedModemLines m_played;
    std::unique_ptr<TSerialLayerInterface> m_layer;
    std::vector<std::string> m_told;
};

TEST_F(ModemLinesCapture, EveryChangeIsAnEventLineInItsPlaceAmongTheRecords)
{
    Capture(false);
    std::vector<TLogRecord> records;
    std::string error;
    ASSERT_TRUE(ReadEntries(m_log, records, error)) << error;
    std::vector<std::string> lines;
    for (const TLogRecord& r : records)
    {
        lines.push_back(r.port + " " + (r.isEvent ? r.event : std::string(r.bytes.begin(), r.bytes.end())));
        if (lines.size() > 1)
        {
            EXPECT_GE(r.timeOfDayMs, records[lines.size() - 2].timeOfDayMs) << "out of time order: " << lines.back();
        }
    }
    const std::vector<std::string> expected = {
        "COM3 capture started", "COM3 DSR on",  // on at the open
        "COM4 capture started", "COM3 a",       //
        "COM3 CTS on",          "COM3 DCD on",
        "COM3 DCD off",                          // one look: CTS changed, DCD pulsed
        "COM4 DSR on",          "COM4 DSR off",  // a pulse between two looks
        "COM4 RI on",           "COM4 b",        //
        "COM3 CTS off",         "COM3 c",        //
        "COM3 capture stopped", "COM4 capture stopped",
    };
    EXPECT_EQ(lines, expected) << Log();
}

TEST_F(ModemLinesCapture, PcapngPacketsCarryTheLinesThatWiresharkDecodes)
{
    Capture(true);
    const TProgramRun run = RunProgram({"tshark",
                                        "-r",
                                        m_log,
                                        "-T",
                                        "fields",
                                        "-E",
                                        "separator=/t",
                                        "-e",
                                        "frame.interface_name",
                                        "-e",
                                        "rtacser.eventtype",
                                        "-e",
                                        "rtacser.cts",
                                        "-e",
                                        "rtacser.dsr",
                                        "-e",
                                        "rtacser.dcd",
                                        "-e",
                                        "rtacser.ring",
                                        "-e",
                                        "frame.comment",
                                        "-e",
                                        "data"});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    // Per packet: port, event type, CTS DSR DCD RING, comment, bytes.
    const std::string expected = "COM3\t0x00\t0\t0\t0\t0\tcapture started\t\n"
                                 "COM3\t0x00\t0\t1\t0\t0\tDSR on\t\n"
                                 "COM4\t0x00\t0\t0\t0\t0\tcapture started\t\n"
                                 "COM3\t0x02\t0\t1\t0\t0\t\t61\n"
                                 "COM3\t0x00\t1\t1\t0\t0\tCTS on\t\n"
                                 "COM3\t0x00\t1\t1\t1\t0\tDCD on\t\n"
                                 "COM3\t0x00\t1\t1\t0\t0\tDCD off\t\n"
                                 "COM4\t0x00\t0\t1\t0\t0\tDSR on\t\n"
                                 "COM4\t0x00\t0\t0\t0\t0\tDSR off\t\n"
                                 "COM4\t0x00\t0\t0\t0\t1\tRI on\t\n"
                                 "COM4\t0x02\t0\t0\t0\t1\t\t62\n"
                                 "COM3\t0x00\t0\t1\t0\t0\tCTS off\t\n"
                                 "COM3\t0x02\t0\t1\t0\t0\t\t63\n"
                                 "COM3\t0x06\t0\t0\t0\t0\tcapture stopped\t\n"
                                 "COM4\t0x06\t0\t0\t0\t0\tcapture stopped\t\n";
    EXPECT_EQ(run.out, expected);
    // A display filter on a line finds the packets sent while it was on.
    const TProgramRun cts = RunProgram(
        {"tshark", "-r", m_log, "-Y", "rtacser.cts==1 && rtacser.eventtype==2", "-T", "fields", "-e", "data"});
    ASSERT_TRUE(cts.Succeeded()) << cts.err;
    EXPECT_EQ(cts.out, "");  // CTS was off at every byte
    const TProgramRun dsr = RunProgram(
        {"tshark", "-r", m_log, "-Y", "rtacser.dsr==1 && rtacser.eventtype==2", "-T", "fields", "-e", "data"});
    ASSERT_TRUE(dsr.Succeeded()) << dsr.err;
    EXPECT_EQ(dsr.out, "61\n63\n");
}

TEST_F(EngineTest, PortsWithoutModemLinesMarkNoLineAndCaptureAsBefore)
{
    // The platform's own layer on plain pseudo-terminals: the kernel refuses
    // every modem request.
    m_engine = std::make_unique<TCaptureEngine>();
    SetPortRow(*m_engine, 0, COM3);
    SetPortRow(*m_engine, 1, COM4);
    SetBaudRow(*m_engine, BAUD_115200);
    m_engine->SetMarkEvents(true);
    ASSERT_TRUE(m_engine->Start());
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    ASSERT_TRUE(m_engine->OpenPorts());
    ASSERT_TRUE(m_com3.Send(std::string("x")));
    ASSERT_TRUE(m_com4.Send(std::string("y")));
    ASSERT_TRUE(WaitForSaved(2));
    m_engine->ClosePorts();
    ASSERT_TRUE(m_engine->Stop());
    std::vector<TLogRecord> records;
    std::string error;
    ASSERT_TRUE(ReadEntries(m_log, records, error)) << error;
    std::vector<std::string> events;
    for (const TLogRecord& r : records)
        if (r.isEvent)
            events.push_back(r.port + " " + r.event);
    EXPECT_EQ(events, (std::vector<std::string>{"COM3 capture started", "COM4 capture started", "COM3 capture stopped",
                                                "COM4 capture stopped"}));
}

// A handshake line that floats can change faster than a front end looks:
// the feed keeps the newest events up to its bound and tells the taker how
// many older ones it dropped, once, with the events that are left.
TEST(EventFeed, ATakerThatLooksSeldomIsToldHowManyEventsItMissed)
{
    TEventFeed feed;
    const size_t extra = 10;
    for (size_t i = 0; i < TEventFeed::MAX_EVENTS + extra; ++i)
        feed.Push(TCaptureEvent{wxT("COM1"), i % 2 ? TEventKind::RiOn : TEventKind::RiOff, {}, {}});
    uint64_t dropped = 0;
    const std::vector<TCaptureEvent> kept = feed.Take(&dropped);
    EXPECT_EQ(dropped, extra);
    ASSERT_EQ(kept.size(), TEventFeed::MAX_EVENTS);
    EXPECT_EQ(kept.front().kind, extra % 2 ? TEventKind::RiOn : TEventKind::RiOff) << "the oldest were dropped";

    feed.Push(TCaptureEvent{wxT("COM1"), TEventKind::Lost, {}, {}});
    EXPECT_EQ(feed.Take(&dropped).size(), 1u);
    EXPECT_EQ(dropped, 0u) << "a drop is told once";
}

}  // namespace
