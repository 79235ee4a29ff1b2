// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main job in one process: a real main window, both ports on
// pseudo-terminals named in Tamrisk.ini, the log file created through the
// window's own command, 1 MiB fed into each port at the same time, and every
// byte found in the log once, in order, each record holding one port only.
#include <wx/log.h>

#include "capture/TCommunication.h"
#include "support/LogReadBack.h"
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

class CaptureEndToEnd : public TMainWindowTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(CaptureEndToEnd, EveryByteOfBothPortsLandsOnceInOrder)
{
    const bool hex = GetParam();
    TPtyPair com3;
    TPtyPair com4;
    ASSERT_TRUE(com3.IsOpen()) << com3.Error();
    ASSERT_TRUE(com4.IsOpen()) << com4.Error();
    ASSERT_TRUE(MakeFrame(SettingsText(2, 3, 4, {{2, com3.SlavePath()}, {3, com4.SlavePath()}})));
    TCaptureSnapshot capture = m_frame->Engine().Snapshot();
    ASSERT_EQ(capture.port[0].name, "COM3");
    ASSERT_EQ(capture.port[1].name, "COM4");

    const std::string path = m_dir.File(hex ? "capture-hex.log" : "capture-bin.log");
    ASSERT_TRUE(m_frame->CreateLogFile(path));
    ASSERT_EQ(m_frame->FileNameText(), wxString::FromUTF8(path));
    m_frame->SelectFormat(hex);

    m_frame->OpenPorts();
    capture = m_frame->Engine().Snapshot();
    ASSERT_TRUE(capture.port[0].opened);
    ASSERT_TRUE(capture.port[1].opened);

    const std::vector<uint8_t> feed3 = FeedPattern(1, hex);
    const std::vector<uint8_t> feed4 = FeedPattern(2, hex);
    std::string error;
    ASSERT_TRUE(FeedBoth(com3, feed3, com4, feed4, std::chrono::seconds(180), error)) << error;

    m_frame->Menu(m_frame->GetCloseFileId());
    ASSERT_TRUE(WaitFor([&] { return !m_frame->Engine().Snapshot().hasLogFile; }));
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 2 * FEED_SIZE);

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

}  // namespace
