// SPDX-License-Identifier: GPL-3.0-or-later
// The modem status inputs: the changes between two looks at the driver's
// states and transition counts, as a table; the watch of a port on a real
// pseudo-terminal whose modem requests reach a played driver (lines on at the
// open, changes, a pulse between two looks, a close while the watch sleeps in
// its wait); and a real pseudo-terminal, which has no modem lines, with the
// kernel's own answers: nothing to watch, and the port reads as before.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/SerialLayerLinux.h"
#include "serial/TModemWatch.h"
#include "serial/TSerialPort.h"
#include "support/CoreTestSupport.h"
#include "support/PlayedModemLines.h"
#include "support/PtyPair.h"

using namespace std::chrono_literals;

namespace {

std::string Text(const std::vector<TModemChange>& changes)
{
    std::string text;
    for (const TModemChange& c : changes)
    {
        const char* name = c.line == MODEM_CTS   ? "CTS"
                           : c.line == MODEM_DSR ? "DSR"
                           : c.line == MODEM_DCD ? "DCD"
                                                 : "RI";
        text += std::string(text.empty() ? "" : ", ") + name + (c.on ? " on" : " off");
    }
    return text;
}

TModemStatus Look(uint8_t lines, uint32_t cts, uint32_t dsr, uint32_t dcd, uint32_t ri, bool counted = true)
{
    TModemStatus s;
    s.lines = lines;
    s.counted = counted;
    s.changes[0] = cts;
    s.changes[1] = dsr;
    s.changes[2] = dcd;
    s.changes[3] = ri;
    return s;
}

TEST(ModemChanges, BetweenTwoLooks)
{
    const struct
    {
        const char* what;
        TModemStatus before;
        TModemStatus now;
        const char* changes;
    } cases[] = {
        {"nothing changed", Look(MODEM_CTS, 4, 0, 0, 0), Look(MODEM_CTS, 4, 0, 0, 0), ""},
        {"one line on", Look(0, 0, 0, 0, 0), Look(MODEM_DSR, 0, 1, 0, 0), "DSR on"},
        {"one line off", Look(MODEM_DCD, 0, 0, 3, 0), Look(0, 0, 0, 4, 0), "DCD off"},
        {"a pulse between the looks", Look(0, 7, 0, 0, 0), Look(0, 9, 0, 0, 0), "CTS on, CTS off"},
        {"a dip between the looks", Look(MODEM_CTS, 1, 0, 0, 0), Look(MODEM_CTS, 3, 0, 0, 0), "CTS off, CTS on"},
        {"three edges", Look(0, 0, 0, 0, 0), Look(MODEM_CTS, 3, 0, 0, 0), "CTS on, CTS off, CTS on"},
        {"a ring counted at its trailing edge only", Look(0, 0, 0, 0, 5), Look(0, 0, 0, 0, 6), "RI on, RI off"},
        {"a ring begun, not yet counted", Look(0, 0, 0, 0, 5), Look(MODEM_RI, 0, 0, 0, 5), "RI on"},
        {"several lines, in their order", Look(MODEM_DSR, 0, 0, 0, 0), Look(MODEM_CTS | MODEM_DCD, 1, 1, 1, 0),
         "CTS on, DSR off, DCD on"},
        {"counts started again", Look(MODEM_CTS, 9, 0, 0, 0), Look(0, 1, 0, 0, 0), "CTS off"},
        {"a driver that does not count", Look(0, 0, 0, 0, 0, false), Look(MODEM_RI, 0, 0, 0, 0, false), "RI on"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(ModemChanges(c.before, c.now)), c.changes) << c.what;
}

// What a watch told, in order, from any thread.
class TToldLines : public TModemListener
{
public:
    void OnModemLine(uint8_t line, bool on) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_told.push_back({line, on});
    }
    std::string Told()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return Text(m_told);
    }

private:
    std::mutex m_lock;
    std::vector<TModemChange> m_told;
};

class ModemWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsOpen()) << m_pty.Error();
        m_layer.reset(CreateLinuxSerialLayer(&SystemSerialInfoCall, m_played.Call()));
        m_port = std::make_unique<TSerialPort>(m_pty.SlavePath().c_str(), m_layer.get());
        TSerialParams params;
        params.baudRate = 115200;
        m_port->SetParams(&params);
    }

    TPtyPair m_pty;
    TPlayedModemLines m_played;
    std::unique_ptr<TSerialLayerInterface> m_layer;
    std::unique_ptr<TSerialPort> m_port;
    TToldLines m_told;
};

TEST_F(ModemWatch, TellsTheLinesOnAtTheStartThenEveryChangeAndEveryPulse)
{
    using K = TPlayedModemLines::TStepKind;
    ASSERT_TRUE(m_played.Play(m_pty.SlavePath(), MODEM_DSR,
                              {{20ms, MODEM_CTS, K::On},
                               {60ms, MODEM_DCD, K::Pulse},
                               {100ms, MODEM_CTS, K::Off},
                               {140ms, MODEM_DSR, K::Off},
                               {180ms, MODEM_RI, K::Pulse}}));
    ASSERT_TRUE(m_port->Open());
    ASSERT_TRUE(m_port->WatchModemLines(&m_told));
    EXPECT_EQ(m_told.Told(), "DSR on");  // told before the watch returned
    m_played.Begin();
    const std::string all = "DSR on, CTS on, DCD on, DCD off, CTS off, DSR off, RI on, RI off";
    EXPECT_TRUE(WaitUntil([&] { return m_told.Told() == all; })) << m_told.Told();

    // Reads go on beside the watch.
    ASSERT_TRUE(m_pty.Send(std::string("ok")));
    char buffer[8] = {};
    EXPECT_TRUE(WaitUntil([&] { return m_port->Read(buffer, sizeof buffer) == 2; }));
    EXPECT_EQ(std::string(buffer, 2), "ok");
}

TEST_F(ModemWatch, AClosedPortEndsTheWaitAndTellsNothingMore)
{
    using K = TPlayedModemLines::TStepKind;
    // A change long after the close: a wait that outlived the close would tell it.
    ASSERT_TRUE(m_played.Play(m_pty.SlavePath(), 0, {{30ms, MODEM_CTS, K::On}, {1500ms, MODEM_CTS, K::Off}}));
    ASSERT_TRUE(m_port->Open());
    ASSERT_TRUE(m_port->WatchModemLines(&m_told));
    m_played.Begin();
    ASSERT_TRUE(WaitUntil([&] { return m_told.Told() == "CTS on"; })) << m_told.Told();
    // The watch sleeps in its next wait, which only a signal ends.
    ASSERT_TRUE(WaitUntil([&] { return m_played.Waits(m_pty.SlavePath()) >= 2; }));
    auto closed = std::async(std::launch::async, [&] { m_port->Close(); });
    ASSERT_EQ(closed.wait_for(20s), std::future_status::ready) << "the close waits for the watch";
    std::this_thread::sleep_for(1700ms);  // past the late change
    EXPECT_EQ(m_told.Told(), "CTS on");
    // The device is free again, and a new watch starts afresh.
    ASSERT_TRUE(m_port->Open());
    ASSERT_TRUE(m_port->WatchModemLines(&m_told));
    EXPECT_EQ(m_told.Told(), "CTS on");  // off after the last step: nothing is on
}

// A change that comes between the watch's look and the start of its wait
// wakes no wait: the reader's look at the counts tells it, and nothing twice.
TEST_F(ModemWatch, AChangeBeforeTheWaitIsToldAtTheNextLook)
{
    using K = TPlayedModemLines::TStepKind;
    ASSERT_TRUE(m_played.Play(m_pty.SlavePath(), 0, {}));
    ASSERT_TRUE(m_played.ChangeBeforeNextWait(m_pty.SlavePath(), MODEM_DCD, K::On));
    ASSERT_TRUE(m_port->Open());
    ASSERT_TRUE(m_port->WatchModemLines(&m_told));
    ASSERT_TRUE(WaitUntil([&] { return m_played.Waits(m_pty.SlavePath()) >= 1; }));
    EXPECT_EQ(m_told.Told(), "") << "told by a wait that the change did not wake";
    m_port->LookAtModemLines();
    EXPECT_EQ(m_told.Told(), "DCD on");
    m_port->LookAtModemLines();
    EXPECT_EQ(m_told.Told(), "DCD on");
}

// A second watch of the same open port (the port watched anew) watches: the
// first one's cancel does not end its waits.
TEST_F(ModemWatch, AWatchStartedAgainOnTheOpenPortGoesOnTelling)
{
    using K = TPlayedModemLines::TStepKind;
    ASSERT_TRUE(m_played.Play(m_pty.SlavePath(), 0, {{50ms, MODEM_CTS, K::On}, {100ms, MODEM_CTS, K::Off}}));
    ASSERT_TRUE(m_port->Open());
    ASSERT_TRUE(m_port->WatchModemLines(&m_told));
    ASSERT_TRUE(WaitUntil([&] { return m_played.Waits(m_pty.SlavePath()) >= 1; }));
    ASSERT_TRUE(m_port->WatchModemLines(&m_told));
    ASSERT_TRUE(WaitUntil([&] { return m_played.Waits(m_pty.SlavePath()) >= 2; }));
    m_played.Begin();
    EXPECT_TRUE(WaitUntil([&] { return m_told.Told() == "CTS on, CTS off"; })) << m_told.Told();
}

TEST(ModemWatchPty, APseudoTerminalHasNothingToWatchAndReadsAsBefore)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    TSerialPort port(pty.SlavePath().c_str());  // the platform's own layer: the kernel's answers
    TSerialParams params;
    params.baudRate = 115200;
    port.SetParams(&params);
    ASSERT_TRUE(port.Open());
    TToldLines told;
    EXPECT_FALSE(port.WatchModemLines(&told));
    ASSERT_TRUE(pty.Send(std::string("abc")));
    char buffer[8] = {};
    EXPECT_TRUE(WaitUntil([&] { return port.Read(buffer, sizeof buffer) == 3; }));
    EXPECT_EQ(std::string(buffer, 3), "abc");
    port.Close();
    EXPECT_EQ(told.Told(), "");
}

}  // namespace
