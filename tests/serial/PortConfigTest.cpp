// SPDX-License-Identifier: GPL-3.0-or-later
// The character frame: its bits on the line and its short form, both ways.
#include <gtest/gtest.h>

#include "serial/TPortConfig.h"

namespace {

// Checks that a frame's short text, its fields and its length on the line agree. The parameterized
// test parses each row's text, compares the fields, then counts the bits and writes the text back
// from the same parsed frame. Separate tests cover lower case, refused texts, single bad fields
// and the limits of the baud rate.
struct FrameCase
{
    const char* text;
    uint8_t dataBits;
    uint8_t parity;
    uint8_t stopBits;
    uint32_t halfBits;
};

class FrameForms : public ::testing::TestWithParam<FrameCase>
{};

TEST_P(FrameForms, ReadWriteAndCountBits)
{
    const FrameCase& c = GetParam();
    const std::optional<TLineFrame> frame = ParseFrame(c.text);
    // Stops the test here when parsing fails, because the lines below dereference the optional.
    ASSERT_TRUE(frame.has_value()) << c.text;
    EXPECT_EQ(frame->dataBits, c.dataBits);
    EXPECT_EQ(frame->parity, c.parity);
    EXPECT_EQ(frame->stopBits, c.stopBits);
    EXPECT_TRUE(IsValidFrame(*frame));
    EXPECT_EQ(FrameHalfBits(*frame), c.halfBits);
    // The round trip is exact only because the rows use upper case, which is what FrameText
    // writes.
    EXPECT_EQ(FrameText(*frame), c.text);
}

// Lengths count the start bit and are in half bits, so that one and a half stop bits stay whole:
// 5M1.5 is 1 + 5 + 1 + 1.5 = 8.5 bits, hence 17.
INSTANTIATE_TEST_SUITE_P(Frames, FrameForms,
                         ::testing::Values(FrameCase{"8N1", 8, LINE_PARITY_NONE, STOP_BITS_ONE, 20},
                                           FrameCase{"8E1", 8, LINE_PARITY_EVEN, STOP_BITS_ONE, 22},
                                           FrameCase{"7E1", 7, LINE_PARITY_EVEN, STOP_BITS_ONE, 20},
                                           FrameCase{"8N2", 8, LINE_PARITY_NONE, STOP_BITS_TWO, 22},
                                           FrameCase{"7O2", 7, LINE_PARITY_ODD, STOP_BITS_TWO, 22},
                                           FrameCase{"5M1.5", 5, LINE_PARITY_MARK, STOP_BITS_ONE_AND_HALF, 17},
                                           FrameCase{"6S1", 6, LINE_PARITY_SPACE, STOP_BITS_ONE, 18}));

TEST(FrameForms, LowerCaseReads)
{
    const std::optional<TLineFrame> frame = ParseFrame("8e1");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(FrameText(*frame), "8E1");
}

TEST(FrameForms, RefusesWhatNoDriverTakes)
{
    // The whole text must match: a blank at either end, a missing stop field or a longer spelling
    // such as 8N1.0 is refused.
    for (const char* text :
         {"", "8", "8N", "9N1", "4N1", "8X1", "8N3", "8N0", "8N1.", "8N1.0", "8N15", "8N1 ", " 8N1", "8NN", "88N1"})
        EXPECT_FALSE(ParseFrame(text).has_value()) << '"' << text << '"';
}

TEST(FrameForms, DefaultIs8N1)
{
    EXPECT_EQ(FrameText(TLineFrame()), "8N1");
    // Each of these frames breaks one field and keeps the other two valid, so no check can hide
    // behind another.
    EXPECT_FALSE(IsValidFrame(TLineFrame{9, LINE_PARITY_NONE, STOP_BITS_ONE}));
    EXPECT_FALSE(IsValidFrame(TLineFrame{8, 5, STOP_BITS_ONE}));
    EXPECT_FALSE(IsValidFrame(TLineFrame{8, LINE_PARITY_NONE, 3}));
}

TEST(BaudRates, RangeFrom50To4M)
{
    EXPECT_FALSE(IsValidBaudRate(0));
    EXPECT_FALSE(IsValidBaudRate(49));
    EXPECT_TRUE(IsValidBaudRate(50));
    EXPECT_TRUE(IsValidBaudRate(31250));
    EXPECT_TRUE(IsValidBaudRate(4000000));
    EXPECT_FALSE(IsValidBaudRate(4000001));
}

}  // namespace
