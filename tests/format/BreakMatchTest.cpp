// SPDX-License-Identifier: GPL-3.0-or-later
// "Put Break after" finds every occurrence of the pattern, overlapping ones
// too, within each port's bytes: the matcher against the plain search of
// support/ReferenceBreaks.h over every short text, then the real log writer
// writing chunks of two ports into a log file, with pattern edits between
// them, against the plain search's records.
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/TLogWriter.h"
#include "format/TBreakMatcher.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/ReferenceBreaks.h"
#include "support/TempDir.h"
#include "support/WriterRun.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The positions after which the matcher completes the pattern, fed `text`
// from state 0.
std::vector<size_t> MatcherEnds(const TBreakMatcher& matcher, const std::vector<uint8_t>& text)
{
    std::vector<size_t> ends;
    int32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        bool complete = false;
        state = matcher.Step(state, text[i], complete);
        if (complete)
            ends.push_back(i);
        if (state < 0 || state >= std::max<int32_t>(matcher.Length(), 1))
            ADD_FAILURE() << "state " << state << " outside the pattern";
    }
    return ends;
}

std::vector<size_t> ReferenceEnds(const std::vector<uint8_t>& pattern, const std::vector<uint8_t>& text)
{
    TReferenceBreaks reference(pattern);
    std::vector<size_t> ends;
    for (size_t i = 0; i < text.size(); ++i)
        if (reference.Take("COM1", text[i]))
            ends.push_back(i);
    return ends;
}

// The bytes of `n` (in binary, `length` digits) over the alphabet {a, b}: all
// such texts together hold every way short patterns can overlap.
std::vector<uint8_t> AbText(unsigned n, unsigned length)
{
    std::vector<uint8_t> text(length);
    for (unsigned i = 0; i < length; ++i)
        text[i] = (n >> i & 1) ? 'b' : 'a';
    return text;
}

TEST(BreakMatcher, AgreesWithThePlainSearchOnEveryShortText)
{
    constexpr unsigned TEXT_LENGTH = 12;
    for (unsigned patternLength = 1; patternLength <= 6; ++patternLength)
        for (unsigned p = 0; p < (1u << patternLength); ++p)
        {
            const std::vector<uint8_t> pattern = AbText(p, patternLength);
            const TBreakMatcher matcher(pattern);
            ASSERT_EQ(matcher.Length(), static_cast<int32_t>(patternLength));
            for (unsigned t = 0; t < (1u << TEXT_LENGTH); ++t)
            {
                const std::vector<uint8_t> text = AbText(t, TEXT_LENGTH);
                ASSERT_EQ(MatcherEnds(matcher, text), ReferenceEnds(pattern, text))
                    << "pattern " << std::string(pattern.begin(), pattern.end()) << " in "
                    << std::string(text.begin(), text.end());
            }
        }
}

TEST(BreakMatcher, LongAndEdgePatterns)
{
    struct Case
    {
        std::string pattern;
        std::string text;
    };
    const std::string twenty = "abcabcabcabcabcabcab";  // periodic: its longest border is 17 bytes
    const Case cases[] = {
        {"\r\n", "A\r\r\nB\r\n\n"},
        {"AAB", "AAAB"},
        {"ABAB", "ABABAB"},
        {"AA", "AAAA"},
        {"X", "XXaX"},
        {std::string(1, '\0'), std::string("\0a\0\0", 4)},
        {twenty, std::string("abcabcabcabcabcabcabcabcabcabcab")},
        {std::string(19, 'z') + "y", std::string(40, 'z') + "y" + std::string(19, 'z') + "yzy"},
        {"\xFF\xFE\xFF", "\xFF\xFE\xFF\xFE\xFF\xFF\xFE\xFF"},
    };
    for (const Case& c : cases)
    {
        const TBreakMatcher matcher(Bytes(c.pattern));
        EXPECT_EQ(MatcherEnds(matcher, Bytes(c.text)), ReferenceEnds(Bytes(c.pattern), Bytes(c.text)))
            << "pattern of " << c.pattern.size() << " bytes";
    }
    // The window takes 20 characters at most: the 21st byte is not the pattern's.
    const TBreakMatcher cut(Bytes(twenty + "x"));
    EXPECT_EQ(cut.Length(), 20);
    EXPECT_TRUE(cut.Matches(Bytes(twenty).data(), 20));
    EXPECT_EQ(MatcherEnds(cut, Bytes(twenty)), std::vector<size_t>{19});
}

TEST(BreakMatcher, EmptyPatternCompletesAfterEveryByte)
{
    const TBreakMatcher empty;
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(MatcherEnds(empty, Bytes("ab\n")), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(empty.ValidState(3), 0);
}

// --- the log writer ------------------------------------------------------------

// One step of a capture: a chunk of a port, or an edit of the pattern made
// once everything before it is written.
struct Step
{
    int port;  // 0: COM1, 1: COM2, -1: an edit to `text`
    std::string text;
};

Step Com1(const std::string& bytes)
{
    return {0, bytes};
}
Step Com2(const std::string& bytes)
{
    return {1, bytes};
}
Step Edit(const std::string& pattern)
{
    return {-1, pattern};
}

struct WriterCase
{
    const char* name;
    std::string pattern;
    std::vector<Step> steps;
};

void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << c.name;
}

// Waits until all that `writer` was fed is written, then sets the pattern,
// so that it takes effect exactly between the chunks.
bool EditAfterWritten(TWriterRun& writer, const std::vector<uint8_t>& pattern)
{
    if (!writer.WaitWritten())
        return false;
    writer.Writer().SetBreakPattern(pattern);
    return true;
}

// The run of a writer with "Put Break after" on.
void BreakOn(TWriterRun& writer)
{
    writer.Writer().SetBreakEnabled(true);
}

class BreakInTheLog : public ::testing::TestWithParam<WriterCase>
{};

// Every case in HEX and in BIN: the log holds exactly the records the plain
// search gives, line feeds included.
TEST_P(BreakInTheLog, LineFeedAfterEveryOccurrenceWithinEachPort)
{
    const WriterCase& c = GetParam();
    for (const bool hex : {true, false})
    {
        SCOPED_TRACE(hex ? "HEX" : "BIN");
        TTempDir dir("tamrisk-break");
        ASSERT_TRUE(dir.IsValid()) << dir.Error();
        const std::string path = dir.File("break.log");
        TWriterRun writer(hex);
        BreakOn(writer);
        writer.Writer().SetBreakPattern(Bytes(c.pattern));
        TReferenceBreaks reference(Bytes(c.pattern));
        ASSERT_TRUE(writer.Start(path));
        std::string expected;
        for (const Step& step : c.steps)
        {
            if (step.port < 0)
            {
                ASSERT_TRUE(EditAfterWritten(writer, Bytes(step.text)));
                reference.SetPattern(Bytes(step.text));
                continue;
            }
            const std::string port(TWriterRun::PortName(step.port).utf8_str());
            writer.Chunk(step.port, Bytes(step.text));
            expected += "\n" + port + " T: " + ReferenceBytesText(port, Bytes(step.text), hex, &reference);
        }
        writer.Finish();
        EXPECT_EQ(MaskTimes(ReadWholeFile(path)).text, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Occurrences, BreakInTheLog,
    ::testing::Values(
        // A first byte that did not go on is the start of the next try.
        WriterCase{"CrLfAfterAnotherCr", "\r\n", {Com1("A\r\r\nB")}},
        WriterCase{"SelfOverlapping", "AAB", {Com1("AAAB AAAAB")}},
        WriterCase{"OverlappingOccurrences", "ABAB", {Com1("ABABAB")}},
        WriterCase{"RepeatedByte", "AA", {Com1("AAAA")}}, WriterCase{"OneByte", "X", {Com1("XXaX"), Com2("X")}},
        WriterCase{"EmptyPatternEveryByte", "", {Com1("ab"), Com2("c")}},
        WriterCase{"TwentyBytes", "abcabcabcabcabcabcab", {Com1("abcabcabcabcabcabcabcabcabcab")}},
        WriterCase{"TwentyBytesAcrossChunks",
                   "abcdefghijklmnopqrs$",
                   {Com1("xxabcdefghij"), Com1("klmnopqrs$abc"), Com1("defghijklmnopqrs$")}},
        WriterCase{"SpanningTwoChunksOfOnePort", "\r\n", {Com1("a\r"), Com1("\nb"), Com1("\r"), Com1("\r\n")}},
        // COM2's bytes never finish what COM1's began, and the other way round.
        WriterCase{
            "InterleavedPortsMatchApart",
            "\r\n",
            {Com1("a\r"), Com2("\n\r"), Com1("\n"), Com2("x\n"), Com2("\r"), Com1("\r"), Com2("\n"), Com1("\n")}},
        WriterCase{"OverlapAcrossChunksBetweenPorts", "ABAB", {Com1("ABA"), Com2("BAB"), Com1("BAB"), Com2("AB")}},
        // An edit starts afresh on both ports: "AB" matched before it is
        // no part of the new pattern, even where it would complete it.
        WriterCase{"EditMidMatch", "ABC", {Com1("xAB"), Com2("A"), Edit("ABD"), Com1("D"), Com2("BD"), Com1("ABD")}},
        WriterCase{"EditToAShorterLength", "AAAA", {Com1("AAA"), Edit("AA"), Com1("A"), Com1("A")}},
        WriterCase{"EditToALongerPattern", "AB", {Com1("A"), Edit("ABC"), Com1("BC"), Com1("ABC")}},
        // The same pattern again goes on matching.
        WriterCase{"SamePatternAgainKeepsTheMatch", "\r\n", {Com1("a\r"), Edit("\r\n"), Com1("\nb")}}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// Many small chunks of two ports over a few bytes, with edits among them:
// the overlaps nobody thought of.
TEST(BreakInTheLogStream, RandomChunksAndEditsAgreeWithThePlainSearch)
{
    const std::string alphabet = "AB\r\n";
    const std::string patterns[] = {"ABA", "\r\n", "AAB", "ABAB", "A", "\r\n\r\n", "BAAB"};
    std::mt19937 random(20261217);
    for (const bool hex : {true, false})
    {
        SCOPED_TRACE(hex ? "HEX" : "BIN");
        TTempDir dir("tamrisk-break");
        ASSERT_TRUE(dir.IsValid()) << dir.Error();
        const std::string path = dir.File("stream.log");
        TWriterRun writer(hex);
        BreakOn(writer);
        TReferenceBreaks reference(Bytes(patterns[0]));
        writer.Writer().SetBreakPattern(Bytes(patterns[0]));
        ASSERT_TRUE(writer.Start(path));
        std::string expected;
        for (int i = 0; i < 400; ++i)
        {
            if (random() % 40 == 0)
            {
                const std::vector<uint8_t> pattern = Bytes(patterns[random() % std::size(patterns)]);
                ASSERT_TRUE(EditAfterWritten(writer, pattern));
                reference.SetPattern(pattern);
            }
            const int port = static_cast<int>(random() % 2);
            std::string chunk(1 + random() % 6, ' ');
            for (char& b : chunk)
                b = alphabet[random() % alphabet.size()];
            const std::string name(TWriterRun::PortName(port).utf8_str());
            writer.Chunk(port, Bytes(chunk));
            expected += "\n" + name + " T: " + ReferenceBytesText(name, Bytes(chunk), hex, &reference);
        }
        writer.Finish();
        EXPECT_EQ(MaskTimes(ReadWholeFile(path)).text, expected);
    }
}

}  // namespace
