// SPDX-License-Identifier: GPL-3.0-or-later
// The engine writing its records as pcapng, as tamrisk-extcap has it do for
// Wireshark: the section header as soon as the file is taken, each port's
// interface before its first packet and only once, also across a write that
// failed and was tried again, each new file a stream of its own, and event
// lines as packets of their RTAC serial event type.
#include <iterator>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "format/PcapngBlocks.h"
#include "logtool/RunProgram.h"
#include "support/PcapngReadBack.h"

namespace {

constexpr uint8_t BAUD_115200 = 9;

class PcapngOutput : public EngineTest
{
protected:
    // The engine on COM3 and COM4, both open, writing pcapng into `path`.
    void StartPcapng(const std::string& path)
    {
        Start(BAUD_115200, true, false);
        UsePcapng(path);
    }

    void UsePcapng(const std::string& path)
    {
        TLogFile file = TLogFile::Open(path);
        ASSERT_TRUE(file.IsOpen());
        TLogOutput output;
        output.pcapng = true;
        output.application = "pcapng output test";
        m_engine->UseLogFile(std::move(file), output);
    }

    TPcapngStream Stream(const std::string& path) const { return ReadPcapngStream(ReadWholeFile(path)); }

    FileSizeLimit m_limit;
};

TEST_F(PcapngOutput, AWriteThatFailedDeclaresItsInterfacesAgain)
{
    StartPcapng(m_log);
    // The header comes before any record.
    ASSERT_TRUE(WaitUntil([&] { return Stream(m_log).sectionHeaderSize > 0; }));
    const size_t header = Log().size();
    EXPECT_EQ(header, Stream(m_log).sectionHeaderSize);
    EXPECT_TRUE(Stream(m_log).interfaces.empty());

    // No room for COM3's interface and packet: the write fails and is cut back.
    ASSERT_TRUE(m_limit.Set(header + 10));
    ASSERT_TRUE(m_com3.Send(std::string("first")));
    ASSERT_TRUE(WaitUntil([&] { return m_engine->Snapshot().logWriteFailed; }));
    ASSERT_TRUE(m_com4.Send(std::string("second")));
    ASSERT_TRUE(WaitForQueued(1, 6));
    EXPECT_EQ(Log().size(), header);
    m_limit.Lift();  // the writer tries again by itself

    ASSERT_TRUE(WaitForSaved(11));
    const TPcapngStream stream = Stream(m_log);
    ASSERT_TRUE(stream.ok) << stream.error;
    EXPECT_EQ(stream.interfaces, (std::vector<std::string>{"COM3", "COM4"}));
    ASSERT_EQ(stream.packets.size(), 2u);
    EXPECT_EQ(stream.packets[0].port, "COM3");
    EXPECT_EQ(std::string(stream.packets[0].bytes.begin(), stream.packets[0].bytes.end()), "first");
    EXPECT_EQ(stream.packets[1].port, "COM4");
    EXPECT_EQ(std::string(stream.packets[1].bytes.begin(), stream.packets[1].bytes.end()), "second");
}

TEST_F(PcapngOutput, EachNewFileIsAStreamOfItsOwn)
{
    StartPcapng(m_log);
    ASSERT_TRUE(m_com3.Send(std::string("one")));
    ASSERT_TRUE(WaitForSaved(3));
    ASSERT_TRUE(m_com4.Send(std::string("two")));
    ASSERT_TRUE(WaitForSaved(6));

    // The next file starts with its own header, and its interfaces are
    // numbered from 0 in the order its ports first speak.
    const std::string next = m_dir.File("next.pcapng");
    UsePcapng(next);
    ASSERT_TRUE(m_com4.Send(std::string("three")));
    // The saved count of the last file may still stand: wait for the packet.
    ASSERT_TRUE(WaitUntil([&] { return !Stream(next).packets.empty(); }));
    const TPcapngStream first = Stream(m_log);
    const TPcapngStream second = Stream(next);
    ASSERT_TRUE(first.ok && second.ok) << first.error << second.error;
    EXPECT_EQ(first.interfaces, (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_EQ(first.packets.size(), 2u);
    EXPECT_EQ(second.interfaces, std::vector<std::string>{"COM4"});
    ASSERT_EQ(second.packets.size(), 1u);
    EXPECT_EQ(second.packets[0].port, "COM4");

    // The text log again, for the file after that: no pcapng left behind.
    ASSERT_TRUE(m_engine->OpenLogFile(m_dir.File("text.log")));
    ASSERT_TRUE(m_com3.Send(std::string("A")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_dir.File("text.log")).size() >= 20; }));
    EXPECT_EQ(MaskTimes(ReadWholeFile(m_dir.File("text.log"))).text, "\nCOM3 T: 41 ");
}

TEST_F(PcapngOutput, EventsArePacketsOfTheirTypeAmongTheRecords)
{
    // Both ports opened before the file is taken: their events wait for it.
    Start(BAUD_115200, true, false, false);
    m_engine->SetMarkEvents(true);
    ASSERT_TRUE(m_engine->OpenPorts());
    UsePcapng(m_log);
    ASSERT_TRUE(m_com3.Send(std::string("one")));
    ASSERT_TRUE(WaitForSaved(3));
    m_engine->ClosePort(0);

    ASSERT_TRUE(WaitUntil([&] { return Stream(m_log).packets.size() >= 4; }));
    const TPcapngStream stream = Stream(m_log);
    ASSERT_TRUE(stream.ok) << stream.error;
    struct TExpected
    {
        const char* port;
        uint8_t event;
        std::string bytes;
    };
    const TExpected expected[] = {
        {"COM3", RTAC_SERIAL_STATUS_CHANGE, ""},     // capture started
        {"COM4", RTAC_SERIAL_STATUS_CHANGE, ""},     // capture started
        {"COM3", RTAC_SERIAL_DATA_RX_START, "one"},  // the record
        {"COM3", RTAC_SERIAL_CAPTURE_COMPLETE, ""},  // capture stopped
    };
    ASSERT_EQ(stream.packets.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(stream.packets[i].port, expected[i].port);
        EXPECT_EQ(stream.packets[i].event, expected[i].event);
        EXPECT_EQ(std::string(stream.packets[i].bytes.begin(), stream.packets[i].bytes.end()), expected[i].bytes);
    }
    // Events are no saved bytes.
    EXPECT_EQ(m_engine->SavedBytes(), 3u);
}

// Each port's interface names the line as the port was opened, which
// Wireshark shows as the interface's description and speed.
TEST_F(PcapngOutput, InterfacesNameTheirPortsLine)
{
    Start(BAUD_115200, true, false, false);
    TPortConfig second = m_engine->Port(1);
    second.baudRate = 9600;
    second.frame = *ParseFrame("8E1");
    m_engine->SetPort(1, second);
    ASSERT_TRUE(m_engine->OpenPorts());
    UsePcapng(m_log);
    ASSERT_TRUE(m_com3.Send(std::string("one")));
    ASSERT_TRUE(WaitForSaved(3));
    ASSERT_TRUE(m_com4.Send(std::string("two")));
    ASSERT_TRUE(WaitForSaved(6));
    ASSERT_TRUE(m_engine->Stop());

    const TProgramRun run = RunProgram({"tshark", "-r", m_log, "-T", "fields", "-E", "separator=/t", "-e",
                                        "frame.interface_name", "-e", "frame.interface_description"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "COM3\t115200 baud 8N1\nCOM4\t9600 baud 8E1\n");
}

}  // namespace
