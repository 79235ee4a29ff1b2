// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's ports as values: how many it has, ports that differ in name,
// rate and frame, a port not in use, and the bytes that already wait in a
// driver when its port opens. On pseudo-terminals, into a real log file.
#include "capture/EngineTestSupport.h"

#include <cerrno>

namespace {

constexpr unsigned BAUD_115200 = 9;

// A port of its own name on a pseudo-terminal, at its own rate and frame.
TPortConfig PortOn(const std::string& name, const TPtyPair& pty, uint32_t rate, const char* frame)
{
    TPortConfig port;
    port.name = name;
    port.path = pty.SlavePath();
    port.baudRate = rate;
    port.frame = *ParseFrame(frame);
    return port;
}

TEST(EnginePortCount, OneToEightBeforeStartOnly)
{
    TCaptureEngine engine;
    EXPECT_EQ(engine.PortCount(), TCaptureEngine::DEFAULT_PORTS);
    EXPECT_FALSE(engine.SetPortCount(0));
    EXPECT_FALSE(engine.SetPortCount(MAX_CAPTURE_PORTS + 1));
    EXPECT_EQ(engine.PortCount(), TCaptureEngine::DEFAULT_PORTS);

    TPortConfig first;
    first.name = "COM1";
    first.path = "/dev/null";
    engine.SetPort(0, first);
    ASSERT_TRUE(engine.SetPortCount(MAX_CAPTURE_PORTS));
    EXPECT_EQ(engine.PortCount(), MAX_CAPTURE_PORTS);
    EXPECT_EQ(engine.Port(0), first) << "a port's value stays when the count grows";
    EXPECT_TRUE(engine.Port(7).path.empty()) << "a new port is not in use";
    EXPECT_TRUE(engine.Port(8).path.empty()) << "a port beyond the count has no value";
    ASSERT_TRUE(engine.SetPortCount(1));

    ASSERT_TRUE(engine.Start());
    EXPECT_FALSE(engine.SetPortCount(2)) << "the readers run";
    EXPECT_EQ(engine.PortCount(), 1u);
    EXPECT_EQ(engine.Snapshot().port.size(), 1u);
    EXPECT_TRUE(engine.Stop());
}

// Three ports under names of their own, each at its own rate and frame (a
// pseudo-terminal keeps 8 data bits and no parity, and the port opens all
// the same), take turns: the log holds every message under its port's name, in the order they
// were sent, and the snapshot shows each port's value.
TEST_F(EngineTest, PortsOfTheirOwnNamesRatesAndFramesAreMergedInOrder)
{
    TPtyPair gateway;
    ASSERT_TRUE(gateway.IsOpen());
    m_engine = std::make_unique<TCaptureEngine>();
    ASSERT_TRUE(m_engine->SetPortCount(3));
    m_engine->SetPort(0, PortOn("COM1", m_com3, 9600, "8E1"));
    m_engine->SetPort(1, PortOn("COM2", m_com4, 115200, "8N1"));
    m_engine->SetPort(2, PortOn("GW1", gateway, 31250, "8N1"));
    ASSERT_TRUE(m_engine->Start());
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    ASSERT_TRUE(m_engine->OpenPorts());

    const TCaptureSnapshot snapshot = m_engine->Snapshot();
    ASSERT_EQ(snapshot.port.size(), 3u);
    EXPECT_EQ(snapshot.port[0].frame, "8E1");
    EXPECT_EQ(snapshot.port[1].rate, "115200");
    EXPECT_EQ(snapshot.port[1].frame, "8N1");
    EXPECT_EQ(snapshot.port[2].name, "GW1");
    EXPECT_EQ(snapshot.port[2].path, wxString(gateway.SlavePath()));
    for (const TPortSnapshot& port : snapshot.port)
        EXPECT_TRUE(port.used && port.opened) << port.name;
    // What the driver really set: a pseudo-terminal takes any rate, and
    // keeps 8 data bits and no parity.
    EXPECT_EQ(snapshot.port[0].lastOpen.failure, TOpenFailure::None);
    EXPECT_EQ(snapshot.port[0].lastOpen.actualRate, 9600u);
    EXPECT_EQ(FrameText(snapshot.port[0].lastOpen.actualFrame), "8N1");
    EXPECT_EQ(snapshot.port[2].lastOpen.actualRate, 31250u);

    const TPtyPair* lines[] = {&m_com3, &m_com4, &gateway};
    uint64_t sent = 0;
    for (unsigned turn = 0; turn < 6; ++turn)
    {
        const std::string message = "m" + std::to_string(turn);
        ASSERT_TRUE(lines[turn % 3]->Send(message));
        sent += message.size();
        // The next port speaks once this message is written: a turn apart.
        ASSERT_TRUE(WaitForSaved(sent));
    }
    ASSERT_TRUE(m_engine->Stop());
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM1 T: 6D 30 \nCOM2 T: 6D 31 \nGW1 T: 6D 32 "
                                     "\nCOM1 T: 6D 33 \nCOM2 T: 6D 34 \nGW1 T: 6D 35 ");
}

// One adapter: a port without a device is not in use. OpenPorts opens the
// other and says so; a capture with no port in use opens nothing.
TEST_F(EngineTest, APortWithoutADeviceIsNotInUse)
{
    m_engine = std::make_unique<TCaptureEngine>();
    m_engine->SetPort(0, PortOn("COM1", m_com3, 9600, "8N1"));
    ASSERT_TRUE(m_engine->Start());
    ASSERT_TRUE(m_engine->OpenLogFile(m_log));
    ASSERT_TRUE(m_engine->OpenPorts());
    const TCaptureSnapshot snapshot = m_engine->Snapshot();
    EXPECT_TRUE(snapshot.port[0].opened);
    EXPECT_FALSE(snapshot.port[1].used);
    EXPECT_FALSE(snapshot.port[1].opened);
    ASSERT_TRUE(m_com3.Send("one"));
    ASSERT_TRUE(WaitForSaved(3));
    m_engine->ClosePorts();

    m_engine->SetPort(0, TPortConfig());
    EXPECT_FALSE(m_engine->OpenPorts()) << "no port in use";
    ASSERT_TRUE(m_engine->Stop());
    EXPECT_EQ(MaskTimes(Log()).text, "\nCOM1 T: 6F 6E 65 ");
}

// A port that does not open says why, in the system's words; opened again,
// it says what the driver set.
TEST_F(EngineTest, AFailedOpenSaysWhy)
{
    m_engine = std::make_unique<TCaptureEngine>();
    TPortConfig missing = PortOn("COM1", m_com3, 115200, "8N1");
    missing.path = m_dir.File("missing");
    m_engine->SetPort(0, missing);
    TPortConfig badRate = PortOn("COM2", m_com4, 115200, "8N1");
    badRate.baudRate = 4000001;
    m_engine->SetPort(1, badRate);
    ASSERT_TRUE(m_engine->Start());
    EXPECT_FALSE(m_engine->OpenPorts());
    TCaptureSnapshot snapshot = m_engine->Snapshot();
    EXPECT_EQ(snapshot.port[0].lastOpen.failure, TOpenFailure::Device);
    EXPECT_EQ(snapshot.port[0].lastOpen.systemError, ENOENT);
    EXPECT_EQ(snapshot.port[1].lastOpen.failure, TOpenFailure::Params);
    EXPECT_FALSE(snapshot.port[0].opened || snapshot.port[1].opened);

    m_engine->SetPort(0, PortOn("COM1", m_com3, 74880, "8N2"));
    ASSERT_TRUE(m_engine->OpenPort(0));
    snapshot = m_engine->Snapshot();
    EXPECT_EQ(snapshot.port[0].lastOpen.failure, TOpenFailure::None);
    EXPECT_EQ(snapshot.port[0].lastOpen.systemError, 0);
    EXPECT_EQ(snapshot.port[0].lastOpen.actualRate, 74880u);
    EXPECT_EQ(FrameText(snapshot.port[0].lastOpen.actualFrame), "8N2");
    EXPECT_TRUE(m_engine->Stop());
}

// Bytes that waited in the driver from before the open would be stamped
// with the open and stand after whatever the other port says next, though
// they came first. They are logged first behind an event line, marked also
// while events are not, or dropped when asked.
struct WaitingCase
{
    const char* name;
    bool flush;
    bool markEvents;
    const char* log;
};

class WaitingBytes : public EngineTest, public ::testing::WithParamInterface<WaitingCase>
{};

TEST_P(WaitingBytes, AreMarkedAsFromBeforeTheCaptureOrDropped)
{
    const WaitingCase& c = GetParam();
    ASSERT_TRUE(m_com3.Send("old"));
    ASSERT_TRUE(m_com3.WaitForWaiting(3, 10s));
    Start(BAUD_115200, true, true, false);
    m_engine->SetMarkEvents(c.markEvents);
    m_engine->SetFlushWaiting(c.flush);
    EXPECT_EQ(m_engine->FlushWaiting(), c.flush);
    ASSERT_TRUE(m_engine->OpenPorts());
    ASSERT_TRUE(m_com4.Send("Q"));
    ASSERT_TRUE(WaitForSaved(c.flush ? 1 : 4));
    ASSERT_TRUE(m_com3.Send("A"));
    ASSERT_TRUE(WaitForSaved(c.flush ? 2 : 5));
    m_engine->ClosePorts();
    ASSERT_TRUE(m_engine->Stop());
    EXPECT_EQ(MaskTimes(Log()).text, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Open, WaitingBytes,
    ::testing::Values(WaitingCase{"Logged", false, false,
                                  "\nCOM3 T -- waiting from before the capture --\nCOM3 T: 6F 6C 64 \nCOM4 T: 51 "
                                  "\nCOM3 T: 41 "},
                      WaitingCase{"LoggedAmongEvents", false, true,
                                  "\nCOM3 T -- capture started --\nCOM3 T -- waiting from before the capture --"
                                  "\nCOM3 T: 6F 6C 64 \nCOM4 T -- capture started --\nCOM4 T: 51 \nCOM3 T: 41 "
                                  "\nCOM3 T -- capture stopped --\nCOM4 T -- capture stopped --"},
                      WaitingCase{"Dropped", true, false, "\nCOM4 T: 51 \nCOM3 T: 41 "}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return info.param.name; });

}  // namespace
