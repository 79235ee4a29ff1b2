// The program's main job in one process: a real main window, both ports on
// pseudo-terminals named in Tamrisk.ini, the log file created through the
// window's own command, 1 MiB fed into each port at the same time, and every
// byte found in the log once, in order, each record holding one port only.
#include <poll.h>

#include <atomic>
#include <thread>

#include <wx/log.h>

#include "capture/PtyPair.h"
#include "capture/TCommunication.h"
#include "sink/SinkTestSupport.h"

namespace {

constexpr size_t FEED_SIZE = 1024 * 1024;

// What the far end of port `port` sends. HEX can show every byte value; BIN
// leaves out 0x00, which a BIN record shows as nothing.
std::string FeedPattern(int port, bool hex)
{
    std::string bytes(FEED_SIZE, '\0');
    for (size_t i = 0; i < FEED_SIZE; ++i)
    {
        const unsigned value = static_cast<unsigned>(i * (port == 1 ? 13 : 29) + (i >> 9) + port * 7);
        bytes[i] = static_cast<char>(hex ? value & 0xFF : 1 + value % 255);
    }
    return bytes;
}

class CaptureEndToEnd : public SinkFrameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureEndToEnd, EveryByteOfBothPortsLandsOnceInOrder)
{
    const bool hex = GetParam();
    PtyPair com3;
    PtyPair com4;
    ASSERT_TRUE(com3.IsValid() && com4.IsValid());
    MakeFrame("[Connection]\nComm1Port=2\nComm2Port=3\nBaudRate=4\n"
              "[Devices]\nCOM3=" + com3.SlavePath() + "\nCOM4=" + com4.SlavePath() + "\n");
    ASSERT_NE(gComm1, nullptr);
    ASSERT_NE(gComm2, nullptr);
    ASSERT_EQ(gComm1->GetPortName(), "COM3");
    ASSERT_EQ(gComm2->GetPortName(), "COM4");

    const std::string path = m_dir.File(hex ? "capture-hex.log" : "capture-bin.log");
    m_frame->CreateLogFile(path);
    ASSERT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path));
    m_frame->m_hexMode = hex;

    m_frame->OpenPorts();
    ASSERT_TRUE(gComm1->m_opened);
    ASSERT_TRUE(gComm2->m_opened);

    const std::string feed3 = FeedPattern(1, hex);
    const std::string feed4 = FeedPattern(2, hex);
    std::atomic<int> feeding{2};
    std::atomic<bool> sent3{false}, sent4{false};
    std::thread feeder3([&] { sent3 = com3.Send(feed3); --feeding; });
    std::thread feeder4([&] { sent4 = com4.Send(feed4); --feeding; });
    const bool allSaved = WaitFor(
        [&] { return feeding.load() == 0 && m_frame->m_savedBytes.load() >= 2 * FEED_SIZE; },
        std::chrono::seconds(180));
    // A feeder stuck on a full pty must not keep the test from ending: take
    // the rest of its bytes off the device here.
    m_frame->ClosePorts();
    while (feeding.load() != 0)
    {
        pollfd fds[2] = {{com3.SlaveFd(), POLLIN, 0}, {com4.SlaveFd(), POLLIN, 0}};
        if (poll(fds, 2, 10) > 0)
        {
            char sink[4096];
            for (const pollfd& fd : fds)
                if (fd.revents & POLLIN)
                    static_cast<void>(read(fd.fd, sink, sizeof sink));
        }
    }
    feeder3.join();
    feeder4.join();
    ASSERT_TRUE(sent3 && sent4);
    ASSERT_TRUE(allSaved) << "saved " << m_frame->m_savedBytes.load() << " of " << 2 * FEED_SIZE;

    m_frame->Menu(m_frame->GetCloseFileId());
    ASSERT_EQ(gLogFile.load(), nullptr);
    EXPECT_EQ(m_frame->m_savedBytes.load(), 2 * FEED_SIZE);

    std::vector<LogRecord> records;
    std::string error;
    ASSERT_TRUE(ParseLog(ReadWholeFile(path), hex, records, error)) << error;
    std::string received3, received4;
    size_t records3 = 0, records4 = 0;
    for (const LogRecord& record : records)
    {
        ASSERT_TRUE(record.port == "COM3" || record.port == "COM4") << record.port;
        ASSERT_FALSE(record.bytes.empty()) << "a record without bytes";
        std::string& received = record.port == "COM3" ? received3 : received4;
        ++(record.port == "COM3" ? records3 : records4);
        received.append(record.bytes.begin(), record.bytes.end());
    }
    // Compared whole: a byte lost, doubled, reordered or put into the other
    // port's record shows up as a difference.
    ASSERT_EQ(received3.size(), FEED_SIZE);
    ASSERT_EQ(received4.size(), FEED_SIZE);
    EXPECT_TRUE(received3 == feed3) << "COM3's bytes differ from what was fed";
    EXPECT_TRUE(received4 == feed4) << "COM4's bytes differ from what was fed";
    // A chunk is at most 4000 bytes, so 1 MiB needs at least 263 records.
    EXPECT_GE(records3, FEED_SIZE / READ_CHUNK);
    EXPECT_GE(records4, FEED_SIZE / READ_CHUNK);
}

INSTANTIATE_TEST_SUITE_P(Forms, CaptureEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Hex" : "Bin");
                         });

} // namespace
