// SPDX-License-Identifier: GPL-3.0-or-later
// Undoing n_tty's parity marks on byte sequences: each mark, a mark cut by
// the reads at every point, bytes that came before the marks were on, and
// the room the caller gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/TParityMarkDecoder.h"

namespace {

using TBytes = std::string;

struct MarkCase
{
    const char* name;
    TBytes raw;   // as the driver delivers it, PARMRK on
    TBytes line;  // as the line carried it
    uint32_t bad;
};

void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

const uint8_t* Raw(const TBytes& bytes, size_t from = 0)
{
    return reinterpret_cast<const uint8_t*>(bytes.data()) + from;
}

// Feeds raw in the pieces that end at `cuts`, each with exactly the room its
// bytes and the pending ones need, as the Linux layer's take does; then one
// call with no raw bytes hands out what is pending.
TBytes DecodeInPieces(TParityMarkDecoder& decoder, const TBytes& raw, const std::vector<size_t>& cuts, uint32_t* bad)
{
    TBytes line;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(raw.size());
    for (const size_t to : ends)
    {
        const size_t room = to - from + decoder.Pending();
        std::vector<uint8_t> out(room + 1, 0xEE);  // one more: a write beyond room shows
        size_t taken = 0;
        const size_t written = decoder.Decode(Raw(raw, from), to - from, out.data(), room, &taken);
        EXPECT_EQ(taken, to - from) << "every raw byte fits";
        EXPECT_LE(written, room);
        EXPECT_EQ(out[room], 0xEE) << "written beyond the room";
        EXPECT_LE(decoder.Pending(), 1u);
        line.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        *bad += decoder.TakeBadCount();
        from = to;
    }
    uint8_t last[2] = {};
    size_t taken = 0;
    const size_t written = decoder.Decode(nullptr, 0, last, sizeof last, &taken);
    line.append(last, last + written);
    *bad += decoder.TakeBadCount();
    return line;
}

class ParityMarks : public ::testing::TestWithParam<MarkCase>
{};

TEST_P(ParityMarks, WholeInOneRead)
{
    const MarkCase& c = GetParam();
    TParityMarkDecoder decoder;
    uint32_t bad = 0;
    EXPECT_EQ(DecodeInPieces(decoder, c.raw, {}, &bad), c.line);
    EXPECT_EQ(bad, c.bad);
    EXPECT_EQ(decoder.BadTotal(), c.bad);
    EXPECT_FALSE(decoder.InsideMark());
}

// A read may end anywhere, inside a mark too: the next one finishes it.
TEST_P(ParityMarks, CutAtEveryPointAndEveryPairOfPoints)
{
    const MarkCase& c = GetParam();
    for (size_t first = 0; first <= c.raw.size(); ++first)
    {
        for (size_t second = first; second <= c.raw.size(); ++second)
        {
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            TParityMarkDecoder decoder;
            uint32_t bad = 0;
            EXPECT_EQ(DecodeInPieces(decoder, c.raw, {first, second}, &bad), c.line);
            EXPECT_EQ(bad, c.bad);
        }
    }
}

// The wait for a record's first byte reads one raw byte at a time with room
// for one line byte: a byte left pending comes first at the next call.
TEST_P(ParityMarks, OneByteAtATimeWithRoomForOne)
{
    const MarkCase& c = GetParam();
    TParityMarkDecoder decoder;
    TBytes line;
    size_t next = 0;
    while (next < c.raw.size() || decoder.Pending() > 0)
    {
        uint8_t byte = 0;
        size_t taken = 0;
        size_t written = 0;
        if (decoder.Pending() > 0)
        {
            written = decoder.Decode(nullptr, 0, &byte, 1, &taken);
            EXPECT_EQ(taken, 0u);
        }
        else
        {
            written = decoder.Decode(Raw(c.raw, next), 1, &byte, 1, &taken);
            ASSERT_EQ(taken, 1u);
            ++next;
        }
        if (written == 1)
            line += static_cast<char>(byte);
    }
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(decoder.TakeBadCount(), c.bad);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ParityMarks,
                         ::testing::Values(MarkCase{"Nothing", "", "", 0}, MarkCase{"PlainBytes", "abc", "abc", 0},
                                           MarkCase{"DoubledFF",
                                                    TBytes("a\xff\xff"
                                                           "b",
                                                           4),
                                                    "a\xff"
                                                    "b",
                                                    0},
                                           MarkCase{"FFsInARow", TBytes("\xff\xff\xff\xff", 4), TBytes("\xff\xff", 2),
                                                    0},
                                           MarkCase{"BadByte",
                                                    TBytes("\xff\x00"
                                                           "c",
                                                           3),
                                                    "c", 1},
                                           MarkCase{"BadFF", TBytes("\xff\x00\xff", 3), TBytes("\xff", 1), 1},
                                           MarkCase{"BreakAsBad00", TBytes("\xff\x00\x00", 3), TBytes("\x00", 1), 1},
                                           MarkCase{"Plain00",
                                                    TBytes("a\x00"
                                                           "b",
                                                           3),
                                                    TBytes("a\x00"
                                                           "b",
                                                           3),
                                                    0},
                                           MarkCase{"BadBytesInARow",
                                                    TBytes("\xff\x00"
                                                           "a\xff\x00"
                                                           "b",
                                                           6),
                                                    "ab", 2},
                                           MarkCase{"Mixed",
                                                    TBytes("A\xff\xff"
                                                           "B\xff\x00"
                                                           "CD\xff\x00\x00\xff\xff"
                                                           "E",
                                                           14),
                                                    TBytes("A\xff"
                                                           "BCD\x00\xff"
                                                           "E",
                                                           8),
                                                    2},
                                           // Bytes queued before the marks were switched on: an FF that starts
                                           // no mark passes as it is, and so does the byte after it.
                                           MarkCase{"FFWithoutMark",
                                                    TBytes("\xff"
                                                           "A",
                                                           2),
                                                    TBytes("\xff"
                                                           "A",
                                                           2),
                                                    0},
                                           MarkCase{"FFWithoutMarkThenMark",
                                                    TBytes("\xff"
                                                           "A\xff\x00"
                                                           "B\xff\xff",
                                                           7),
                                                    TBytes("\xff"
                                                           "AB\xff",
                                                           4),
                                                    1},
                                           MarkCase{"FFWithoutMarkTwice",
                                                    TBytes("\xff"
                                                           "A\xff"
                                                           "B",
                                                           4),
                                                    TBytes("\xff"
                                                           "A\xff"
                                                           "B",
                                                           4),
                                                    0}),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// The start of a mark at the end of what came stays inside the decoder: it is
// neither handed out as a byte nor lost.
TEST(ParityMarksHeld, AnUnfinishedMarkWaitsForItsEnd)
{
    for (const TBytes& start : {TBytes("\xff", 1), TBytes("\xff\x00", 2)})
    {
        TParityMarkDecoder decoder;
        uint8_t out[4] = {};
        size_t taken = 0;
        EXPECT_EQ(decoder.Decode(Raw(start), start.size(), out, sizeof out, &taken), 0u);
        EXPECT_EQ(taken, start.size());
        EXPECT_TRUE(decoder.InsideMark());
        EXPECT_EQ(decoder.Pending(), 0u);
        // Nothing more has come: still nothing to hand out.
        EXPECT_EQ(decoder.Decode(nullptr, 0, out, sizeof out, &taken), 0u);

        const TBytes end = start.size() == 1 ? TBytes("\xff", 1) : TBytes("Z");
        ASSERT_EQ(decoder.Decode(Raw(end), end.size(), out, sizeof out, &taken), 1u);
        EXPECT_EQ(out[0], start.size() == 1 ? 0xFF : 'Z');
        EXPECT_EQ(decoder.TakeBadCount(), start.size() == 1 ? 0u : 1u);
        EXPECT_FALSE(decoder.InsideMark());
    }
}

// Given more raw bytes than room, the decoder takes only what it can hold;
// what the caller hands in again comes out whole and in order.
TEST(ParityMarksHeld, TakesNoMoreThanItCanHold)
{
    {
        // Room for one: A goes out, B and C wait, and the FF, which may
        // complete two bytes with the X after it, is left to the caller.
        TParityMarkDecoder decoder;
        const TBytes raw("ABC\xff"
                         "X",
                         5);
        uint8_t out[1] = {};
        size_t taken = 0;
        ASSERT_EQ(decoder.Decode(Raw(raw), raw.size(), out, sizeof out, &taken), 1u);
        EXPECT_EQ(out[0], 'A');
        EXPECT_EQ(taken, 3u);
        EXPECT_EQ(decoder.Pending(), 2u);
    }

    const TBytes raw("\xff"
                     "A\xff"
                     "B\xff\x00"
                     "Cxyz",
                     10);
    const TBytes line("\xff"
                      "A\xff"
                      "BCxyz",
                      8);
    TParityMarkDecoder decoder;
    TBytes got;
    size_t from = 0;
    int calls = 0;
    while ((from < raw.size() || decoder.Pending() > 0) && ++calls < 100)
    {
        uint8_t out[2] = {};
        size_t taken = 0;
        const size_t written = decoder.Decode(Raw(raw, from), raw.size() - from, out, sizeof out, &taken);
        EXPECT_LE(decoder.Pending(), 3u);
        got.append(out, out + written);
        from += taken;
    }
    EXPECT_EQ(got, line);
    EXPECT_EQ(decoder.BadTotal(), 1u);
}

// The bytes that waited in the kernel from before the marks were switched on
// pass as they are, however the reads cut them; the marks after them are
// undone.
TEST(ParityMarksHeld, BytesFromBeforeTheMarksPassAsTheyCame)
{
    const TBytes before("\xff\xff\x00"
                        "A\xff",
                        5);
    const TBytes after("\xff\xff"
                       "B\xff\x00"
                       "C",
                       6);
    const TBytes raw = before + after;
    const TBytes line = before + TBytes("\xff"
                                        "BC",
                                        3);
    for (size_t first = 0; first <= raw.size(); ++first)
    {
        for (size_t second = first; second <= raw.size(); ++second)
        {
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            TParityMarkDecoder decoder;
            decoder.PassUnmarked(before.size());
            uint32_t bad = 0;
            EXPECT_EQ(DecodeInPieces(decoder, raw, {first, second}, &bad), line);
            EXPECT_EQ(bad, 1u);
        }
    }
}

TEST(ParityMarksHeld, ResetForgetsAHalfMarkAndTheCounts)
{
    TParityMarkDecoder decoder;
    const TBytes raw("\xff\x00"
                     "a\xff",
                     4);
    uint8_t out[4] = {};
    size_t taken = 0;
    ASSERT_EQ(decoder.Decode(Raw(raw), raw.size(), out, sizeof out, &taken), 1u);
    ASSERT_TRUE(decoder.InsideMark());
    EXPECT_EQ(decoder.BadTotal(), 1u);

    decoder.Reset();
    EXPECT_FALSE(decoder.InsideMark());
    EXPECT_EQ(decoder.BadTotal(), 0u);
    EXPECT_EQ(decoder.TakeBadCount(), 0u);
    const TBytes next("b");
    ASSERT_EQ(decoder.Decode(Raw(next), 1, out, sizeof out, &taken), 1u);
    EXPECT_EQ(out[0], 'b') << "the FF before the reset started no mark after it";
}

}  // namespace
