// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's status line: each port's state, with the latency timer
// its adapter stated when it opened, where it states one.
#include <gtest/gtest.h>

#include "capture/TCaptureEngine.h"
#include "cli/TCaptureTool.h"

namespace {

TCaptureSnapshot TwoPorts(bool opened1, bool lost1, bool opened2)
{
    TCaptureSnapshot snapshot;
    snapshot.port.resize(2);
    snapshot.savedBytes = 1234;
    snapshot.port[0].name = "COM1";
    snapshot.port[0].opened = opened1;
    snapshot.port[0].lost = lost1;
    snapshot.port[1].name = "COM2";
    snapshot.port[1].opened = opened2;
    return snapshot;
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
        const size_t first = text.find(" | ");
        const size_t second = text.find(" | ", first + 3);
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, first), "Saved 1234 bytes");
        EXPECT_EQ(text.substr(first + 3, second - first - 3), c.ports);
        EXPECT_EQ(text.substr(second), " | line errors: COM1 n/a, COM2 n/a");
    }
}

}  // namespace
