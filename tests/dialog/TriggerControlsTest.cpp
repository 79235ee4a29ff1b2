// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated RTS trigger as the settings dialog sets it up, on a real main
// window reading a pseudo-terminal into a real log file: while the trigger is
// raised nothing is written, what was held back arrives whole afterwards, and
// a trigger pulsing on the clock loses nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dialog/DialogTestSupport.h"
#include "support/LogReadBack.h"

namespace {

using namespace std::chrono_literals;

class SimulatedTriggerTest : public TMainWindowPtyTest
{
protected:
    void SetUp() override
    {
        TMainWindowPtyTest::SetUp();
        m_logPath = m_dir.File("trigger.log");
        ASSERT_TRUE(MakeFrame(SettingsText(0, 1, 9, {{0, m_pty1.SlavePath()}, {1, m_pty2.SlavePath()}})));
        m_frame->SelectFormat(false);

        ASSERT_TRUE(m_frame->CreateLogFile(m_logPath));

        m_dlg.emplace(OpenSettingsDialog(m_frame));
        ASSERT_TRUE(m_dlg->Complete());
        TModalRecorder recorder;
        Press(m_dlg->tryOpen);
        ASSERT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
        const TCaptureSnapshot capture = m_frame->Engine().Snapshot();
        ASSERT_TRUE(capture.port[0].opened);
        ASSERT_TRUE(capture.port[1].opened);

        Spin(m_dlg->time, 10);
        Spin(m_dlg->duration, 3);
        Click(m_dlg->simulateRts, true);
    }

    // The bytes of every record of the BIN log, in order, without the record
    // heads; a record from another port than COM1, or a log that cannot be
    // read, gives a text that no test expects.
    std::string LogPayload() const
    {
        std::vector<TReadBackRecord> records;
        std::string error;
        if (!ReadLog(ReadWholeFile(m_logPath), TLogForm::Bin, records, error))
            return "unreadable log: " + error;
        std::string payload;
        for (const TReadBackRecord& record : records)
        {
            if (record.port != "COM1")
                return "a record of " + record.port;
            payload.append(record.bytes.begin(), record.bytes.end());
        }
        return payload;
    }

    std::string m_logPath;
    std::optional<DialogControls> m_dlg;
};

TEST_F(SimulatedTriggerTest, HoldsCaptureBackWhileRaisedAndReleasesItWhole)
{
    // A pulse longer than the period never drops: the trigger stays raised
    // for as long as it is switched on.
    Spin(m_dlg->time, 1);
    Spin(m_dlg->duration, 2);
    TCaptureEngine& engine = m_frame->Engine();

    std::string expected;
    for (int pulse = 0; pulse < 2; ++pulse)
    {
        SCOPED_TRACE(pulse);
        Click(m_dlg->simulateRts, true);
        const std::string chunk = "held-" + std::to_string(pulse);
        ASSERT_TRUE(m_pty1.Send(chunk));
        // The reader takes the bytes from the device and queues them; nothing
        // is written while the trigger is raised.
        ASSERT_TRUE(WaitFor([&] { return m_pty1.Waiting() == 0 && engine.QueuedBytes(0) == chunk.size(); }));
        EXPECT_FALSE(WaitFor([&] { return LogPayload() != expected; }, 200ms));
        EXPECT_TRUE(WaitFor([&] { return engine.SavedBytes() == expected.size(); })) << engine.SavedBytes();

        // Switched off, the level drops and the chunk goes out whole.
        Click(m_dlg->simulateRts, false);
        expected += chunk;
        EXPECT_TRUE(WaitFor([&] { return LogPayload() == expected; })) << LogPayload();

        // Low: data goes straight through.
        const std::string free = "free-" + std::to_string(pulse);
        ASSERT_TRUE(m_pty1.Send(free));
        expected += free;
        EXPECT_TRUE(WaitFor([&] { return LogPayload() == expected; })) << LogPayload();
    }
    // The count follows the write that the log already shows.
    EXPECT_TRUE(WaitFor([&] { return engine.SavedBytes() == expected.size(); })) << engine.SavedBytes();
}

TEST_F(SimulatedTriggerTest, NothingIsLostWhileTheTriggerPulsesOnTheClock)
{
    // The trigger rises every 10 ms for 3 ms while a far end sends numbered
    // lines, a hundred at a time as fast as the device takes them.
    constexpr int LINES = 3000;
    std::string expected;
    for (int i = 0; i < LINES; ++i)
        expected += "<" + std::to_string(i) + ">";

    std::atomic<bool> sent{false};
    std::thread farEnd([&] {
        bool ok = true;
        for (int i = 0; i < LINES && ok; ++i)
        {
            ok = m_pty1.Send("<" + std::to_string(i) + ">");
            // Spread over many periods of the trigger: a read ends as soon as
            // the line goes quiet, so an unpaced feed may be logged before the
            // trigger has pulsed at all.
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sent = ok;
    });
    const bool complete = WaitFor([&] { return LogPayload().size() >= expected.size(); }, std::chrono::seconds(60));
    farEnd.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(complete);
    const std::string payload = LogPayload();
    EXPECT_EQ(payload.size(), expected.size());
    EXPECT_TRUE(payload == expected)
        << "first difference at byte "
        << std::mismatch(payload.begin(), payload.end(), expected.begin(), expected.end()).first - payload.begin();
    EXPECT_TRUE(WaitFor([&] { return m_frame->Engine().SavedBytes() == expected.size(); }))
        << m_frame->Engine().SavedBytes();
    // The trigger was on all along.
    EXPECT_TRUE(m_frame->Engine().TriggerOn());
    EXPECT_EQ(m_frame->Engine().TriggerPeriod(), 10u);
    EXPECT_EQ(m_frame->Engine().TriggerPulse(), 3u);
}

}  // namespace
