// The poll timer: the status texts it refreshes and the simulated trigger it
// drives. Ticks are delivered by the test with the window's own timer
// stopped, so every tick number is exact.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/TCommunication.h"
#include "serial/PortTables.h"
#include "support/MainWindowTest.h"

namespace {

class PollTimer : public TMainWindowTest
{
};

TEST_F(PollTimer, FirstTickShowsTheConfiguredPortsAllClosed)
{
    // The window's own timer: the first tick replaces the version text.
    MakeFrame(SettingsText(2, 5, 4));
    ASSERT_NE(gComm1, nullptr);
    ASSERT_NE(gComm2, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Status(1).StartsWith("1. Com port"); }));

    EXPECT_EQ(m_frame->Status(1), "1. Com port COM3 closed. 2. Com port COM6 closed");
    EXPECT_EQ(m_frame->Port1NameText(), "COM3");
    EXPECT_EQ(m_frame->Port2NameText(), "COM6");
    EXPECT_EQ(m_frame->BaudText(), "9600");
    EXPECT_EQ(m_frame->SavedCountText(), "0");
    EXPECT_EQ(m_frame->Status(0), "Choose Com Ports and create Log file");
}

TEST_F(PollTimer, TextsAreRefreshedEveryHundredMilliseconds)
{
    MakeFrame();
    m_frame->StopPollTimer();

    // Without the simulated trigger a tick comes every 100 ms and counts as
    // 100: every tick refreshes.
    gPollTicks = 0;
    m_frame->Tick();
    ASSERT_EQ(m_frame->SavedCountText(), "0");
    EXPECT_EQ(gPollTicks, 100u);
    m_frame->AddSavedBytes(4000);
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "4000");
    EXPECT_EQ(gPollTicks, 200u);

    // With it a tick comes every millisecond: every hundredth refreshes.
    m_frame->m_rtsSimEnabled = true;
    m_frame->AddSavedBytes(1);
    for (int tick = 0; tick < 100; ++tick)
    {
        m_frame->Tick();
        if (tick == 0)
        {
            EXPECT_EQ(m_frame->SavedCountText(), "4001");
        }
        m_frame->AddSavedBytes(1);
    }
    EXPECT_EQ(m_frame->SavedCountText(), "4001");
    m_frame->Tick();  // tick 300
    EXPECT_EQ(m_frame->SavedCountText(), "4101");

    // Switched off in the middle of a hundred: the next tick counts up to the
    // next hundred, so that every slow tick refreshes again.
    m_frame->m_rtsSimEnabled = false;
    m_frame->Tick();
    EXPECT_EQ(gPollTicks, 400u);
    m_frame->AddSavedBytes(1);
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "4102");

    // The count is unsigned 32-bit and wraps.
    m_frame->m_savedBytes = 0xFFFFFFFFu;
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "4294967295");
    m_frame->AddSavedBytes(2);
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "1");
}

TEST_F(PollTimer, TheTimerWakesOftenOnlyWhileTheTriggerIsSimulated)
{
    MakeFrame();
    ASSERT_TRUE(m_frame->m_pollTimer->IsRunning());
    EXPECT_EQ(m_frame->m_pollTimer->GetInterval(), SLOW_TICK_MS);
    EXPECT_FALSE(m_frame->m_pollTimer->IsOneShot());

    // Switched on, the next wake is the next tick at which something changes.
    m_frame->m_rtsTime = 10;
    m_frame->m_rtsDuration = 3;
    m_frame->SetTriggerSimulation(true);
    EXPECT_TRUE(m_frame->m_pollTimer->IsOneShot());
    EXPECT_EQ(m_frame->m_pollTimer->GetInterval(),
              static_cast<int>(TicksToNextPollChange(gPollTicks, gRtsPulseTicks, m_frame->m_rtsLevel, 10, 3)) *
                  FAST_TICK_MS);
    // A new period or pulse applies from the next wake, which follows it.
    m_frame->SetTriggerTiming(1000, 999);
    EXPECT_EQ(m_frame->m_pollTimer->GetInterval(),
              static_cast<int>(TicksToNextPollChange(gPollTicks, gRtsPulseTicks, m_frame->m_rtsLevel, 1000, 999)) *
                  FAST_TICK_MS);
    m_frame->SetTriggerTiming(10, 3);
    EXPECT_EQ(m_frame->m_pollTimer->GetInterval(),
              static_cast<int>(TicksToNextPollChange(gPollTicks, gRtsPulseTicks, m_frame->m_rtsLevel, 10, 3)) *
                  FAST_TICK_MS);
    // And it goes on waking by itself: the pulses come and the ticks count.
    const uint32_t start = gPollTicks;
    EXPECT_TRUE(WaitFor([&] { return m_frame->m_rtsLevel.load(); }));
    EXPECT_TRUE(WaitFor([&] { return gPollTicks - start >= 30; }));

    m_frame->SetTriggerSimulation(false);
    EXPECT_EQ(m_frame->m_pollTimer->GetInterval(), SLOW_TICK_MS);
    EXPECT_FALSE(m_frame->m_pollTimer->IsOneShot());
    // Switched on behind the frame's back, the next slow tick picks it up.
    m_frame->m_rtsSimEnabled = true;
    EXPECT_TRUE(WaitFor([&] { return m_frame->m_pollTimer->IsOneShot(); }));
}

// A refresh tick on which nothing the texts show has changed leaves them
// alone; a change of any one thing they show makes the next one write them.
TEST_F(PollTimer, ATickRewritesTheTextsOnlyWhenSomethingTheyShowChanged)
{
    MakeFrame(SettingsText(0, 1, 4));
    m_frame->StopPollTimer();
    ASSERT_NE(gComm1, nullptr);
    gPollTicks = 0;
    m_frame->Tick();
    ASSERT_EQ(m_frame->SavedCountText(), "0");

    m_frame->OverwriteSavedCountText("stale");
    m_frame->Tick();
    m_frame->Tick();
    EXPECT_EQ(m_frame->SavedCountText(), "stale") << "a tick with nothing changed wrote the texts";

    const std::string path = m_dir.Path() + "/adapter";
    const std::string oldPath = PortNames[3].devicePath;
    const struct
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    } changes[] = {
        {"saved bytes", [&] { m_frame->AddSavedBytes(5); }, [&] { return m_frame->SavedCountText() == "5"; }},
        {"log write failed", [&] { m_frame->m_logWriteFailed = true; },
         [&] { return m_frame->Status(0) == "Error on writing log file: data is held back"; }},
        {"log written again", [&] { m_frame->m_logWriteFailed = false; },
         [&] { return m_frame->Status(0) == "Choose Com Ports and create Log file"; }},
        {"port chosen", [&] { gComm1->m_portIndex = 3; },
         [&] { return m_frame->Port1NameText() == "COM4" && m_frame->Status(1).StartsWith("1. Com port COM4 "); }},
        {"rate chosen", [&] { gComm1->m_baudIndex = 6; },
         [&] { return m_frame->BaudText() == BaudRates[6].text; }},
        {"device of the chosen port", [&] { ASSERT_TRUE(SetPortDevicePath(3, path)); },
         [&] { return m_frame->Port1ToolTip() == path; }},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.what);
        m_frame->OverwriteSavedCountText("stale");
        c.change();
        m_frame->Tick();
        EXPECT_TRUE(c.shown());
        EXPECT_NE(m_frame->SavedCountText(), "stale");
    }
    EXPECT_TRUE(SetPortDevicePath(3, oldPath));
}

// A wake stands for the ticks up to the next change: nothing may change on
// the ticks before its last one, neither the trigger's level nor a refresh.
TEST_F(PollTimer, NoChangeFallsBetweenTwoWakes)
{
    MakeFrame();
    m_frame->StopPollTimer();
    m_frame->m_rtsSimEnabled = true;
    const struct
    {
        uint32_t time;
        uint32_t duration;
        uint32_t firstTick;
    } cases[] = {{10, 3, 0}, {10, 3, 7}, {1, 1, 0}, {7, 20, 5}, {250, 1, 0}, {1000, 999, 0}, {3, 5, 0}, {8, 2, 0xFFFFFF00u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "time " << c.time << ", duration " << c.duration);
        m_frame->m_rtsTime = c.time;
        m_frame->m_rtsDuration = c.duration;
        m_frame->m_rtsLevel = false;
        gRtsPulseTicks = 0;
        gPollTicks = c.firstTick;
        uint32_t batchLeft = 0;  // ticks of the current wake still to come, this one included
        int changes = 0;
        for (int i = 0; i < 2500; ++i)
        {
            if (batchLeft == 0)
                batchLeft = TicksToNextPollChange(gPollTicks, gRtsPulseTicks, m_frame->m_rtsLevel, c.time,
                                                  c.duration);
            const uint32_t tick = gPollTicks;
            const bool before = m_frame->m_rtsLevel;
            const bool raises = tick % c.time == 0;
            m_frame->Tick();
            const bool changed = raises || before != m_frame->m_rtsLevel || tick % SLOW_TICK_COUNT == 0;
            if (changed)
            {
                ++changes;
                ASSERT_EQ(batchLeft, 1u) << "tick " << tick << " changes something before the wake's last tick";
            }
            --batchLeft;
        }
        EXPECT_GT(changes, 0);
    }
}

TEST(TicksToNextPollChange, CountsUpToTheNextRaiseDropOrRefresh)
{
    const struct
    {
        uint32_t tick;
        uint32_t pulse;
        bool raised;
        uint32_t time;
        uint32_t duration;
        uint32_t expected;
    } cases[] = {
        {0, 0, false, 10, 3, 1},              // a refresh and a raise on this very tick
        {1, 2, true, 10, 3, 2},               // the drop at pulse tick 3
        {3, 4, false, 10, 3, 8},              // low: the next raise at tick 10
        {3, 4, true, 1000, 3, 3},             // still raised: the pulse counter ends at 6
        {101, 0, false, 1000, 3, 100},        // nothing before the refresh at 200
        {95, 0, false, 1000, 3, 6},           // the refresh at 100
        {0xFFFFFFFEu, 0, false, 8, 2, 3},     // the counter wraps to 0, a multiple of 8
        {5, 0, false, 0, 0, 1},               // zeros count as 1: every tick raises
    };
    for (const auto& c : cases)
        EXPECT_EQ(TicksToNextPollChange(c.tick, c.pulse, c.raised, c.time, c.duration), c.expected)
            << "tick " << c.tick << ", pulse " << c.pulse << ", raised " << c.raised << ", time " << c.time
            << ", duration " << c.duration;
}

TEST_F(PollTimer, AMissingReaderIsShownAndTheSummaryLeftAlone)
{
    MakeFrame(SettingsText(0, 1, 4));
    m_frame->StopPollTimer();

    TCommunication* reader2 = gComm2;
    gComm2 = nullptr;
    m_frame->SetStatusText("before", 1);
    gPollTicks = 0;
    m_frame->Tick();
    gComm2 = reader2;

    EXPECT_EQ(m_frame->Port1NameText(), "COM1");
    EXPECT_EQ(m_frame->Port2NameText(), "Error on creating object");
    EXPECT_EQ(m_frame->BaudText(), "Com port closed");
    EXPECT_EQ(m_frame->Status(1), "before");
    // The longer text is laid out, not drawn over its label.
    EXPECT_FALSE(m_frame->Port2NameRect().Intersects(m_frame->Port2LabelRect()));
    EXPECT_GE(m_frame->Port2NameRect().GetWidth(), m_frame->Port2NameRect().GetHeight() * 3);

    TCommunication* reader1 = gComm1;
    gComm1 = nullptr;
    gPollTicks = 100;
    m_frame->Tick();
    gComm1 = reader1;

    EXPECT_EQ(m_frame->Port1NameText(), "Error on creating object");
    EXPECT_FALSE(m_frame->Port1NameRect().Intersects(m_frame->Port2LabelRect()));
    EXPECT_EQ(m_frame->Port2NameText(), "COM2");
    EXPECT_EQ(m_frame->BaudText(), "Com port closed");
    EXPECT_EQ(m_frame->Status(1), "before");
}

TEST_F(PollTimer, AFailedLogWriteIsShownUntilWritingWorksAgain)
{
    MakeFrame();
    m_frame->StopPollTimer();
    const wxString prompt = "Choose Com Ports and create Log file";
    ASSERT_EQ(m_frame->Status(0), prompt);

    m_frame->m_logWriteFailed = true;
    gPollTicks = 0;
    m_frame->Tick();
    EXPECT_EQ(m_frame->Status(0), "Error on writing log file: data is held back");

    m_frame->m_logWriteFailed = false;
    gPollTicks = 100;
    m_frame->Tick();
    EXPECT_EQ(m_frame->Status(0), prompt);

    // Without a failure the field is the user's: a menu help text stays.
    m_frame->SetStatusText("Open both ports", 0);
    gPollTicks = 200;
    m_frame->Tick();
    EXPECT_EQ(m_frame->Status(0), "Open both ports");
}

// The trigger level after each tick, '1' for raised.
std::string TriggerLevels(TTestMainWindow* frame, uint32_t firstTick, int ticks)
{
    std::string levels;
    gPollTicks = firstTick;
    for (int i = 0; i < ticks; ++i)
    {
        frame->Tick();
        levels += frame->m_rtsLevel.load() ? '1' : '0';
    }
    return levels;
}

struct TriggerCase
{
    uint32_t time;
    uint32_t duration;
    uint32_t firstTick;
    std::string levels;
};

TEST_F(PollTimer, SimulatedTriggerPulses)
{
    MakeFrame();
    m_frame->StopPollTimer();
    m_frame->m_rtsSimEnabled = true;

    const std::vector<TriggerCase> cases = {
        // Raised on every 10th tick, dropped two ticks later.
        {10, 3, 0, "110000000011000000001100000000"},
        // Pulses start on multiples of the time counted from program start,
        // not from when the simulation was switched on.
        {10, 3, 7, "000110000000011000000001100000"},
        // A new pulse begins before the old one ends: the level stays up.
        {1, 2, 0, "111111111111111111111111111111"},
        {1, 5, 3, "111111111111111111111111111111"},
        {3, 5, 0, "111111111111111111111111111111"},
        // Duration 1: raised and dropped within the same tick.
        {1, 1, 0, "000000000000000000000000000000"},
        {4, 1, 0, "000000000000000000000000000000"},
        // Tick counter wrapping at 2^32 (a multiple of 4 and of 8).
        {8, 2, 0xFFFFFFFEu, "001000000010000000"},
    };
    for (const auto& c : cases)
    {
        m_frame->m_rtsTime = c.time;
        m_frame->m_rtsDuration = c.duration;
        m_frame->m_rtsLevel = false;
        gRtsPulseTicks = 0;
        EXPECT_EQ(TriggerLevels(m_frame, c.firstTick, static_cast<int>(c.levels.size())), c.levels)
            << "time " << c.time << ", duration " << c.duration << ", first tick " << c.firstTick;
    }
}

TEST_F(PollTimer, SwitchingTheSimulationOffFreezesTheLevel)
{
    MakeFrame();
    m_frame->StopPollTimer();
    m_frame->m_rtsTime = 10;
    m_frame->m_rtsDuration = 3;
    m_frame->m_rtsSimEnabled = true;
    gRtsPulseTicks = 0;
    ASSERT_EQ(TriggerLevels(m_frame, 0, 1), "1");

    m_frame->m_rtsSimEnabled = false;
    const uint32_t pulse = gRtsPulseTicks;
    EXPECT_EQ(TriggerLevels(m_frame, 1, 25), std::string(25, '1'));
    EXPECT_EQ(gRtsPulseTicks, pulse);
    EXPECT_EQ(gPollTicks, 2500u) << "slow ticks count as 100 while the simulation is off";

    m_frame->m_rtsLevel = false;
    EXPECT_EQ(TriggerLevels(m_frame, 40, 1), "0");
}

// One port's part of the "Line errors:" line.
TEST(LineErrorsText, NamesTheKindsCountedInAFixedOrder)
{
    const struct
    {
        bool counted;
        TLineErrorCounts counts;
        const char* text;
    } cases[] = {
        {false, {}, "COM1 n/a"},
        {false, {3, 0, 1, 0, 0}, "COM1 n/a"},  // no counters: nothing to show
        {true, {}, "COM1 none"},
        {true, {3, 0, 1, 0, 0}, "COM1 3 overrun 1 framing"},
        {true, {0, 2, 0, 0, 0}, "COM1 2 buffer overrun"},
        {true, {0, 0, 0, 4, 1}, "COM1 4 parity 1 break"},
        {true, {1, 2, 3, 4, 5}, "COM1 1 overrun 2 buffer overrun 3 framing 4 parity 5 break"},
        {true, {4000000000u, 0, 0, 0, 0}, "COM1 4000000000 overrun"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineErrorsText("COM1", c.counted, c.counts), c.text);
}

} // namespace
