// The program's main job in one process: a real main window, both ports on
// pseudo-terminals named in Tamrisk.ini, the log file created through the
// window's own command, 1 MiB fed into each port at the same time, and every
// byte found in the log once, in order, each record holding one port only.
#include <poll.h>

#include <atomic>
#include <thread>

#include <wx/log.h>

#include "capture/TCommunication.h"
#include "support/LogReader.h"
#include "support/MainWindowTest.h"
#include "support/PtyPair.h"

namespace {

constexpr size_t FEED_SIZE = 1024 * 1024;

// What the far end of port `port` sends. HEX can show every byte value; BIN
// leaves out 0x00, which a BIN record shows as nothing.
std::vector<uint8_t> FeedPattern(int port, bool hex)
{
    std::vector<uint8_t> bytes(FEED_SIZE);
    for (size_t i = 0; i < FEED_SIZE; ++i)
    {
        const unsigned value = static_cast<unsigned>(i * (port == 1 ? 13 : 29) + (i >> 9) + port * 7);
        bytes[i] = static_cast<uint8_t>(hex ? value & 0xFF : 1 + value % 255);
    }
    return bytes;
}

class CaptureEndToEnd : public TMainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureEndToEnd, EveryByteOfBothPortsLandsOnceInOrder)
{
    const bool hex = GetParam();
    TPtyPair com3;
    TPtyPair com4;
    ASSERT_TRUE(com3.IsOpen()) << com3.Error();
    ASSERT_TRUE(com4.IsOpen()) << com4.Error();
    ASSERT_TRUE(MakeFrame(SettingsText(2, 3, 4, {{2, com3.SlavePath()}, {3, com4.SlavePath()}})));
    ASSERT_EQ(gComm1->GetPortName(), "COM3");
    ASSERT_EQ(gComm2->GetPortName(), "COM4");

    const std::string path = m_dir.File(hex ? "capture-hex.log" : "capture-bin.log");
    ASSERT_TRUE(m_frame->CreateLogFile(path));
    ASSERT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path));
    m_frame->m_hexMode = hex;

    m_frame->OpenPorts();
    ASSERT_TRUE(gComm1->m_opened);
    ASSERT_TRUE(gComm2->m_opened);

    const std::vector<uint8_t> feed3 = FeedPattern(1, hex);
    const std::vector<uint8_t> feed4 = FeedPattern(2, hex);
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
        pollfd fds[2] = {{com3.Slave(), POLLIN, 0}, {com4.Slave(), POLLIN, 0}};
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

    // Compared whole: a byte lost, doubled, reordered or put into the other
    // port's record shows up as a fault, and no record is empty.
    const TVerifyResult log = VerifyLogFile(path, hex, {{"COM3", &feed3}, {"COM4", &feed4}});
    ASSERT_TRUE(log.ok) << log.error;
    // A chunk is at most 4000 bytes, so 1 MiB needs at least 263 records.
    EXPECT_GE(log.ports[0].records, FEED_SIZE / READ_CHUNK);
    EXPECT_GE(log.ports[1].records, FEED_SIZE / READ_CHUNK);
}

INSTANTIATE_TEST_SUITE_P(Forms, CaptureEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Hex" : "Bin");
                         });

} // namespace
