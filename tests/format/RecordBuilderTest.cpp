// SPDX-License-Identifier: GPL-3.0-or-later
// The log record's text: head, time stamp, HEX and BIN forms of the bytes,
// line breaks after the break pattern, event lines, and the same text from the
// table encoder and from the tests' per-piece formatting
// (support/ReferenceRecords.h), also with a real translation catalogue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/translation.h>

#include "capture/TChunkMerge.h"
#include "format/TLogReader.h"
#include "format/TRecordBuilder.h"
#include "support/ReferenceRecords.h"

namespace {

wxDateTime LocalTime(int hour, int minute, int second, int millisecond)
{
    return wxDateTime(14, wxDateTime::Mar, 2024, hour, minute, second, millisecond);
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Options with their own switches, so each test sets what it needs.
struct Options
{
    std::atomic<bool> breakOn{false};
    TBreakMatcher matcher;
    TRecordOptions record;

    Options(bool hexMode, bool breakEnabled, const std::string& pattern = "")
        : breakOn(breakEnabled), matcher(Bytes(pattern))
    {
        record.hex = hexMode;
        record.breakEnabled = &breakOn;
        record.breakMatcher = &matcher;
    }
};

// One record alone, from the program's builder or from the reference.
template <class TBuilder>
std::string Build(TBuilder& builder, const char* port, const wxDateTime& time, const std::vector<uint8_t>& data,
                  const Options& options, int32_t& match)
{
    return BuildRecord(builder, wxString(port), time, data.data(), data.size(), options.record, match);
}

// Runs `check` on a new program's builder, then on a new reference, the
// failures saying which.
template <class TCheck>
void OnBothEncoders(TCheck check)
{
    {
        SCOPED_TRACE("tables");
        TRecordBuilder tables;
        check(tables);
    }
    {
        SCOPED_TRACE("reference");
        TReferenceRecords reference;
        check(reference);
    }
}

// --- format of one record --------------------------------------------------

struct FormatCase
{
    const char* name;
    bool hex;
    std::vector<uint8_t> data;
    std::string expected;  // the whole record
};

class RecordFormat : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(RecordFormat, BuildsTheExactRecord)
{
    const FormatCase& c = GetParam();
    Options options(c.hex, false);
    int32_t match = 0;
    TRecordBuilder builder;
    EXPECT_EQ(Build(builder, "COM3", LocalTime(10, 15, 30, 42), c.data, options, match), c.expected);

    TReferenceRecords reference;
    EXPECT_EQ(Build(reference, "COM3", LocalTime(10, 15, 30, 42), c.data, options, match), c.expected)
        << "per-byte formatting disagrees with the tables";
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordFormat,
    ::testing::Values(
        FormatCase{"HexInfo", true, {0x49, 0x4E, 0x46, 0x4F, 0x20}, "\nCOM3 10:15:30.042: 49 4E 46 4F 20 "},
        FormatCase{"BinInfo", false, {0x49, 0x4E, 0x46, 0x4F, 0x20}, "\nCOM3 10:15:30.042: INFO "},
        FormatCase{"BinOkCrLf", false, {0x4F, 0x4B, 0x0D, 0x0A}, "\nCOM3 10:15:30.042: OK\r\n"},
        FormatCase{"HexOkCrLf", true, {0x4F, 0x4B, 0x0D, 0x0A}, "\nCOM3 10:15:30.042: 4F 4B 0D 0A "},
        FormatCase{"BinNulWritesNothing", false, {0x41, 0x00, 0x42}, "\nCOM3 10:15:30.042: AB"},
        FormatCase{"BinOnlyNul", false, {0x00}, "\nCOM3 10:15:30.042: "},
        FormatCase{"BinLatin1IsTwoUtf8Bytes",
                   false,
                   {0xE9, 0x80, 0xFF, 0x7F},
                   "\nCOM3 10:15:30.042: \xC3\xA9\xC2\x80\xC3\xBF\x7F"},
        FormatCase{"HexUpperCaseDigits", true, {0x00, 0x0A, 0xAB, 0xFF}, "\nCOM3 10:15:30.042: 00 0A AB FF "}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(RecordFormatAllBytes, HexIsThreeUpperCaseCharactersPerByte)
{
    std::vector<uint8_t> all(256);
    for (unsigned b = 0; b < 256; ++b)
        all[b] = static_cast<uint8_t>(b);
    Options options(true, false);
    int32_t match = 0;
    TRecordBuilder builder;
    const std::string record = Build(builder, "COM1", LocalTime(0, 0, 0, 0), all, options, match);
    const std::string head = "\nCOM1 00:00:00.000: ";
    ASSERT_EQ(record.size(), head.size() + 3 * 256);
    EXPECT_EQ(record.substr(0, head.size()), head);
    for (unsigned b = 0; b < 256; ++b)
    {
        char expected[4];
        std::snprintf(expected, sizeof expected, "%02X ", b);
        EXPECT_EQ(record.substr(head.size() + 3 * b, 3), expected) << "byte " << b;
    }
}

// The tables against wxString::Format of every byte value, in both forms and
// with a line break after every byte.
TEST(RecordFormatAllBytes, TablesAgreeWithFormatForEveryByte)
{
    std::vector<uint8_t> all(256);
    for (unsigned b = 0; b < 256; ++b)
        all[b] = static_cast<uint8_t>(255 - b);
    for (bool hex : {true, false})
    {
        for (bool breakOn : {false, true})
        {
            Options options(hex, breakOn);
            int32_t tableMatch = 0;
            int32_t formatMatch = 0;
            TRecordBuilder tables;
            TReferenceRecords format;
            EXPECT_EQ(Build(tables, "COM20", LocalTime(23, 59, 59, 999), all, options, tableMatch),
                      Build(format, "COM20", LocalTime(23, 59, 59, 999), all, options, formatMatch))
                << "hex " << hex << " break " << breakOn;
        }
    }
}

struct TimeCase
{
    int hour, minute, second, millisecond;
    const char* text;
};

TEST(RecordTime, IsLocalHoursMinutesSecondsMilliseconds)
{
    const TimeCase cases[] = {
        {0, 0, 0, 0, "00:00:00.000"},      {9, 5, 7, 8, "09:05:07.008"},      {12, 34, 56, 78, "12:34:56.078"},
        {23, 59, 59, 999, "23:59:59.999"}, {10, 15, 30, 150, "10:15:30.150"},
    };
    Options options(true, false);
    for (const TimeCase& c : cases)
    {
        const wxDateTime time = LocalTime(c.hour, c.minute, c.second, c.millisecond);
        OnBothEncoders([&](auto& builder) {
            int32_t match = 0;
            const std::string record = Build(builder, "COM2", time, {0x31}, options, match);
            EXPECT_EQ(record, std::string("\nCOM2 ") + c.text + ": 31 ");
            EXPECT_EQ(wxString::FromUTF8(record.substr(6, 12)), time.Format(wxS("%H:%M:%S.%l"), wxDateTime::Local));
        });
    }
}

TEST(RecordHead, PortNameIsWrittenInUtf8)
{
    Options options(false, false);
    int32_t match = 0;
    TRecordBuilder tables;
    TReferenceRecords format;
    const wxString name = wxString::FromUTF8("P\xC3\xA9rt\xE2\x82\xAC\xF0\x9F\x98\x80");
    const std::vector<uint8_t> data = {0x41};
    const std::string expected = "\nP\xC3\xA9rt\xE2\x82\xAC\xF0\x9F\x98\x80 01:02:03.004: A";
    EXPECT_EQ(BuildRecord(tables, name, LocalTime(1, 2, 3, 4), data.data(), 1, options.record, match), expected);
    EXPECT_EQ(BuildRecord(format, name, LocalTime(1, 2, 3, 4), data.data(), 1, options.record, match), expected);
}

// --- line breaks after the pattern --------------------------------------------
// The break rules live in this table; the sink's tests keep one case that
// shows the window's options reaching the builder.

struct BreakCase
{
    const char* name;
    std::string pattern;
    bool breakOn;
    bool detection;  // false: simulated trigger on
    std::string data;
    int32_t matchBefore;    // e.g. left by the record of the other port
    std::string bytesText;  // the bytes as written, line feeds included
    int32_t matchAfter;
    bool hex = false;
};

class RecordBreaks : public ::testing::TestWithParam<BreakCase>
{};

TEST_P(RecordBreaks, LineFeedsAfterCompletedPattern)
{
    const BreakCase& c = GetParam();
    OnBothEncoders([&](auto& builder) {
        Options options(c.hex, c.breakOn, c.pattern);
        options.record.breakDetection = c.detection;
        int32_t match = c.matchBefore;
        EXPECT_EQ(Build(builder, "COM1", LocalTime(8, 0, 0, 0), Bytes(c.data), options, match),
                  "\nCOM1 08:00:00.000: " + c.bytesText);
        EXPECT_EQ(match, c.matchAfter);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RecordBreaks,
    ::testing::Values(BreakCase{"EmptyPatternBreaksAfterEveryByte", "", true, true, "xyz", 0, "x\ny\nz\n", 0},
                      BreakCase{"MismatchedByteStartsAgain", "ab", true, true, "aab", 0, "aab\n", 0},
                      BreakCase{"CompletesTwice", "ab", true, true, "abab", 0, "ab\nab\n", 0},
                      // After a complete pattern, its end may begin the next one.
                      BreakCase{"OverlappingOccurrences", "aba", true, true, "ababa", 0, "aba\nba\n", 1},
                      BreakCase{"CrLf", "\r\n", true, true, "OK\r\nGO", 0, "OK\r\n\nGO", 0},
                      BreakCase{"PartialMatchCarriesOver", "abc", true, true, "xab", 0, "xab", 2},
                      BreakCase{"CompletesWithMatchFromBefore", "abc", true, true, "cab", 2, "c\nab", 2},
                      BreakCase{"SwitchOffLeavesMatchAlone", "ab", false, true, "bbb", 1, "bbb", 1},
                      BreakCase{"TriggerOnNoLineFeedMatchKept", "ab", true, false, "abab", 1, "abab", 1},
                      BreakCase{"TriggerOnEmptyPattern", "", true, false, "xy", 0, "xy", 0},
                      // A state that cannot be this pattern's (left from a longer one)
                      // counts as nothing matched yet.
                      BreakCase{"StateBeyondThePatternCountsAsNone", "a", true, true, "ba", 5, "ba\n", 0},
                      BreakCase{"TwentyBytePattern", "abcdefghijklmnopqrst", true, true, "abcdefghijklmnopqrstab", 0,
                                "abcdefghijklmnopqrst\nab", 2},
                      // In HEX the line feed follows the completing byte's token.
                      BreakCase{"HexMatchCarriesOver", "AB", true, true, "xA", 0, "78 41 ", 1, true},
                      BreakCase{"HexLineFeedAfterTheToken", "AB", true, true, "By", 1, "42 \n79 ", 0, true},
                      BreakCase{"HexCrLf", "\r\n", true, true, "OK\r\n", 0, "4F 4B 0D 0A \n", 0, true}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// A long record after a short one, and a short one after a long one: the
// reused buffer holds exactly the current record.
TEST(RecordBuffer, HoldsOnlyTheCurrentRecord)
{
    Options options(true, false);
    int32_t match = 0;
    TRecordBuilder builder;
    const std::vector<uint8_t> big(4000, 0xEE);
    const std::string& first = Build(builder, "COM1", LocalTime(1, 1, 1, 1), big, options, match);
    EXPECT_EQ(first.size(), std::string("\nCOM1 01:01:01.001: ").size() + 3 * 4000);
    EXPECT_EQ(Build(builder, "COM2", LocalTime(1, 1, 1, 2), {0x01}, options, match), "\nCOM2 01:01:01.002: 01 ");
}

// --- a translation catalogue that changes a piece ------------------------------

// A minimal GNU .mo catalogue in memory: header entry plus the given pairs.
std::string MakeMoFile(std::vector<std::pair<std::string, std::string>> pairs)
{
    pairs.insert(pairs.begin(), {"", "Content-Type: text/plain; charset=UTF-8\n"});
    const uint32_t n = static_cast<uint32_t>(pairs.size());
    const uint32_t origTable = 28;
    const uint32_t transTable = origTable + 8 * n;
    uint32_t offset = transTable + 8 * n;
    std::vector<uint32_t> header = {0x950412de, 0, n, origTable, transTable, 0, offset};
    std::vector<uint32_t> orig, trans;
    std::string strings;
    for (const auto& p : pairs)
    {
        orig.push_back(static_cast<uint32_t>(p.first.size()));
        orig.push_back(offset + static_cast<uint32_t>(strings.size()));
        strings += p.first + '\0';
    }
    for (const auto& p : pairs)
    {
        trans.push_back(static_cast<uint32_t>(p.second.size()));
        trans.push_back(offset + static_cast<uint32_t>(strings.size()));
        strings += p.second + '\0';
    }
    std::string file;
    for (const auto* table : {&header, &orig, &trans})
        file.append(reinterpret_cast<const char*>(table->data()), table->size() * 4);
    return file + strings;
}

class MemoryLoader : public wxTranslationsLoader
{
public:
    explicit MemoryLoader(std::string mo) : m_mo(std::move(mo)) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override
    {
        if (lang != wxS("fr"))
            return nullptr;
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(m_mo.data(), m_mo.size()), domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString languages;
        languages.Add(wxS("fr"));
        return languages;
    }

private:
    std::string m_mo;
};

class TranslatedPieces : public ::testing::Test
{
protected:
    void Install(std::vector<std::pair<std::string, std::string>> pairs)
    {
        auto* translations = new wxTranslations;
        translations->SetLoader(new MemoryLoader(MakeMoFile(std::move(pairs))));
        translations->SetLanguage(wxS("fr"));
        wxTranslations::Set(translations);
        ASSERT_TRUE(translations->AddCatalog(wxS("tamrisk")));
    }
    void TearDown() override { wxTranslations::Set(nullptr); }
};

// The pieces are the log file's format, which tamrisk-log and other readers
// rely on: a catalogue that translates them changes nothing, in the tables or
// in the reference.
TEST_F(TranslatedPieces, ACatalogueDoesNotChangeTheLogFormat)
{
    Install({{"%02X ", "%02x-"}, {": ", " | "}, {"\n", "\xC2\xB6\n"}, {"%c", "<%c>"}, {"\n%s ", "[%s] "}});
    OnBothEncoders([&](auto& builder) {
        int32_t match = 0;
        Options hex(true, true, "\x0C");
        EXPECT_EQ(Build(builder, "COM5", LocalTime(7, 8, 9, 10), {0xAB, 0x0C}, hex, match),
                  "\nCOM5 07:08:09.010: AB 0C \n");
        Options bin(false, true, "");
        EXPECT_EQ(Build(builder, "COM1", LocalTime(1, 2, 3, 4), Bytes("a"), bin, match), "\nCOM1 01:02:03.004: a\n");
    });
}

// --- event lines -----------------------------------------------------------

struct EventCase
{
    const char* name;
    TEventKind kind;
    TLineErrorCounts counts;
    std::string text;
    uint64_t folded = 0;
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventLine : public ::testing::TestWithParam<EventCase>
{};

// An event line from the tables and from the reference: the head without its
// colon, the event's text between dashes; the reader takes it as that event
// and never as a record, and its text reads back as the event it came from.
// The break match it leaves alone.
TEST_P(EventLine, IsTheHeadWithoutColonAndTheTextBetweenDashes)
{
    const EventCase& c = GetParam();
    EXPECT_EQ(LogEventText(c.kind, c.counts, c.folded), c.text);
    const TLogEvent parsed = ParseLogEventText(c.text);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.counts, c.counts);
    EXPECT_EQ(parsed.folded, c.folded);
    OnBothEncoders([&](auto& builder) {
        int32_t match = 0;
        Options options(true, true, "AB");
        Build(builder, "COM12", LocalTime(23, 59, 59, 999), Bytes("xA"), options, match);
        builder.AppendEvent(wxString("COM12"), LocalTime(0, 0, 0, 7), LogEventText(c.kind, c.counts, c.folded));
        const std::string line = "\nCOM12 00:00:00.007 -- " + c.text + " --";
        ASSERT_EQ(builder.Record(), "\nCOM12 23:59:59.999: 78 41 " + line);

        const std::string& record = builder.Record();
        const size_t at = record.size() - line.size();
        std::string port;
        uint32_t timeOfDayMs = 0;
        std::string text;
        EXPECT_EQ(LogEventLength(record.data() + at, line.size(), &port, &timeOfDayMs, &text), line.size());
        EXPECT_EQ(port, "COM12");
        EXPECT_EQ(timeOfDayMs, 7u);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(LogHeadLength(record.data() + at, line.size(), nullptr, nullptr), 0u);
        EXPECT_EQ(match, 1) << "the pattern's first byte matched before the event";
    });
}

constexpr uint32_t MOST = 0xFFFFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventLine,
    ::testing::Values(
        EventCase{"Started", TEventKind::Started, {}, "capture started"},
        EventCase{"Stopped", TEventKind::Stopped, {}, "capture stopped"},
        EventCase{"Lost", TEventKind::Lost, {}, "lost"}, EventCase{"Back", TEventKind::Back, {}, "back"},
        EventCase{"SomeLineErrors", TEventKind::LineErrors, {3, 0, 1, 0, 0}, "line errors: 3 overrun 1 framing"},
        // The longest text the program writes fits what the reader takes.
        EventCase{"EveryLineErrorAtMost",
                  TEventKind::LineErrors,
                  {MOST, MOST, MOST, MOST, MOST},
                  "line errors: 4294967295 overrun 4294967295 buffer overrun 4294967295 framing "
                  "4294967295 parity 4294967295 break"},
        EventCase{"CtsOn", TEventKind::CtsOn, {}, "CTS on"}, EventCase{"CtsOff", TEventKind::CtsOff, {}, "CTS off"},
        EventCase{"DsrOn", TEventKind::DsrOn, {}, "DSR on"}, EventCase{"DsrOff", TEventKind::DsrOff, {}, "DSR off"},
        EventCase{"DcdOn", TEventKind::DcdOn, {}, "DCD on"}, EventCase{"DcdOff", TEventKind::DcdOff, {}, "DCD off"},
        EventCase{"RiOn", TEventKind::RiOn, {}, "RI on"}, EventCase{"RiOff", TEventKind::RiOff, {}, "RI off"},
        EventCase{"Waiting", TEventKind::Waiting, {}, "waiting from before the capture"},
        EventCase{"LinesFolded", TEventKind::LinesFolded, {}, "handshake lines: 812 changes folded", 812}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// Texts this program does not write as events read as no event; counts too
// large for the driver's read as the largest it has.
TEST(LogEventTexts, OthersReadAsNoEventAndHugeCountsAsTheLargest)
{
    for (const char* text :
         {"", "HEX", "BIN", "lost ", "CTS", "handshake lines: many changes folded", "handshake lines:  changes folded"})
        EXPECT_EQ(ParseLogEventText(text).kind, TEventKind::None) << text;
    const TLogEvent huge = ParseLogEventText("line errors: 99999999999 parity 2 fish 1 break");
    EXPECT_EQ(huge.kind, TEventKind::LineErrors);
    EXPECT_EQ(huge.counts, (TLineErrorCounts{0, 0, 0, MOST, 1}));
}

// Each modem line's event and back: the watch's line and state become the
// event whose text the log writes, and the live view and the pcapng writer
// read the line and state from it again.
TEST(ModemLineEvents, LineAndStateRoundTrip)
{
    const struct
    {
        uint8_t line;
        const char* name;
    } lines[] = {{MODEM_CTS, "CTS"}, {MODEM_DSR, "DSR"}, {MODEM_DCD, "DCD"}, {MODEM_RI, "RI"}};
    for (const auto& l : lines)
        for (const bool on : {true, false})
        {
            const TEventKind kind = ModemLineEvent(l.line, on);
            EXPECT_EQ(LogEventText(kind, {}), std::string(l.name) + (on ? " on" : " off"));
            uint8_t line = 0;
            bool state = !on;
            ASSERT_TRUE(ModemLineOf(kind, &line, &state)) << l.name;
            EXPECT_EQ(line, l.line);
            EXPECT_EQ(state, on);
        }
    uint8_t line = 0;
    bool on = false;
    for (const TEventKind other : {TEventKind::None, TEventKind::Started, TEventKind::Lost, TEventKind::LineErrors})
        EXPECT_FALSE(ModemLineOf(other, &line, &on));
    EXPECT_EQ(ModemLineEvent(0x10, true), TEventKind::None) << "not a line the program watches";
}

}  // namespace
