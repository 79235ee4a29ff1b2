// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's status line: each port's state, with the latency timer
// its adapter stated when it opened, where it states one; and the line it
// ends with, once the capture's readers are gone, still naming each port.
#include <gtest/gtest.h>

#include "capture/TCaptureEngine.h"
#include "cli/TCaptureSession.h"
#include "cli/TCaptureTool.h"

namespace {

TPortConfig Port(const std::string& name)
{
    TPortConfig port;
    port.name = name;
    port.path = "/dev/tty" + name;
    return port;
}

const std::vector<TPortConfig> PORTS = {Port("COM1"), Port("COM2")};

TCaptureSnapshot TwoPorts(bool opened1, bool lost1, bool opened2)
{
    TCaptureSnapshot snapshot;
    snapshot.port.resize(2);
    snapshot.savedBytes = 1234;
    for (unsigned i = 0; i < 2; ++i)
    {
        snapshot.port[i].present = true;
        snapshot.port[i].name = i == 0 ? "COM1" : "COM2";
    }
    snapshot.port[0].opened = opened1;
    snapshot.port[0].lost = lost1;
    snapshot.port[1].opened = opened2;
    return snapshot;
}

// The text between the first and the second " | ", and what follows it.
std::pair<std::string, std::string> PortsAndErrors(const std::string& text)
{
    const size_t first = text.find(" | ");
    const size_t second = text.find(" | ", first + 3);
    if (second == std::string::npos)
        return {text, ""};
    return {text.substr(first + 3, second - first - 3), text.substr(second)};
}

TEST(CaptureStatus, AnOpenedPortShowsItsAdaptersLatencyTimerWhereItStatesOne)
{
    struct Case
    {
        const char* what;
        TCaptureSnapshot snapshot;
        TPortLatencies latencies;
        const char* ports;  // the text between the first and the second " | "
    };
    const Case cases[] = {
        {"no latency stated", TwoPorts(true, false, true), {}, "COM1 opened, COM2 opened"},
        {"one FTDI adapter in low latency",
         TwoPorts(true, false, true),
         {1, std::nullopt},
         "COM1 opened (latency timer 1 ms), COM2 opened"},
        {"two FTDI adapters, one at its default",
         TwoPorts(true, false, true),
         {1, 16},
         "COM1 opened (latency timer 1 ms), COM2 opened (latency timer 16 ms)"},
        {"a lost adapter has no timer to show",
         TwoPorts(true, true, true),
         {16, std::nullopt},
         "COM1 lost, COM2 opened"},
        {"a closed port neither", TwoPorts(false, false, false), {16, 16}, "COM1 closed, COM2 closed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string text = CaptureStatusText(c.snapshot, c.latencies);
        EXPECT_EQ(text.substr(0, text.find(" | ")), "Saved 1234 bytes");
        EXPECT_EQ(PortsAndErrors(text).first, c.ports) << text;
        EXPECT_EQ(PortsAndErrors(text).second, " | line errors: COM1 n/a, COM2 n/a");
    }
}

// Once the capture has stopped, the engine's snapshot has no port left: the
// end line takes each port's name and line errors from the last snapshot of
// the running capture, and shows it closed.
TEST(CaptureStatus, TheEndLineNamesEachPortWithItsLastLineErrors)
{
    TCaptureSnapshot running = TwoPorts(true, false, true);
    running.port[0].counted = true;
    running.port[0].counts.framing = 3;
    running.port[1].counted = true;
    TCaptureSnapshot stopped;  // as Snapshot() gives it after Stop(): no port present
    stopped.port.resize(2);
    stopped.savedBytes = 54;

    const std::string end = CaptureStatusText(EndSnapshot(running, stopped, PORTS));
    EXPECT_EQ(end, "Saved 54 bytes | COM1 closed, COM2 closed | line errors: COM1 3 framing, COM2 none");

    // Stopped before a snapshot of the running capture was taken: the names
    // still come from the ports.
    const std::string early = CaptureStatusText(EndSnapshot(TCaptureSnapshot(), stopped, {Port("COM5"), Port("COM7")}));
    EXPECT_EQ(early, "Saved 54 bytes | COM5 closed, COM7 closed | line errors: COM5 n/a, COM7 n/a");

    // A port still present at the end is shown as it is.
    const TCaptureSnapshot lost = TwoPorts(true, true, true);
    EXPECT_EQ(PortsAndErrors(CaptureStatusText(EndSnapshot(running, lost, PORTS))).first, "COM1 lost, COM2 opened");
}

// One port, or eight: a part for each.
TEST(CaptureStatus, EachPortHasItsPart)
{
    TCaptureSnapshot snapshot;
    std::vector<TPortConfig> ports;
    for (unsigned i = 1; i <= 8; ++i)
        ports.push_back(Port("COM" + std::to_string(i)));
    snapshot.port.resize(8);
    snapshot.port[7].present = true;
    snapshot.port[7].name = "COM8";
    snapshot.port[7].opened = true;
    EXPECT_EQ(PortsAndErrors(CaptureStatusText(EndSnapshot(TCaptureSnapshot(), snapshot, ports))).first,
              "COM1 closed, COM2 closed, COM3 closed, COM4 closed, COM5 closed, COM6 closed, COM7 closed, "
              "COM8 opened");
    TCaptureSnapshot one;
    one.port.resize(1);
    EXPECT_EQ(CaptureStatusText(EndSnapshot(TCaptureSnapshot(), one, {Port("COM3")})),
              "Saved 0 bytes | COM3 closed | line errors: COM3 n/a");
}

}  // namespace
