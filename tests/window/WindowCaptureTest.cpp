// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window itself does while it captures, on real
// pseudo-terminals through its engine: it shows a failed log write in its
// status bar for as long as the data is held back, and its controls may
// change the capture's options while both ports stream, without a record
// mixing ports or a byte going missing; with port 2 none it captures one
// adapter. How the records look, the holds and their order belong to the
// engine's own tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/PortRows.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"

namespace {

using namespace std::chrono_literals;

const wxString PROMPT = "Choose Com Ports and create Log file";
const wxString WRITE_FAILED = "Error on writing log file: data is held back";

using WindowCapture = TMainWindowPtyTest;

// The window's own timer shows the failure and its end; nothing ticks by hand.
TEST_F(WindowCapture, AFailedLogWriteIsShownUntilWritingWorksAgain)
{
    ASSERT_TRUE(MakeFrameOnPtys());
    m_frame->SelectFormat(false);
    const std::string path = m_dir.File("full.log");
    ASSERT_TRUE(m_frame->CreateLogFile(path));
    ASSERT_TRUE(Capture("first"));
    const std::string first = ReadWholeFile(path);
    ASSERT_EQ(NamedRecords(path, TLogForm::Bin), std::vector<std::string>{"COM1:first"});
    ASSERT_EQ(m_frame->Status(0), PROMPT);

    const std::string chunk(40, 'w');
    {
        FileSizeLimit limit;
        // Room for part of the next record only.
        ASSERT_TRUE(limit.Set(first.size() + 10));
        ASSERT_TRUE(m_pty1.Send(chunk));
        EXPECT_TRUE(WaitFor([&] { return m_frame->Status(0) == WRITE_FAILED; })) << m_frame->Status(0);
        // Held back whole: the file has no part of its record, and the count
        // has none of its bytes.
        EXPECT_EQ(ReadWholeFile(path), first);
        EXPECT_TRUE(WaitFor([&] { return m_frame->SavedCountText() == "5"; })) << m_frame->SavedCountText();
        // The text stays while the writes keep failing.
        EXPECT_FALSE(WaitFor([&] { return m_frame->Status(0) != WRITE_FAILED; }, 300ms)) << m_frame->Status(0);
    }

    // Writing works again: the held chunk lands once and the prompt returns.
    EXPECT_TRUE(WaitFor([&] { return m_frame->Status(0) == PROMPT; })) << m_frame->Status(0);
    EXPECT_TRUE(WaitFor([&] {
        return NamedRecords(path, TLogForm::Bin) == std::vector<std::string>{"COM1:first", "COM1:" + chunk};
    })) << ::testing::PrintToString(NamedRecords(path, TLogForm::Bin));
    EXPECT_TRUE(WaitFor([&] { return m_frame->SavedCountText() == "45"; })) << m_frame->SavedCountText();

    // Without a failure the field is the user's: a menu help text stays
    // through the refreshes that follow.
    m_frame->SetStatusText("Open both ports", 0);
    ASSERT_TRUE(Capture("more"));
    EXPECT_TRUE(WaitFor([&] { return m_frame->SavedCountText() == "49"; })) << m_frame->SavedCountText();
    EXPECT_EQ(m_frame->Status(0), "Open both ports");
}

// The bytes port `port` sends: printable, so BIN records hold no line feed.
std::vector<uint8_t> PortStream(int port, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0x20 + (i * (port == 1 ? 7 : 11) + port) % 0x5F);
    return bytes;
}

class WindowCaptureForms : public TMainWindowPtyTest, public ::testing::WithParamInterface<bool>
{};

// Both ports stream, in pieces of changing size, while the GUI thread keeps
// changing the break options through the window's controls (to patterns that
// never match) and switches the simulated trigger on and off as the settings
// dialog does. Every record holds one port's bytes; every byte arrives once,
// in order.
TEST_P(WindowCaptureForms, RecordsNeverMixAndNothingIsLostWhileTheOptionsChange)
{
    const bool hex = GetParam();
    ASSERT_TRUE(MakeFrameOnPtys());
    m_frame->SelectFormat(hex);
    const std::string path = m_dir.File("two.log");
    ASSERT_TRUE(m_frame->CreateLogFile(path));
    m_frame->SetBreakPattern("$FF$FE");

    constexpr size_t STREAM = 60000;
    const std::vector<uint8_t> fed1 = PortStream(1, STREAM);
    const std::vector<uint8_t> fed2 = PortStream(2, STREAM);
    std::atomic<int> feeding{2};
    std::atomic<bool> sent1{true}, sent2{true};
    auto feed = [&feeding](const TPtyPair& pty, const std::vector<uint8_t>& stream, std::atomic<bool>& sent) {
        size_t size = 1;
        for (size_t pos = 0; pos < stream.size() && sent; pos += size, size = size % 997 + 1)
            sent = pty.Send(stream.data() + pos, std::min(size, stream.size() - pos));
        --feeding;
    };
    std::thread com1(feed, std::cref(m_pty1), std::cref(fed1), std::ref(sent1));
    std::thread com2(feed, std::cref(m_pty2), std::cref(fed2), std::ref(sent2));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (unsigned i = 0; feeding.load() > 0 || m_frame->Engine().SavedBytes() < 2 * STREAM; ++i)
    {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        m_frame->SetBreakEnabled(i % 2 == 0);
        m_frame->SetBreakPattern(i % 3 == 0 ? "$FF" : "$FE$FD$FC");
        m_frame->Engine().SetTrigger(i % 5 == 0, 10, 3);
        PumpEvents();
        std::this_thread::sleep_for(1ms);
    }
    m_frame->Engine().SetTrigger(false, 10, 3);
    com1.join();
    com2.join();
    ASSERT_TRUE(sent1 && sent2);
    ASSERT_TRUE(WaitFor([&] { return m_frame->Engine().SavedBytes() >= 2 * STREAM; }))
        << m_frame->Engine().SavedBytes() << " of " << 2 * STREAM;
    m_frame->Menu(m_frame->GetCloseFileId());

    const TVerifyResult log = VerifyLogFile(path, hex, {{"COM1", &fed1}, {"COM2", &fed2}});
    EXPECT_TRUE(log.ok) << log.error;
    EXPECT_EQ(m_frame->Engine().SavedBytes(), 2 * STREAM);
}

INSTANTIATE_TEST_SUITE_P(Forms, WindowCaptureForms, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Hex" : "Bin");
                         });

}  // namespace

namespace {

// One adapter: with port 2 none in the settings, the window captures port 1
// alone into the log, shows port 2 as none, counts port 1's bytes and leaves
// the device of port 2's row alone. Choosing a row for port 2 again (the
// settings dialog's way) makes it a port of the capture once more.
TEST_F(WindowCapture, Port2NoneCapturesOneAdapter)
{
    ASSERT_TRUE(MakeFrame("[Connection]\nComm1Port=0\nComm2Port=1\nBaudRate=9\nComm2None=1\n[Devices]\nCOM1=" +
                          m_pty1.SlavePath() + "\nCOM2=" + m_pty2.SlavePath() + "\n"));
    m_frame->SelectFormat(false);
    const std::string path = m_dir.File("one.log");
    ASSERT_TRUE(m_frame->CreateLogFile(path));
    m_frame->OpenPorts();
    EXPECT_EQ(m_frame->Status(0), PROMPT) << "nothing refused";
    ASSERT_TRUE(m_frame->Engine().Snapshot().port[0].opened);
    EXPECT_FALSE(m_frame->Engine().Snapshot().port[1].opened);
    EXPECT_TRUE(DeviceIsFree(m_pty2.SlavePath()));

    ASSERT_TRUE(Capture("alone"));
    ASSERT_TRUE(m_pty2.Send("unheard"));
    ASSERT_TRUE(Capture("again"));
    EXPECT_EQ(NamedRecords(path, TLogForm::Bin), (std::vector<std::string>{"COM1:alone", "COM1:again"}));
    EXPECT_TRUE(WaitFor([&] { return m_frame->SavedCountText() == "10"; })) << m_frame->SavedCountText();
    EXPECT_TRUE(WaitFor([&] { return m_frame->Status(1) == "1. Com port COM1 opened. 2. Com port none"; }))
        << m_frame->Status(1);
    EXPECT_EQ(m_frame->Port2NameText(), "none");
    EXPECT_EQ(m_frame->ErrorsText(), "COM1 n/a");

    // Port 2 on its row again: opened by the next "Open ports", and captured.
    // What it was sent while none is dropped at the open.
    m_frame->ClosePorts();
    m_frame->Engine().SetFlushWaiting(true);
    SetPortRow(m_frame->Engine(), 1, 1);
    m_frame->OpenPorts();
    ASSERT_TRUE(m_frame->Engine().Snapshot().port[1].opened);
    ASSERT_TRUE(m_pty2.Send("heard"));
    EXPECT_TRUE(WaitFor([&] { return m_frame->Engine().SavedBytes() == 15; })) << m_frame->Engine().SavedBytes();
    EXPECT_EQ(NamedRecords(path, TLogForm::Bin).back(), "COM2:heard");
    EXPECT_TRUE(WaitFor([&] { return m_frame->Status(1) == "1. Com port COM1 opened. 2. Com port COM2 opened"; }))
        << m_frame->Status(1);
    EXPECT_EQ(m_frame->Port2NameText(), "COM2");
}

}  // namespace
