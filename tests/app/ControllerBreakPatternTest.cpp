// The "Put Break after" syntax: the parser on its own, then through the real
// text control of a main window, and the other capture options' controls.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MainWindowTest.h"

namespace {

std::vector<uint8_t> Parse(const wxString& text)
{
    uint8_t out[BREAK_PATTERN_MAX];
    std::fill(std::begin(out), std::end(out), 0xEE);
    const int32_t n = ParseBreakPatternText(text, out);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, static_cast<int32_t>(BREAK_PATTERN_MAX));
    return std::vector<uint8_t>(out, out + std::max<int32_t>(0, std::min<int32_t>(n, BREAK_PATTERN_MAX)));
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct PatternCase
{
    const char* text;
    std::vector<uint8_t> bytes;
};

TEST(BreakPatternParser, ExamplesOfTheSyntax)
{
    const std::string letters25 = "abcdefghijklmnopqrstuvwxy";
    const std::string letters18 = "abcdefghijklmnopqr";
    const std::vector<PatternCase> cases = {
        {"abcdef$FF$ab$bc", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0xFF, 0xAB, 0xBC}},
        {"$0d$0A", {0x0D, 0x0A}},
        {"$$", {0x24}},
        {"$4x", {0x04}},
        {"$x", {0x00}},
        {"$G1", {0x00, 0x31}},
        {"$4$41", {0x24, 0x34, 0x31}},
        {"ab$4", {0x61, 0x62, 0x04}},
        {"ab$", {0x61, 0x62}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(wxString::FromUTF8(c.text)), c.bytes) << "text: \"" << c.text << "\"";

    // Only the first 20 characters count, also when that cuts an escape.
    EXPECT_EQ(Parse(letters25), Bytes(letters25.substr(0, 20)));
    EXPECT_EQ(Parse(letters18 + "$41"), Bytes(letters18));
    EXPECT_EQ(Parse(letters18 + "$4"), Bytes(letters18 + "\x04"));
}

TEST(BreakPatternParser, WideCharactersKeepTheirLowByte)
{
    // U+0141 and U+20AC: the parser works on characters, not on UTF-8 bytes.
    EXPECT_EQ(Parse(wxString::FromUTF8("\xC5\x81\xE2\x82\xAC" "a")), (std::vector<uint8_t>{0x41, 0xAC, 0x61}));
    EXPECT_EQ(Parse(wxString::FromUTF8("\xC3\xA9$e9")), (std::vector<uint8_t>{0xE9, 0xE9}));
}

class BreakControls : public TMainWindowTest
{
protected:
    std::vector<uint8_t> CurrentPattern()
    {
        std::lock_guard<std::mutex> lock(m_frame->m_breakPatternLock);
        return std::vector<uint8_t>(m_frame->m_breakPattern, m_frame->m_breakPattern + m_frame->m_breakPatternLen);
    }
};

TEST_F(BreakControls, EveryEditOfTheTextReplacesThePattern)
{
    MakeFrame();
    EXPECT_TRUE(CurrentPattern().empty());

    m_frame->BreakTextCtrl()->SetValue("$0d$0A");
    EXPECT_EQ(CurrentPattern(), (std::vector<uint8_t>{0x0D, 0x0A}));

    // Typing goes through the same handler, one character at a time.
    m_frame->BreakTextCtrl()->SetValue("abcdef");
    m_frame->BreakTextCtrl()->AppendText("$F");
    EXPECT_EQ(CurrentPattern(), Bytes("abcdef\x0F"));
    m_frame->BreakTextCtrl()->AppendText("F");
    EXPECT_EQ(CurrentPattern(), Bytes("abcdef\xFF"));

    m_frame->BreakTextCtrl()->Clear();
    EXPECT_TRUE(CurrentPattern().empty());
    // Editing the pattern leaves the break switch alone.
    EXPECT_FALSE(m_frame->m_breakEnabled.load());
}

TEST_F(BreakControls, CheckBoxAndFormatChoiceSetTheCaptureOptions)
{
    MakeFrame();
    EXPECT_FALSE(m_frame->m_breakEnabled.load());
    EXPECT_TRUE(m_frame->m_hexMode.load());

    auto click = [](wxWindow* control, wxEventType type, int selection) {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        event.SetInt(selection);
        control->GetEventHandler()->ProcessEvent(event);
    };

    m_frame->BreakCheck()->SetValue(true);
    click(m_frame->BreakCheck(), wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(m_frame->m_breakEnabled.load());
    m_frame->BreakCheck()->SetValue(false);
    click(m_frame->BreakCheck(), wxEVT_CHECKBOX, 0);
    EXPECT_FALSE(m_frame->m_breakEnabled.load());

    m_frame->FormatRadio()->SetSelection(1);
    click(m_frame->FormatRadio(), wxEVT_RADIOBOX, 1);
    EXPECT_FALSE(m_frame->m_hexMode.load());
    m_frame->FormatRadio()->SetSelection(0);
    click(m_frame->FormatRadio(), wxEVT_RADIOBOX, 0);
    EXPECT_TRUE(m_frame->m_hexMode.load());
}

} // namespace
