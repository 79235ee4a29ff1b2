// SPDX-License-Identifier: GPL-3.0-or-later
// The texts both front ends take or show: the "Put Break after" and "Find"
// byte-pattern syntax, and one port's part of the line errors' text.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/CaptureTexts.h"

namespace {

std::vector<uint8_t> Parse(const wxString& text)
{
    const std::vector<uint8_t> bytes = ParseBreakPatternText(text);
    EXPECT_LE(bytes.size(), BREAK_PATTERN_MAX);
    return bytes;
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
    EXPECT_EQ(Parse(wxString::FromUTF8("\xC5\x81\xE2\x82\xAC"
                                       "a")),
              (std::vector<uint8_t>{0x41, 0xAC, 0x61}));
    EXPECT_EQ(Parse(wxString::FromUTF8("\xC3\xA9$e9")), (std::vector<uint8_t>{0xE9, 0xE9}));
}

// One port's part of the "Line errors:" line.
TEST(LineErrorsText, NamesTheKindsCountedInAFixedOrder)
{
    const struct
    {
        bool counted;
        TLineErrorCounts counts;
        const char* text;
    } cases[] = {
        {false, {}, "COM1 n/a"},
        {false, {3, 0, 1, 0, 0}, "COM1 n/a"},  // no counters: nothing to show
        {true, {}, "COM1 none"},
        {true, {3, 0, 1, 0, 0}, "COM1 3 overrun 1 framing"},
        {true, {0, 2, 0, 0, 0}, "COM1 2 buffer overrun"},
        {true, {0, 0, 0, 4, 1}, "COM1 4 parity 1 break"},
        {true, {1, 2, 3, 4, 5}, "COM1 1 overrun 2 buffer overrun 3 framing 4 parity 5 break"},
        {true, {4000000000u, 0, 0, 0, 0}, "COM1 4000000000 overrun"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineErrorsText("COM1", c.counted, c.counts), c.text);
}

}  // namespace
