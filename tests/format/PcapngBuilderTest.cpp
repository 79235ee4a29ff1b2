// SPDX-License-Identifier: GPL-3.0-or-later
// The pcapng stream's bookkeeping, read back block by block: interfaces
// numbered in the order of their ports' first packets, an event the log does
// not mark setting its port's control lines without a packet, an interface or
// a count of its type, a new section that declares its interfaces again and
// keeps what it knows of the ports, and a rolled-back batch that builds the
// same bytes when it is tried again. That tamrisk-log and the live capture
// write the same stream through it is tested by comparing their files
// (tests/cli, tests/capture).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "format/TPcapngBuilder.h"
#include "support/PcapngReadBack.h"

namespace {

void Received(TPcapngBuilder& builder, std::string& out, const std::string& port, int64_t epochMs,
              const std::string& bytes)
{
    builder.AppendReceived(out, port, epochMs, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// An event line of a log, handed over as tamrisk-log hands it: its event
// read from its text, and the text as the packet's comment.
void Event(TPcapngBuilder& builder, std::string& out, const std::string& port, int64_t epochMs, const std::string& text)
{
    builder.AppendEvent(out, port, epochMs, ParseLogEventText(text), text);
}

void Unmarked(TPcapngBuilder& builder, const std::string& port, const std::string& text)
{
    builder.TakeUnmarkedEvent(port, ParseLogEventText(text));
}

std::string Text(const TPcapngPacket& packet)
{
    return std::string(packet.bytes.begin(), packet.bytes.end());
}

// A port first named by an event the log does not mark gets its interface
// with its first packet, after a port that spoke before it; the unmarked
// events' control lines reach its packets, but their line-error counts do
// not count: the marked line errors are typed by what grew since the last
// marked one.
TEST(PcapngBuilder, AnUnmarkedEventSetsItsPortsLinesButMakesNoPacketInterfaceOrCount)
{
    TPcapngBuilder builder;
    std::string out;
    builder.StartSection("builder test");
    builder.AppendSectionHeader(out);
    Unmarked(builder, "COM1", "capture started");
    Unmarked(builder, "COM1", "CTS on");
    Unmarked(builder, "COM1", "line errors: 1 overrun");
    Received(builder, out, "COM2", 1000, "two");
    Received(builder, out, "COM1", 2000, "one");
    Event(builder, out, "COM1", 3000, "line errors: 1 overrun 1 framing");
    Event(builder, out, "COM1", 4000, "DSR on");
    Received(builder, out, "COM2", 5000, "2");

    const TPcapngStream stream = ReadPcapngStream(out);
    ASSERT_TRUE(stream.ok) << stream.error;
    EXPECT_EQ(stream.interfaces, (std::vector<std::string>{"COM2", "COM1"}));
    struct TExpected
    {
        const char* port;
        int64_t epochMs;
        uint8_t event;
        uint8_t lines;
        const char* bytes;
    };
    const TExpected expected[] = {
        {"COM2", 1000, RTAC_SERIAL_DATA_RX_START, 0, "two"},
        {"COM1", 2000, RTAC_SERIAL_DATA_RX_START, RTAC_SERIAL_CTS, "one"},
        // The overrun grew since the last marked event (none): it comes first.
        {"COM1", 3000, RTAC_SERIAL_OVERFLOW_EVENT, RTAC_SERIAL_CTS, ""},
        {"COM1", 4000, RTAC_SERIAL_STATUS_CHANGE, RTAC_SERIAL_CTS | RTAC_SERIAL_DSR, ""},
        {"COM2", 5000, RTAC_SERIAL_DATA_RX_START, 0, "2"},  // the other port's lines are its own
    };
    ASSERT_EQ(stream.packets.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(stream.packets[i].port, expected[i].port);
        EXPECT_EQ(stream.packets[i].epochMs, expected[i].epochMs);
        EXPECT_EQ(stream.packets[i].event, expected[i].event);
        EXPECT_EQ(stream.packets[i].lines, expected[i].lines);
        EXPECT_EQ(Text(stream.packets[i]), expected[i].bytes);
    }
}

// A new section (the live capture's next file) has its own header and
// numbers its interfaces from 0 again in the order its ports speak, while
// the ports' own lines and control lines go on; a port without a line of its
// own names the line of every port, where one is set.
TEST(PcapngBuilder, ANewSectionDeclaresItsInterfacesAgainAndKeepsWhatItKnowsOfThePorts)
{
    TPcapngBuilder builder;
    std::string first;
    builder.StartSection("first");
    builder.AppendSectionHeader(first);
    builder.SetLine("COM1", 9600, TLineFrame());
    Event(builder, first, "COM1", 1000, "CTS on");
    Received(builder, first, "COM2", 2000, "a");

    std::string second;
    builder.StartSection("second");
    builder.SetEveryLine(115200, TLineFrame{7, LINE_PARITY_EVEN, STOP_BITS_TWO});
    builder.AppendSectionHeader(second);
    builder.AppendSectionHeader(second);  // once only
    Received(builder, second, "COM2", 3000, "b");
    Received(builder, second, "COM1", 4000, "c");

    const TPcapngStream one = ReadPcapngStream(first);
    const TPcapngStream two = ReadPcapngStream(second);
    ASSERT_TRUE(one.ok && two.ok) << one.error << two.error;
    EXPECT_EQ(one.interfaces, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(one.descriptions, (std::vector<std::string>{"9600 baud 8N1", ""}));
    EXPECT_EQ(PcapngLe32(second, two.sectionHeaderSize), 1u) << "one header, then the first interface";
    EXPECT_EQ(two.interfaces, (std::vector<std::string>{"COM2", "COM1"}));
    EXPECT_EQ(two.descriptions, (std::vector<std::string>{"115200 baud 7E2", "9600 baud 8N1"}));
    ASSERT_EQ(two.packets.size(), 2u);
    EXPECT_EQ(two.packets[0].port, "COM2");
    EXPECT_EQ(two.packets[0].lines, 0);
    EXPECT_EQ(two.packets[1].port, "COM1");
    EXPECT_EQ(two.packets[1].lines, RTAC_SERIAL_CTS);
}

// A batch whose write failed is rolled back and tried again: the second try
// must build the bytes of the first, and so those of a batch that never
// failed. Each case's batch changes one part of what the builder keeps (built
// once more without the rollback, it builds other bytes).
TEST(PcapngBuilder, ABatchRolledBackBuildsTheSameBytesWhenTriedAgain)
{
    using TBuild = std::function<void(TPcapngBuilder&, std::string&)>;
    // COM1 known, with a packet and the header written.
    const TBuild com1Known = [](TPcapngBuilder& builder, std::string& out) {
        builder.AppendSectionHeader(out);
        Received(builder, out, "COM1", 1000, "known");
    };
    struct TCase
    {
        const char* what;
        TBuild before;  // written before the checkpoint
        TBuild batch;   // after the header, while it is due, as the log writer builds it
    };
    const TCase cases[] = {
        {"the section header", [](TPcapngBuilder&, std::string&) {}, [](TPcapngBuilder&, std::string&) {}},
        {"a new port's interface, after the one known", com1Known,
         [](TPcapngBuilder& builder, std::string& out) {
             Received(builder, out, "COM2", 2000, "new");
             Received(builder, out, "COM1", 2001, "old");
         }},
        {"the control lines", com1Known,
         [](TPcapngBuilder& builder, std::string& out) {
             Received(builder, out, "COM1", 2000, "before");
             Event(builder, out, "COM1", 2001, "CTS on");
         }},
        {"the control lines of an unmarked event", com1Known,
         [](TPcapngBuilder& builder, std::string& out) {
             Received(builder, out, "COM1", 2000, "before");
             Unmarked(builder, "COM1", "DCD on");
         }},
        {"the line-error counts", com1Known,
         [](TPcapngBuilder& builder, std::string& out) {
             Event(builder, out, "COM1", 2000, "line errors: 2 framing");
         }},
        {"a port's line", com1Known,
         [](TPcapngBuilder& builder, std::string& out) {
             Received(builder, out, "COM2", 2000, "before");
             builder.SetLine("COM2", 9600, TLineFrame());
         }},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TPcapngBuilder builder;
        builder.StartSection("builder test");
        std::string before;
        c.before(builder, before);
        const auto build = [&](std::string& out) {
            builder.AppendSectionHeader(out);
            c.batch(builder, out);
        };

        builder.Checkpoint();
        std::string failed;
        build(failed);
        builder.Rollback();
        std::string tried;
        build(tried);
        std::string without;  // after the batch that went in, no rollback
        build(without);
        ASSERT_NE(without, failed) << "the batch changes nothing";
        EXPECT_EQ(tried, failed);
        const TPcapngStream stream = ReadPcapngStream(before + tried);
        EXPECT_TRUE(stream.ok) << stream.error;
    }
}

}  // namespace
