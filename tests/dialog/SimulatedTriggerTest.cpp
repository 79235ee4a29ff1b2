// The simulated RTS trigger as the settings dialog sets it up, on a real main
// window reading a pseudo-terminal into a real log file: while the trigger is
// raised nothing is written, and what was held back arrives whole afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/testing.h>

#include "capture/PtyPair.h"
#include "dialog/DialogTestSupport.h"

namespace {

// The bytes of every record of a BIN log, in order, without the record heads
// ("\n", port name, time stamp). Fails the test if a record came from another
// port than `port`.
std::string Payload(const std::string& log, const std::string& port)
{
    static const std::regex head("\n([^ \n]+) [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: ");
    std::string payload;
    size_t from = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), head), end; it != end; ++it)
    {
        if (it->position() > static_cast<std::ptrdiff_t>(from))
            payload.append(log, from, it->position() - from);
        EXPECT_EQ((*it)[1].str(), port);
        from = it->position() + it->length();
    }
    payload.append(log, from, std::string::npos);
    return payload;
}

class SimulatedTriggerTest : public SettingsDialogTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty1.IsValid());
        ASSERT_TRUE(m_pty2.IsValid());
        m_logPath = std::string(wxFileName::CreateTempFileName("tamrisk-trigger").utf8_str());
        ASSERT_FALSE(m_logPath.empty());
        const std::vector<Device> devices = {{0, m_pty1.SlavePath()}, {1, m_pty2.SlavePath()}};
        ASSERT_TRUE(StartProgram(SettingsText(0, 1, 9, devices), devices));
        m_frame->m_hexMode = false;

        wxCommandEvent create(wxEVT_MENU, ID_CREATE_LOG);
        create.SetEventObject(m_frame);
        wxTEST_DIALOG(m_frame->ProcessWindowEvent(create),
                      wxExpectModal<wxFileDialog>(wxString::FromUTF8(m_logPath)));
        ASSERT_NE(gLogFile.load(), nullptr);

        m_dlg.emplace(OpenDialog());
        ASSERT_TRUE(m_dlg->Complete());
        ModalRecorder recorder;
        Press(m_dlg->tryOpen);
        ASSERT_TRUE(recorder.shown.empty()) << ::testing::PrintToString(recorder.shown);
        ASSERT_TRUE(gComm1->m_opened);
        ASSERT_TRUE(gComm2->m_opened);

        Spin(m_dlg->time, 10);
        Spin(m_dlg->duration, 3);
        Click(m_dlg->simulateRts, true);
    }

    void TearDown() override
    {
        SettingsDialogTest::TearDown();
        wxRemoveFile(wxString::FromUTF8(m_logPath));
    }

    std::string LogPayload() const
    {
        std::ifstream in(m_logPath, std::ios::binary);
        return Payload(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "COM1");
    }

    PtyPair m_pty1;
    PtyPair m_pty2;
    std::string m_logPath;
    std::optional<DialogControls> m_dlg;
};

TEST_F(SimulatedTriggerTest, HoldsCaptureBackWhileRaisedAndReleasesItWhole)
{
    // Ticks by hand, so that the level's pattern can be followed tick by tick.
    m_frame->m_pollTimer->Stop();
    PumpEvents();
    gPollTicks = 0;
    gRtsPulseTicks = 0;

    std::string expected;
    for (int pulse = 0; pulse < 2; ++pulse)
    {
        SCOPED_TRACE(pulse);
        const uint32_t start = gPollTicks;
        ASSERT_EQ(start % 10, 0u);
        Tick();  // a pulse begins
        EXPECT_TRUE(m_frame->m_rtsLevel);

        const std::string chunk = "held-" + std::to_string(pulse);
        ASSERT_TRUE(m_pty1.Send(chunk));
        // The reader takes the bytes from the device and offers them; the
        // window refuses them for as long as the level stays set.
        ASSERT_TRUE(WaitFor([&] { return m_pty1.Waiting() == 0; }));
        EXPECT_FALSE(WaitFor([&] { return LogPayload() != expected; }, std::chrono::milliseconds(200)));
        Tick();  // second tick of the pulse: still raised
        EXPECT_TRUE(m_frame->m_rtsLevel);
        EXPECT_EQ(LogPayload(), expected);

        Tick();  // two ticks after the start the level drops
        EXPECT_FALSE(m_frame->m_rtsLevel);
        expected += chunk;
        EXPECT_TRUE(WaitFor([&] { return LogPayload() == expected; })) << LogPayload();

        // Low for the rest of the period: data goes straight through.
        const std::string free = "free-" + std::to_string(pulse);
        ASSERT_TRUE(m_pty1.Send(free));
        expected += free;
        EXPECT_TRUE(WaitFor([&] { return LogPayload() == expected; })) << LogPayload();
        while (gPollTicks % 10 != 0)
        {
            Tick();
            EXPECT_FALSE(m_frame->m_rtsLevel) << "tick " << gPollTicks - 1;
        }
    }
    EXPECT_EQ(m_frame->m_savedBytes.load(), expected.size());
}

TEST_F(SimulatedTriggerTest, NothingIsLostWhileTheTriggerRunsOnTheTimer)
{
    // The window's own 1 ms timer drives the trigger while a far end sends
    // numbered lines, a hundred at a time as fast as the device takes them.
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
            // Spread over many ticks of the trigger: a read now ends as soon
            // as the line goes quiet, so an unpaced feed may be logged before
            // the trigger has pulsed at all.
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sent = ok;
    });
    const bool complete =
        WaitFor([&] { return LogPayload().size() >= expected.size(); }, std::chrono::seconds(60));
    farEnd.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(complete);
    const std::string payload = LogPayload();
    EXPECT_EQ(payload.size(), expected.size());
    EXPECT_TRUE(payload == expected) << "first difference at byte "
                                     << std::mismatch(payload.begin(), payload.end(), expected.begin(),
                                                      expected.end()).first - payload.begin();
    EXPECT_EQ(m_frame->m_savedBytes.load(), expected.size());
    // The trigger really ran meanwhile.
    EXPECT_GT(gPollTicks, 10u);
    EXPECT_TRUE(m_frame->m_rtsSimEnabled);
}

} // namespace
