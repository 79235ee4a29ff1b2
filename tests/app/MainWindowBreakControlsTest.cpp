// SPDX-License-Identifier: GPL-3.0-or-later
// The "Put Break after" controls: the real text control, check box and format
// choice of a main window, seen in the records of a real capture.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"

namespace {

// A window capturing COM1 and COM2 on pseudo-terminals into a log file.
class BreakControls : public TMainWindowPtyTest
{
protected:
    void SetUp() override
    {
        TMainWindowPtyTest::SetUp();
        ASSERT_TRUE(MakeFrameOnPtys());
        m_log = m_dir.File("break.log");
        ASSERT_TRUE(m_frame->CreateLogFile(m_log));
    }

    // Sends `bytes` into port 1 and returns the text that their records hold,
    // line feeds after the break pattern included.
    std::string Logged(const std::string& bytes)
    {
        const size_t before = ReadWholeFile(m_log).size();
        if (!Capture(bytes))
            return "not captured: " + bytes;
        // The new records as written, each without its head.
        const std::string masked = MaskTimes(ReadWholeFile(m_log).substr(before)).text;
        static const std::string HEAD = "\nCOM1 T: ";
        std::string text;
        for (size_t at = masked.find(HEAD); at != std::string::npos;)
        {
            const size_t next = masked.find(HEAD, at + HEAD.size());
            text += masked.substr(at + HEAD.size(), next == std::string::npos ? next : next - at - HEAD.size());
            at = next;
        }
        return text;
    }

    std::string m_log;
};

TEST_F(BreakControls, EveryEditOfTheTextReplacesThePattern)
{
    m_frame->SetBreakEnabled(true);

    m_frame->BreakTextCtrl()->SetValue("$0d$0A");
    EXPECT_EQ(Logged("a\r\nb"), "61 0D 0A \n62 ");

    // Typing goes through the same handler, one character at a time.
    m_frame->BreakTextCtrl()->SetValue("abcdef");
    m_frame->BreakTextCtrl()->AppendText("$F");
    EXPECT_EQ(Logged("abcdef\x0F!"), "61 62 63 64 65 66 0F \n21 ");
    m_frame->BreakTextCtrl()->AppendText("F");
    EXPECT_EQ(Logged("abcdef\x0F!abcdef\xFF!"), "61 62 63 64 65 66 0F 21 61 62 63 64 65 66 FF \n21 ");

    // An empty pattern is complete after every byte.
    m_frame->BreakTextCtrl()->Clear();
    EXPECT_EQ(Logged("ab"), "61 \n62 \n");
}

TEST_F(BreakControls, CheckBoxAndFormatChoiceSetTheCaptureOptions)
{
    EXPECT_TRUE(m_frame->Engine().HexMode());

    // Editing the pattern leaves the break switch alone.
    m_frame->SetBreakPattern("!");
    EXPECT_EQ(Logged("a!b"), "61 21 62 ");
    m_frame->SetBreakEnabled(true);
    EXPECT_EQ(Logged("a!b"), "61 21 \n62 ");
    m_frame->SetBreakEnabled(false);
    EXPECT_EQ(Logged("a!b"), "61 21 62 ");

    m_frame->SelectFormat(false);
    EXPECT_FALSE(m_frame->Engine().HexMode());
    EXPECT_EQ(Logged("a!b"), "a!b");
    m_frame->SelectFormat(true);
    EXPECT_TRUE(m_frame->Engine().HexMode());
    EXPECT_EQ(Logged("a!b"), "61 21 62 ");
}

}  // namespace
