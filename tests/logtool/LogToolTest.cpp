// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log run as a user runs it, on real files: the date of every record
// (given, or from the file's modification time, across midnights and a change
// of summer time), bad inputs and outputs (status, one message naming the
// place, no output file left), and its output read by real readers: tshark
// for pcapng, python3's csv module for CSV.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <thread>

#include "LogToolTestSupport.h"
#include "format/TLogReader.h"
#include "logtool/TPcapngWriter.h"

namespace {

// Central European time with its summer time, as a POSIX rule: no time zone
// database needed.
const char* const BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for this test process (to compute expected times) and gives the
// same value to the programs it runs.
class LocalZone
{
public:
    // Keeps the pointer rather than a copy, so the text must outlive this object; BERLIN, a string
    // literal, does.
    explicit LocalZone(const char* zone) : m_zone(zone)
    {
        // getenv returns a pointer into the environment, which setenv may invalidate, so the old
        // value is copied into m_old before TZ changes.
        const char* old = getenv("TZ");
        if (old)
            m_old = old;
        // Tells an unset TZ from one set to an empty string: the destructor removes the variable
        // in the first case and puts the empty value back in the second.
        m_hadOld = old != nullptr;
        setenv("TZ", zone, 1);
        // setenv changes only the environment; tzset makes the C library read the new rule.
        tzset();
    }
    // Puts TZ back as it was before the constructor, so that a later test in this process does not
    // compute its times in this zone.
    ~LocalZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The form in which RunProgram takes an environment entry, for example
    // "TZ=CET-1CEST,M3.5.0,M10.5.0/3".
    std::string Variable() const { return std::string("TZ=") + m_zone; }

private:
    // Not owned; see the constructor.
    const char* m_zone;
    std::string m_old;
    bool m_hadOld = false;
};

// "YYYY-MM-DD HH:MM:SS.mmm" and a UTC offset "+HH:MM" as milliseconds since
// 1970 UTC.
int64_t EpochMsAt(const std::string& text, const std::string& offset)
{
    // Zeroed first because sscanf fills six of its fields and timegm reads others too.
    std::tm tm{};
    int ms = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return. All seven numbers must be there; a short text is reported together with the test
    // that passed it. Year and month go in as written and are shifted below.
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec, &ms),
              7)
        << text;
    int offsetHours = 0, offsetMinutes = 0;
    // The sign is skipped here and applied to the whole offset in the next statement, so that it
    // covers the minutes as well as the hours.
    EXPECT_EQ(std::sscanf(offset.c_str() + 1, "%d:%d", &offsetHours, &offsetMinutes), 2) << offset;
    const int64_t offsetMs = (offset[0] == '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes) * 60000LL;
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC whatever TZ says; mktime would apply the zone a second time.
    // The offset is subtracted because local time is UTC plus offset: "2024-05-01 12:00:00.000" at
    // "+02:00" is 10:00 UTC, which gives 1714557600000.
    return static_cast<int64_t>(timegm(&tm)) * 1000 + ms - offsetMs;
}

// Returns true on success, so that a caller can assert it. The time must not be before 1970: a
// negative remainder would become a negative nanosecond count, which utimensat refuses.
bool SetModificationTime(const std::string& path, int64_t epochMs)
{
    // The first entry is the access time, the second the modification time; both get the same
    // value. The remainder in milliseconds becomes nanoseconds: a time ending in .010 gives 10 *
    // 1000000 = 10000000.
    const timespec times[2] = {{static_cast<time_t>(epochMs / 1000), static_cast<long>(epochMs % 1000) * 1000000},
                               {static_cast<time_t>(epochMs / 1000), static_cast<long>(epochMs % 1000) * 1000000}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A HEX log of one byte per record (its number), on COM1, at the given times
// of day.
std::string LogAt(const std::vector<std::string>& times)
{
    std::string log;
    for (size_t i = 0; i < times.size(); ++i)
    {
        char byte[8];
        // Upper case, as a HEX log wants its digits. The mask keeps the number at two digits, so
        // that the text with its space and final zero takes 4 of the 8 bytes.
        std::snprintf(byte, sizeof byte, "%02zX ", i & 0xFF);
        log += "\nCOM1 " + times[i] + ": " + byte;
    }
    return log;
}

// --- dates -----------------------------------------------------------------

struct TDateCase
{
    const char* name;
    std::vector<std::string> times;  // of the records, in file order
    // This choice also decides how dates are found: with a date the first record lies on it and
    // later ones count forward; without one the last record is dated by the file and earlier ones
    // count back.
    const char* date;                // --date, or null
    // The log's modification time, local time and its UTC offset, when no --date.
    const char* modified;
    // Given apart from the time because local time alone is ambiguous in the hour that comes twice
    // when summer time ends.
    const char* modifiedOffset;
    // One entry per record, as in offsets; the test asserts that both have the length of times
    // before it indexes them.
    std::vector<std::string> dates;    // expected date of each record
    std::vector<std::string> offsets;  // expected UTC offset of each record's local time
    unsigned crossings;
};

// GoogleTest finds this by its name and prints the case's name in a failure, instead of the bytes
// of the struct.
void PrintTo(const TDateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries no state of its own: each case makes its own scratch directory and zone in the test
// body.
class RecordDates : public ::testing::TestWithParam<TDateCase>
{};

// Writes a log with the case's times, then runs csv, pcapng and stats on it with the same date
// option and zone. The CSV shows local date, time and offset as text, pcapng shows the same
// instant in UTC, and stats shows the number of midnights, so that a wrong date and a wrong offset
// can be told apart.
TEST_P(RecordDates, FollowTheGivenDateOrTheModificationTimeAcrossMidnights)
{
    const TDateCase& param = GetParam();
    ASSERT_EQ(param.times.size(), param.dates.size());
    ASSERT_EQ(param.times.size(), param.offsets.size());
    // Declared before anything that may depend on local time, and restored when the test returns,
    // also when an ASSERT ends it early.
    LocalZone zone(BERLIN);
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string log = dir.File("capture.log");
    WriteFile(log, LogAt(param.times));
    // Stays empty when the case has no date, so that the tool falls back on the file's
    // modification time.
    std::vector<std::string> dateOption;
    if (param.date)
    {
        dateOption = {"--date", param.date};
    }
    else
    {
        // Comes after WriteFile, because writing the log sets its modification time to now.
        ASSERT_TRUE(SetModificationTime(log, EpochMsAt(param.modified, param.modifiedOffset)));
    }

    // Takes the command by value, since it puts the program in front and the date option at the
    // end. The zone goes along with each run, so that all three commands resolve local times by
    // the same rule.
    auto run = [&](std::vector<std::string> command) {
        command.insert(command.begin(), LogTool());
        command.insert(command.end(), dateOption.begin(), dateOption.end());
        return RunProgram(command, {zone.Variable()});
    };

    // The CSV's time column: the record's date, its time from the log and the
    // UTC offset of that local time.
    const TProgramRun csv = run({"csv", log, "-o", dir.File("out.csv")});
    ASSERT_TRUE(csv.Succeeded()) << Describe(csv);
    const std::vector<std::string> lines = SplitText(ReadFile(dir.File("out.csv")), '\n');
    // Asserted, because the loop below indexes lines by record. One record gives three pieces: the
    // header, its row, and the empty text after the final line feed.
    ASSERT_EQ(lines.size(), param.times.size() + 2);  // header, rows, nothing after the last CR LF
    std::vector<std::string> expected;
    for (size_t i = 0; i < param.times.size(); ++i)
    {
        // Local date and time without the offset, kept because the pcapng check below needs the
        // two apart.
        expected.push_back(param.dates[i] + " " + param.times[i]);
        // Row i is at lines[i + 1], after the header, and its second field is the time. Splitting
        // at plain commas is enough here, as neither the port nor the time holds one. For the
        // first record of SummerTimeStarts the field is "2024-03-31 01:59:59.999+01:00".
        EXPECT_EQ(SplitText(lines[i + 1], ',').at(1), expected[i] + param.offsets[i]) << "record " << i;
    }

    // The pcapng time stamps: that local time at that offset, as UTC.
    const TProgramRun pcapng = run({"pcapng", log, "-o", dir.File("out.pcapng")});
    ASSERT_TRUE(pcapng.Succeeded()) << Describe(pcapng);
    std::vector<std::vector<std::string>> frames;
    std::string error;
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"), {"frame.time_epoch"}, frames, error)) << error;
    // One byte per record means one packet per record, so frame i belongs to record i.
    ASSERT_EQ(frames.size(), param.times.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // The expected UTC time comes from the case's own offset and not from the C library's zone
        // rules, so the hour that comes twice is checked without ambiguity: 02:00:00.200 at
        // "+01:00" is 01:00:00.200 UTC.
        const int64_t ms = EpochMsAt(expected[i], param.offsets[i]);
        char text[64];
        // tshark prints nine decimals; the log has milliseconds, so six zeros follow. %03 keeps
        // the leading zeros: 42 ms becomes ".042000000".
        std::snprintf(text, sizeof text, "%lld.%03lld000000", static_cast<long long>(ms / 1000),
                      static_cast<long long>(ms % 1000));
        EXPECT_EQ(frames[i].at(0), text) << "record " << i << " at " << expected[i];
    }

    const TProgramRun stats = run({"stats", log});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    // The line feed belongs to the searched text, so that an expected 1 does not match 10 or more.
    EXPECT_NE(stats.out.find("midnight crossings: " + std::to_string(param.crossings) + "\n"), std::string::npos)
        << stats.out;
}

// The offsets of BERLIN in the two halves of the year, written as the CSV's time column ends.
const std::string SUMMER = "+02:00";
const std::string WINTER = "+01:00";

// Without --date the expected day follows from the last record's time against the file's. In
// TouchedTheNextMorning 20:00 would lie 13 hours after the modification at 07:00, so it belongs to
// the day before. In ModifiedDaysLaterTakesThatDay 10:00 lies 2 hours after 08:00, within the
// twelve hours allowed for a clock set back, and keeps the file's day. In SummerTimeEnds the step
// from 02:59:59.500 to 02:00:00.200 is no midnight, but it moves the records after it to winter
// time.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordDates,
    ::testing::Values(TDateCase{"GivenDate",
                                {"10:00:00.000", "11:00:00.000"},
                                "2024-05-01",
                                nullptr,
                                nullptr,
                                {"2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER},
                                0},
                      TDateCase{"GivenDateAcrossNewYear",
                                {"23:59:59.999", "00:00:00.000"},
                                "2023-12-31",
                                nullptr,
                                nullptr,
                                {"2023-12-31", "2024-01-01"},
                                {WINTER, WINTER},
                                1},
                      TDateCase{"EqualTimesStayOnTheirDay",
                                {"10:00:00.000", "10:00:00.000", "10:00:00.000"},
                                "2024-05-01",
                                nullptr,
                                nullptr,
                                {"2024-05-01", "2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER, SUMMER},
                                0},
                      TDateCase{"TwoMidnightsOverALeapDay",
                                {"22:00:00.000", "01:00:00.000", "23:00:00.000", "02:00:00.000", "03:00:00.000"},
                                "2024-02-28",
                                nullptr,
                                nullptr,
                                {"2024-02-28", "2024-02-29", "2024-02-29", "2024-03-01", "2024-03-01"},
                                {WINTER, WINTER, WINTER, WINTER, WINTER},
                                2},
                      // A clock set back (NTP, by hand) by up to twelve hours is not a new
                      // day; only a wrap of more than twelve hours is a midnight.
                      TDateCase{"ClockSetBackAMillisecond",
                                {"12:00:00.001", "12:00:00.000"},
                                "2024-05-01",
                                nullptr,
                                nullptr,
                                {"2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER},
                                0},
                      TDateCase{"NtpStepBackFiveSeconds",
                                {"10:00:04.900", "10:00:05.000", "10:00:00.100", "10:00:01.000"},
                                "2024-05-01",
                                nullptr,
                                nullptr,
                                {"2024-05-01", "2024-05-01", "2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER, SUMMER, SUMMER},
                                0},
                      TDateCase{"ClockSetBackTwelveHours",
                                {"23:00:00.000", "11:00:00.000"},
                                "2024-05-01",
                                nullptr,
                                nullptr,
                                {"2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER},
                                0},
                      TDateCase{"AWrapOfMoreThanTwelveHoursIsMidnight",
                                {"12:00:00.001", "00:00:00.000"},
                                "2024-05-01",
                                nullptr,
                                nullptr,
                                {"2024-05-01", "2024-05-02"},
                                {SUMMER, SUMMER},
                                1},
                      TDateCase{"SummerTimeStarts",
                                {"01:59:59.999", "03:00:00.000"},
                                "2024-03-31",
                                nullptr,
                                nullptr,
                                {"2024-03-31", "2024-03-31"},
                                {WINTER, SUMMER},
                                0},
                      // The clocks go back at 03:00 summer time: 02:00 to 03:00 comes twice,
                      // first in summer time, then, after the step back, in winter time.
                      TDateCase{"SummerTimeEnds",
                                {"02:58:00.000", "02:59:59.500", "02:00:00.200", "02:30:00.000", "03:10:00.000"},
                                "2026-10-25",
                                nullptr,
                                nullptr,
                                {"2026-10-25", "2026-10-25", "2026-10-25", "2026-10-25", "2026-10-25"},
                                {SUMMER, SUMMER, WINTER, WINTER, WINTER},
                                0},
                      TDateCase{"SummerTimeEndsDatedByTheModification",
                                {"02:58:00.000", "02:59:59.500", "02:00:00.200", "02:30:00.000"},
                                nullptr,
                                "2026-10-25 02:30:01.000",
                                "+01:00",
                                {"2026-10-25", "2026-10-25", "2026-10-25", "2026-10-25"},
                                {SUMMER, SUMMER, WINTER, WINTER},
                                0},
                      TDateCase{"SummerTimeEndsAfterMidnight",
                                {"23:30:00.000", "02:59:00.000", "02:01:00.000", "23:00:00.000", "01:00:00.000"},
                                "2026-10-24",
                                nullptr,
                                nullptr,
                                {"2026-10-24", "2026-10-25", "2026-10-25", "2026-10-25", "2026-10-26"},
                                {SUMMER, SUMMER, WINTER, WINTER, WINTER},
                                2},
                      TDateCase{"ModifiedTheSameDay",
                                {"09:00:00.000", "10:00:00.000"},
                                nullptr,
                                "2024-05-01 10:00:05.000",
                                "+02:00",
                                {"2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER},
                                0},
                      TDateCase{"ModifiedAtTheLastRecordsTime",
                                {"12:00:00.000"},
                                nullptr,
                                "2024-05-01 12:00:00.000",
                                "+02:00",
                                {"2024-05-01"},
                                {SUMMER},
                                0},
                      TDateCase{"CountedBackOverTwoMidnights",
                                {"22:00:00.000", "01:00:00.000", "23:00:00.000", "02:00:00.000", "03:00:00.000"},
                                nullptr,
                                "2024-03-01 03:00:01.000",
                                "+01:00",
                                {"2024-02-28", "2024-02-29", "2024-02-29", "2024-03-01", "2024-03-01"},
                                {WINTER, WINTER, WINTER, WINTER, WINTER},
                                2},
                      TDateCase{"CountedBackOverNewYear",
                                {"23:00:00.000", "01:00:00.000"},
                                nullptr,
                                "2025-01-01 01:00:01.000",
                                "+01:00",
                                {"2024-12-31", "2025-01-01"},
                                {WINTER, WINTER},
                                1},
                      TDateCase{"StampedBeforeMidnightWrittenAfter",
                                {"23:59:59.990"},
                                nullptr,
                                "2024-05-02 00:00:00.010",
                                "+02:00",
                                {"2024-05-01"},
                                {SUMMER},
                                0},
                      TDateCase{"FileClockLagsTheStamp",
                                {"11:00:00.000", "12:00:00.005"},
                                nullptr,
                                "2024-05-01 12:00:00.001",
                                "+02:00",
                                {"2024-05-01", "2024-05-01"},
                                {SUMMER, SUMMER},
                                0},
                      TDateCase{"TouchedTheNextMorning",
                                {"20:00:00.000"},
                                nullptr,
                                "2024-05-02 07:00:00.000",
                                "+02:00",
                                {"2024-05-01"},
                                {SUMMER},
                                0},
                      TDateCase{"ModifiedDaysLaterTakesThatDay",
                                {"10:00:00.000"},
                                nullptr,
                                "2024-05-09 08:00:00.000",
                                "+02:00",
                                {"2024-05-09"},
                                {SUMMER},
                                0}),
    [](const ::testing::TestParamInfo<TDateCase>& info) { return info.param.name; });

// --- dates a format cannot hold -------------------------------------------

struct TDateRangeCase
{
    // Becomes the last part of the test's name, so it may hold letters and digits only.
    const char* name;
    std::vector<std::string> times;
    // A TZ value for the tool alone; the expectations are fixed texts, so this process needs no
    // zone.
    const char* zone;
    const char* date;    // --date, or null: the modification time below
    // Used only when date is null; the cases with a date leave it 0.
    int64_t modifiedMs;  // since 1970 UTC
    // Per command (pcapng, csv, stats): null when it succeeds, else the
    // place "line L, byte offset O" and a part of the message.
    const char* place[3];
    // Same order as place, and null in the same entries.
    const char* says[3];
};

void PrintTo(const TDateRangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DateRange : public ::testing::TestWithParam<TDateRangeCase>
{};

// Runs the three commands on one log and checks each by itself, because their limits differ:
// pcapng is bound by UTC seconds, csv and stats by the local date they print.
TEST_P(DateRange, ARecordOutsideWhatTheOutputHoldsIsRefusedAtItsPlaceAndNoFileIsLeft)
{
    const TDateRangeCase& param = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string log = dir.File("capture.log");
    WriteFile(log, LogAt(param.times));
    std::vector<std::string> dateOption;
    if (param.date)
        dateOption = {"--date", param.date};
    else
        ASSERT_TRUE(SetModificationTime(log, param.modifiedMs));
    // The order must match that of place and says in TDateRangeCase, which are indexed by the same
    // i.
    const std::vector<std::vector<std::string>> commands = {
        {"pcapng", log, "-o", dir.File("out.pcapng")}, {"csv", log, "-o", dir.File("out.csv")}, {"stats", log}};
    for (size_t i = 0; i < commands.size(); ++i)
    {
        SCOPED_TRACE(commands[i][0]);
        // Taken anew for each command, because one that succeeds leaves its output: in
        // BeforeTheFirstSecondOf1970InUtc csv writes out.csv, which must not count as left behind
        // by stats.
        const std::set<std::string> before = dir.Names();
        std::vector<std::string> command = commands[i];
        command.insert(command.begin(), LogTool());
        command.insert(command.end(), dateOption.begin(), dateOption.end());
        const TProgramRun run = RunProgram(command, {std::string("TZ=") + param.zone});
        // A null place means that this command can hold the date, so success is wanted and there
        // is no message to look at.
        if (!param.place[i])
        {
            EXPECT_TRUE(run.Succeeded()) << Describe(run);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << Describe(run);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 tests for a prefix: the message must start with the program, the
        // log's path and the place, in that order.
        EXPECT_EQ(run.err.rfind("tamrisk-log: " + log + ": " + param.place[i] + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(param.says[i]), std::string::npos) << run.err;
        // Compares all names in the directory, so that a temporary file is noticed as well as the
        // output itself.
        EXPECT_EQ(dir.Names(), before) << "a file was left behind";
    }
}

// The first case: 10 * 3600 * 1000 ms is 10:00 on 1970-01-01, the last record's day; its two
// midnights put the first record on 1969-12-30. The third: 2106-02-07 06:28:15 UTC is second
// 4294967295, the largest a 32-bit count holds, so 06:28:15.999 passes and the next record, at
// offset 23, does not. The last: pcapng stops at the first record, as 9999 is far past 2106, while
// csv and stats stop at the second, which falls on 10000-01-01.
INSTANTIATE_TEST_SUITE_P(Cases, DateRange,
                         ::testing::Values(
                             // Two midnights counted back from a file touched on 1970-01-01.
                             TDateRangeCase{"CountedBackBefore1970",
                                            {"23:00:00.000", "01:00:00.000", "23:30:00.000", "02:00:00.000"},
                                            "UTC",
                                            nullptr,
                                            10 * 3600 * 1000,
                                            {"line 2, byte offset 0", "line 2, byte offset 0", "line 2, byte offset 0"},
                                            {"before 1970-01-01", "before 1970-01-01", "before 1970-01-01"}},
                             // 00:30 on the first day in Berlin is 23:30 UTC the day before.
                             TDateRangeCase{"BeforeTheFirstSecondOf1970InUtc",
                                            {"00:30:00.000"},
                                            BERLIN,
                                            "1970-01-01",
                                            0,
                                            {"line 2, byte offset 0", nullptr, nullptr},
                                            {"1970-01-01 00:30:00.000+01:00", nullptr, nullptr}},
                             TDateRangeCase{"PastTheRtacSerialHeadersSeconds",
                                            {"06:28:15.999", "06:28:16.000"},
                                            "UTC",
                                            "2106-02-07",
                                            0,
                                            {"line 3, byte offset 23", nullptr, nullptr},
                                            {"outside what pcapng holds", nullptr, nullptr}},
                             TDateRangeCase{
                                 "PastTheYear9999",
                                 {"23:00:00.000", "01:00:00.000"},
                                 "UTC",
                                 "9999-12-31",
                                 0,
                                 {"line 2, byte offset 0", "line 3, byte offset 23", "line 3, byte offset 23"},
                                 {"outside what pcapng holds", "past 9999-12-31", "past 9999-12-31"}}),
                         [](const ::testing::TestParamInfo<TDateRangeCase>& info) { return info.param.name; });

// --- bad inputs and outputs ------------------------------------------------

// A command as the user types it; "LOG" and "OUT" are replaced by paths.
struct TCommand
{
    const char* name;
    // Without the program's name, which the test puts in front. "LOG" is replaced as a whole
    // argument, "OUT" as the start of a path.
    std::vector<std::string> arguments;
};

// The four commands read the log by the same rules, so one table of bad logs serves them all.
// stats has no OUT, as it prints its result.
const TCommand COMMANDS[] = {
    {"pcapng", {"pcapng", "LOG", "-o", "OUT/out.pcapng"}},
    {"csv", {"csv", "LOG", "-o", "OUT/out.csv"}},
    {"split", {"split", "LOG", "-o", "OUT/streams"}},
    {"stats", {"stats", "LOG", "--date", "2024-05-01"}},
};

struct TBadInput
{
    const char* name;
    // Written also when logPath is set; the file is then simply not the one given to the command.
    std::string log;      // written to in.log
    // Lets a case name a log that does not exist or one that is a directory.
    const char* logPath;  // instead of in.log (relative to the scratch directory), or null
    const char* place;    // "line L, byte offset O", or null when the fault has no place in the log
    // A part of the message, so that a case does not fix its whole wording.
    const char* says;
};

void PrintTo(const TBadInput& c, std::ostream* os)
{
    *os << c.name;
}

class BadInput : public ::testing::TestWithParam<TBadInput>
{};

// Every command refuses the input with status 1 and one line naming the
// place, and leaves no file behind.
TEST_P(BadInput, EveryCommandFailsWithOneMessageAndNoOutput)
{
    const TBadInput& param = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("in.log"), param.log);
    // Made for every case, although only DirectoryAsLog reads it, and made before the names are
    // taken, so that it counts as there from the start.
    ASSERT_EQ(mkdir(dir.File("a-directory").c_str(), 0755), 0);
    const std::string log = dir.File(param.logPath ? param.logPath : "in.log");
    const std::set<std::string> before = dir.Names();

    for (const TCommand& command : COMMANDS)
    {
        SCOPED_TRACE(command.name);
        std::vector<std::string> arguments = {LogTool()};
        // An "OUT/" argument loses its first four characters and becomes a path in the scratch
        // directory: "OUT/out.csv" gives out.csv there. Anything else, such as "-o", passes
        // unchanged.
        for (const std::string& argument : command.arguments)
            arguments.push_back(argument == "LOG"                ? log
                                : argument.rfind("OUT/", 0) == 0 ? dir.File(argument.substr(4))
                                                                 : argument);
        const TProgramRun run = RunProgram(arguments);
        EXPECT_EQ(run.exitCode, 1) << Describe(run);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = SplitText(run.err, '\n');
        // One line ending in a line feed splits into the line and an empty text, hence 2. A second
        // message or a missing line feed gives another number.
        ASSERT_EQ(lines.size(), 2u) << "one line, ending in a line feed: " << run.err;
        EXPECT_EQ(lines[0].rfind("tamrisk-log: " + log + ": ", 0), 0u) << lines[0];
        if (param.place)
        {
            // The colons on both sides make the match exact: "byte offset 5" does not pass for
            // "byte offset 50".
            EXPECT_NE(lines[0].find(std::string(": ") + param.place + ": "), std::string::npos) << lines[0];
        }
        else
        {
            // A log that cannot be opened or read at all has no position, and the message must not
            // make one up.
            EXPECT_EQ(lines[0].find("byte offset"), std::string::npos) << lines[0];
        }
        EXPECT_NE(lines[0].find(param.says), std::string::npos) << lines[0];
        // Also notices a directory that split made before it met the bad place.
        EXPECT_EQ(dir.Names(), before) << "a file was left behind";
    }
}

// Its offset follows from 20 bytes up to the first data byte, 6 for "4F 4B " and 1 for the line
// feed: 27. The final line feed begins the next record, so a case appends its head without one.
const std::string GOOD_HEX = "\nCOM1 10:00:00.000: 4F 4B \n";  // the next head at offset 27, line 3
const std::string GOOD_BIN = "\nCOM1 10:00:00.000: OK\n";      // the next head at offset 23, line 3

// A record of `count` bytes "A" in HEX or BIN, from 10:00:00.000.
std::string LongRecord(size_t count, bool hex)
{
    // 20 bytes, so data byte n, counted from 0, begins at 20 + 3n in HEX and at 20 + n in BIN.
    // With one byte more than the limit, the extra one is at 20 + 3 * 1048576 = 3145748 or at 20 +
    // 1048576 = 1048596.
    std::string record = "\nCOM1 10:00:00.000: ";
    for (size_t i = 0; i < count; ++i)
        record += hex ? "41 " : "A";
    return record;
}

// One record of one byte for each of `count` ports P0, P1, ...
std::string ManyPorts(size_t count)
{
    std::string log;
    for (size_t i = 0; i < count; ++i)
        log += "\nP" + std::to_string(i) + " 10:00:00.000: 41 ";
    return log;
}

// After GOOD_HEX the second head is at 27, its time at 32 and its data at 46: in "4F 4K " the K is
// at 46 + 4 = 50. After GOOD_BIN the data begins at 23 + 19 = 42, so in "AT\r\n" the line feed is
// at 45. Texts with zero bytes are built with an explicit length, since a plain literal would end
// at the first zero: the 20 in BinZeroByte is 19 bytes of head and the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(TBadInput{"TextFile", "Tamrisk Ver. 02.05\n", nullptr, "line 1, byte offset 0",
                                "not a Tamrisk log"},
                      TBadInput{"GzipFile", std::string("\x1f\x8b\x08\0\0\0\0\0", 8), nullptr, "line 1, byte offset 0",
                                "not a Tamrisk log"},
                      TBadInput{"HeadWithoutTime", "\nCOM1 \n", nullptr, "line 2, byte offset 6", "not a Tamrisk log"},
                      TBadInput{"MalformedSecondHead", GOOD_HEX + "COM2 10:61:00.000: 41 ", nullptr,
                                "line 3, byte offset 32", "expected the time of day"},
                      TBadInput{"MalformedHexByte", GOOD_HEX + "COM2 10:00:01.000: 4F 4K ", nullptr,
                                "line 3, byte offset 50", "not a HEX byte"},
                      TBadInput{"HexLineFeedAfterNoByte", GOOD_HEX + "COM2 10:00:01.000: \n", nullptr,
                                "line 3, byte offset 46", "follows no byte"},
                      TBadInput{"BinLineFeed", GOOD_BIN + "COM2 10:00:01.000: AT\r\n", nullptr,
                                "line 3, byte offset 45", "line feed inside a BIN record"},
                      TBadInput{"BinZeroByte", GOOD_BIN + std::string("COM2 10:00:01.000: \0", 20), nullptr,
                                "line 3, byte offset 42", "zero byte"},
                      TBadInput{"BinThenHex", GOOD_BIN + "COM2 10:00:01.000: 4F 4B ", nullptr, "line 3, byte offset 42",
                                "both forms"},
                      // The limits, so that memory and open files stay bounded whatever the log.
                      TBadInput{"HexRecordPastTheLimit", LongRecord(LOG_RECORD_MAX_BYTES + 1, true), nullptr,
                                "line 2, byte offset 3145748", "a record holds at most 1048576 bytes"},
                      TBadInput{"BinRecordPastTheLimit", LongRecord(LOG_RECORD_MAX_BYTES + 1, false), nullptr,
                                "line 2, byte offset 1048596", "a record holds at most 1048576 bytes"},
                      TBadInput{"HexRecordPastTheLimitInLineBreaks",
                                GOOD_HEX + "COM2 10:00:01.000: " +
                                    [] {
                                        std::string bytes;
                                        for (size_t i = 0; i <= LOG_RECORD_MAX_BYTES; ++i)
                                            bytes += "0D 0A \n";
                                        return bytes;
                                    }(),
                                nullptr, "line 524291, byte offset 3670062", "a record holds at most 1048576 bytes"},
                      TBadInput{"MorePortsThanTheLimit", ManyPorts(LOG_PORTS_MAX + 1), nullptr,
                                "line 66, byte offset 1399", "a log names at most 64 ports"},
                      TBadInput{"AThousandPorts", ManyPorts(1000), nullptr, "line 66, byte offset 1399",
                                "a log names at most 64 ports"},
                      TBadInput{"MissingLog", "", "missing.log", nullptr, "No such file or directory"},
                      TBadInput{"DirectoryAsLog", "", "a-directory", nullptr, "Is a directory"}),
    [](const ::testing::TestParamInfo<TBadInput>& info) { return info.param.name; });

struct TBadOutput
{
    const char* name;
    std::vector<std::string> arguments;  // "LOG": a good log; "DIR/...": in the scratch directory
    // 1 when the command was understood but failed on a file, 2 when the command line itself is
    // wrong.
    int status;
    const char* says;
    // A shell line run around the program ("ulimit -f 8" for a write that
    // fails on the way), or null.
    const char* shell;
};

void PrintTo(const TBadOutput& c, std::ostream* os)
{
    *os << c.name;
}

class BadOutput : public ::testing::TestWithParam<TBadOutput>
{};

// Runs one command that cannot finish and compares the scratch directory before and after. Both
// ways to fail are covered: before anything is written, and in the middle of a write.
TEST_P(BadOutput, FailsWithOneMessageAndLeavesNoFile)
{
    const TBadOutput& param = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // 3000 records, so that every output is larger than a write limit of 4 KiB.
    std::vector<TFedChunk> chunks;
    // One record per millisecond, alternating between two ports: i = 2999 is COM2 at 10:00:02.999.
    // Alternating makes both files of split grow.
    for (unsigned i = 0; i < 3000; ++i)
        chunks.push_back({i % 2 ? "COM2" : "COM1", 10, 0, i / 1000, i % 1000, ByteRun(20, i, false)});
    WriteFile(dir.File("in.log"), BuildLog(chunks, true));
    // Shows what happens to a file that is already there: a failed csv onto it must leave its
    // content alone, not just its name.
    WriteFile(dir.File("old.csv"), "kept as it was");
    ASSERT_EQ(mkdir(dir.File("a-directory").c_str(), 0755), 0);
    // Taken after all the inputs are in place, since the check at the end wants exactly these
    // names.
    const std::set<std::string> before = dir.Names();

    std::vector<std::string> arguments = {LogTool()};
    for (const std::string& argument : param.arguments)
        arguments.push_back(argument == "LOG"                ? dir.File("in.log")
                            : argument.rfind("DIR/", 0) == 0 ? dir.File(argument.substr(4))
                                                             : argument);
    // ulimit -f counts blocks of 512 bytes in a POSIX sh, so 8 allows 4096 bytes per file. After
    // the script, sh takes the next argument, the tool's path, as $0 and the rest as "$@". exec
    // then replaces the shell with the tool, which inherits both the limit and the ignored signal,
    // and its exit status is the one seen here.
    if (param.shell)
        // A write limit makes writes past it fail with EFBIG instead of
        // ending the program, once SIGXFSZ is ignored.
        arguments.insert(arguments.begin(),
                         {"sh", "-c", std::string("trap '' XFSZ; ") + param.shell + "; exec \"$0\" \"$@\""});
    const TProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.exitCode, param.status) << Describe(run);
    const std::vector<std::string> lines = SplitText(run.err, '\n');
    // At least one full line. With status 2 more lines may follow the message; for status 1 the
    // check below wants exactly one.
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("tamrisk-log: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(param.says), std::string::npos) << lines[0];
    if (param.status == 1)
    {
        EXPECT_EQ(lines.size(), 2u) << "one line: " << run.err;
    }
    // Fails in both directions: for a new name, such as a temporary file or the directory of
    // split, and for a name that is gone.
    EXPECT_EQ(dir.Names(), before) << "a file was left behind or removed";
    EXPECT_EQ(ReadFile(dir.File("old.csv")), "kept as it was");
}

// LogAsOutput matters most to a user: writing there would replace the log that is being read.
// CsvWriteFailsOverAnOldFile is the case in which old.csv is the target, so its content check has
// its full meaning there. The cases with "ulimit -f 8" begin to write and fail on the way; those
// with status 2 are refused by their arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOutput,
    ::testing::Values(
        TBadOutput{"MissingDirectory",
                   {"csv", "LOG", "-o", "DIR/missing/out.csv"},
                   1,
                   "out.csv: No such file or directory",
                   nullptr},
        TBadOutput{"FileAsDirectory", {"pcapng", "LOG", "-o", "DIR/in.log/out.pcapng"}, 1, "Not a directory", nullptr},
        TBadOutput{"DirectoryAsOutput", {"csv", "LOG", "-o", "DIR/a-directory"}, 1, "Is a directory", nullptr},
        TBadOutput{"LogAsOutput", {"csv", "LOG", "-o", "DIR/in.log"}, 1, "the log itself", nullptr},
        TBadOutput{"SplitIntoAFile", {"split", "LOG", "-o", "DIR/old.csv"}, 1, "Not a directory", nullptr},
        TBadOutput{"SplitUnderAMissingDirectory",
                   {"split", "LOG", "-o", "DIR/missing/streams"},
                   1,
                   "No such file or directory",
                   nullptr},
        TBadOutput{"PcapngWriteFails", {"pcapng", "LOG", "-o", "DIR/out.pcapng"}, 1, "File too large", "ulimit -f 8"},
        TBadOutput{
            "CsvWriteFailsOverAnOldFile", {"csv", "LOG", "-o", "DIR/old.csv"}, 1, "File too large", "ulimit -f 8"},
        TBadOutput{"SplitWriteFailsInANewDirectory",
                   {"split", "LOG", "-o", "DIR/streams"},
                   1,
                   "File too large",
                   "ulimit -f 8"},
        TBadOutput{"UnknownCommand", {"export", "LOG", "-o", "DIR/out.csv"}, 2, "unknown command", nullptr},
        TBadOutput{"NoOutput", {"csv", "LOG"}, 2, "needs -o", nullptr},
        TBadOutput{"ImpossibleDate",
                   {"csv", "LOG", "-o", "DIR/out.csv", "--date", "2024-02-30"},
                   2,
                   "--date wants a date",
                   nullptr},
        TBadOutput{"TwoLogs", {"stats", "LOG", "LOG"}, 2, "one LOG only", nullptr},
        TBadOutput{"StatsWritesNoFile", {"stats", "LOG", "-o", "DIR/out.txt"}, 2, "no -o", nullptr},
        TBadOutput{"BaudBelowTheSlowestRate",
                   {"stats", "LOG", "--baud", "49"},
                   2,
                   "--baud wants a whole rate from 50 to 4000000, not '49'",
                   nullptr},
        TBadOutput{"LineNotAFrame",
                   {"pcapng", "LOG", "-o", "DIR/out.pcapng", "--baud", "9600", "--line", "8X1"},
                   2,
                   "--line wants a character frame",
                   nullptr},
        TBadOutput{"BaudForCsv", {"csv", "LOG", "-o", "DIR/out.csv", "--baud", "9600"}, 2, "not for csv", nullptr}),
    [](const ::testing::TestParamInfo<TBadOutput>& info) { return info.param.name; });

// --- real readers ----------------------------------------------------------

TEST(PcapngExport, TsharkReadsOneInterfacePerPortEveryPacketAndItsTime)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // Unit 1, function 3, ten registers from address 0, and the two bytes of the checksum. The
    // last check of this test reads unit and function back.
    const std::vector<uint8_t> query = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};  // Modbus RTU
    // The last time is earlier than the one before by almost a whole day, so it falls on
    // 2024-05-02. The ports are seen in the order COM1, COM2, COM20, with COM20 well after the
    // first packets.
    const std::vector<TFedChunk> chunks = {
        {"COM1", 10, 15, 30, 42, query},
        {"COM2", 10, 15, 30, 150, Bytes("OK\r\n")},
        // Longer than one packet of Wireshark: two packets of the same time.
        {"COM1", 10, 15, 31, 0, ByteRun(300000, 5, false)},
        {"COM20", 23, 59, 59, 999, {0x00}},  // a port first seen late
        {"COM2", 0, 0, 0, 1, ByteRun(4000, 2, false)},
    };
    WriteFile(dir.File("in.log"), BuildLog(chunks, true));
    // TZ=UTC makes the local times of the log equal to UTC, so the epoch values below follow from
    // the date and the time alone.
    const TProgramRun run = RunProgram(
        {LogTool(), "pcapng", dir.File("in.log"), "-o", dir.File("out.pcapng"), "--date", "2024-05-01"}, {"TZ=UTC"});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);
    // A successful export prints nothing on either stream.
    EXPECT_EQ(run.out + run.err, "");

    std::vector<std::vector<std::string>> frames;
    std::string error;
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"),
                             {"frame.interface_name", "frame.time_epoch", "frame.encap_type", "rtacser.eventtype",
                              "rtacser.timestamp", "data"},
                             frames, error))
        << error;
    // The packet limit includes the RTAC serial header in front of the data, so a packet carries
    // that much less of the record.
    const size_t payload = PCAPNG_PACKET_MAX - RTAC_SERIAL_HEADER_SIZE;
    struct TExpectedFrame
    {
        const char* port;
        const char* epoch;
        std::vector<uint8_t> bytes;
    };
    // 2024-05-01 begins at 1714521600; 10:15:30 adds 36930 and gives 1714558530. The third chunk
    // appears as two frames, split after payload bytes, both with the record's time. The last
    // frame is one day on: 1714521600 + 86400 = 1714608000.
    const std::vector<TExpectedFrame> expected = {
        {"COM1", "1714558530.042000000", query},
        {"COM2", "1714558530.150000000", Bytes("OK\r\n")},
        {"COM1", "1714558531.000000000", {chunks[2].bytes.begin(), chunks[2].bytes.begin() + payload}},
        {"COM1", "1714558531.000000000", {chunks[2].bytes.begin() + payload, chunks[2].bytes.end()}},
        {"COM20", "1714607999.999000000", {0x00}},
        {"COM2", "1714608000.001000000", chunks[4].bytes},
    };
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // tshark numbers frames from 1.
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        ASSERT_EQ(frames[i].size(), 6u);
        EXPECT_EQ(frames[i][0], expected[i].port);
        EXPECT_EQ(frames[i][1], expected[i].epoch);
        EXPECT_EQ(frames[i][2], "153");   // Wireshark's own number for RTAC serial
        EXPECT_EQ(frames[i][3], "0x02");  // DATA_RX_START
        // The header's own time stamp, in microseconds, matches the packet's.
        EXPECT_EQ(frames[i][4], expected[i].epoch);
        std::vector<uint8_t> data;
        ASSERT_TRUE(FromHex(frames[i][5], data)) << frames[i][5];
        // EXPECT_TRUE on the comparison prints the size when it fails; EXPECT_EQ would print the
        // contents of two long vectors.
        EXPECT_TRUE(data == expected[i].bytes) << data.size() << " bytes";
    }

    // The payload decodes as Modbus RTU when told to.
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"), {"mbrtu.unit_id", "modbus.func_code"}, frames, error,
                             {"-d", "rtacser.data,mbrtu", "-c", "1"}))
        << error;
    // "-c 1" stops tshark after the first packet, which is the Modbus query. "-d" sends the
    // payload to the Modbus RTU decoder, because nothing in the file says what protocol the bytes
    // are.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (std::vector<std::string>{"1", "3"}));
}

// --baud and --line name the line in every interface, its description and
// its speed, as capinfos and tshark read them; without them, neither.
TEST(PcapngExport, BaudAndLineNameTheLineOfEveryInterface)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // Two records for COM1 and one for COM2, which gives the packet counts expected below and
    // shows that a port seen again gets no second interface.
    WriteFile(dir.File("in.log"), BuildLog({{"COM1", 10, 0, 0, 0, Bytes("REQ")},
                                            {"COM2", 10, 0, 0, 40, Bytes("ANS")},
                                            {"COM1", 10, 0, 1, 0, Bytes("REQ")}},
                                           true));
    // --line is accepted in lower case and shown in upper case ("8n1.5" becomes "8N1.5"), the
    // order of the two options does not matter, and --baud alone implies 8N1.
    const struct
    {
        std::vector<std::string> options;
        const char* description;  // "" for none
        const char* speed;        // null for none
    } cases[] = {
        {{}, "", nullptr},
        {{"--baud", "19200", "--line", "7E1"}, "19200 baud 7E1", "19200"},
        {{"--line", "8n1.5", "--baud", "50"}, "50 baud 8N1.5", "50"},
        {{"--baud", "4000000"}, "4000000 baud 8N1", "4000000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        // Each case writes to the same out.pcapng, so the later ones also replace an existing
        // file.
        std::vector<std::string> command = {LogTool(), "pcapng",    dir.File("in.log"), "-o", dir.File("out.pcapng"),
                                            "--date",  "2024-05-01"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        const TProgramRun run = RunProgram(command, {"TZ=UTC"});
        ASSERT_TRUE(run.Succeeded()) << Describe(run);

        // Each interface's block, as capinfos lists its fields.
        const TProgramRun info = RunProgram({"capinfos", "-I", dir.File("out.pcapng")});
        ASSERT_TRUE(info.Succeeded()) << Describe(info);
        std::vector<std::map<std::string, std::string>> interfaces;
        // Matches an indented "Name = COM1": group 1 is the field's name, which may contain spaces
        // as in "Number of packets", group 2 is the rest of the line.
        static const std::regex field(R"(^ +(\w[\w ]*\w) = (.*)$)");
        for (const std::string& line : SplitText(info.out, '\n'))
        {
            // A line "Interface #" opens a new map and the field lines after it go into that map.
            // Field lines before the first interface are skipped, because back() needs a non-empty
            // vector.
            std::smatch m;
            if (line.rfind("Interface #", 0) == 0)
                interfaces.emplace_back();
            else if (!interfaces.empty() && std::regex_match(line, m, field))
                interfaces.back()[m[1]] = m[2];
        }
        ASSERT_EQ(interfaces.size(), 2u) << info.out;
        for (size_t i = 0; i < interfaces.size(); ++i)
        {
            // Not const, because operator[] is used below; it inserts an empty value for a missing
            // name, which then equals the "" expected for none.
            std::map<std::string, std::string>& fields = interfaces[i];
            EXPECT_EQ(fields["Name"], i == 0 ? "COM1" : "COM2");
            // The count must come before the lookup in the next line: operator[] would insert the
            // key, and the count would be 1 even without a description in the file.
            EXPECT_EQ(fields.count("Description"), *c.description ? 1u : 0u) << info.out;
            EXPECT_EQ(fields["Description"], c.description);
            // Counted before the lookup for the same reason as the description.
            EXPECT_EQ(fields.count("Speed"), c.speed ? 1u : 0u) << info.out;
            EXPECT_EQ(fields["Speed"], c.speed ? c.speed : "");
            EXPECT_EQ(fields["Number of packets"], i == 0 ? "2" : "1");
        }

        // tshark shows each packet's interface with its description.
        std::vector<std::vector<std::string>> frames;
        std::string error;
        ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"),
                                 {"frame.interface_name", "frame.interface_description", "data.text"}, frames, error,
                                 {"-o", "data.show_as_text:TRUE"}))
            << error;
        // tshark gives an empty description for an interface without one, so the first case
        // expects "" here too. The order is that of the log, not grouped by port.
        const std::vector<std::vector<std::string>> expected = {
            {"COM1", c.description, "REQ"}, {"COM2", c.description, "ANS"}, {"COM1", c.description, "REQ"}};
        EXPECT_EQ(frames, expected);
    }
}

TEST(CsvExport, PythonsCsvReaderReadsEveryFieldBack)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // The first text needs quoting for its comma and its quote, the second holds a line end inside
    // a record, the third has control bytes and bytes above 0x7F, and the last is a single quote
    // character just after midnight.
    const std::vector<TFedChunk> chunks = {
        {"COM1", 10, 15, 30, 42, Bytes("a,b\"c")},
        {"COM2", 10, 15, 30, 150, Bytes("OK\r\n")},
        {"COM1", 23, 59, 59, 999, {0x00, 0x1B, 0x7F, 0x80, 0x9F, 0xA0, 0xE9, 0xFF}},
        {"COM2", 0, 0, 0, 0, Bytes("\"")},
    };
    WriteFile(dir.File("in.log"), BuildLog(chunks, true));
    // This zone is five hours behind UTC, four in its summer time from March to November, so the
    // rows in May end in -04:00. A negative offset is checked here; the date cases above use
    // positive ones.
    const TProgramRun run =
        RunProgram({LogTool(), "csv", dir.File("in.log"), "-o", dir.File("out.csv"), "--date", "2024-05-01"},
                   {"TZ=EST5EDT,M3.2.0,M11.1.0"});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);

    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(ReadCsvWithPython(dir.File("out.csv"), rows, error)) << error;
    // In the text column a control byte is shown by its symbol at U+2400 plus its value: 0x0D as
    // U+240D, 0x1B as U+241B. 0x7F becomes U+2421, 0x80 and 0x9F become a middle dot, and from
    // 0xA0 on the byte is the character of the same number. The column is thus for reading;
    // bytes_hex keeps the exact bytes. The last record comes after a midnight and has the next
    // day's date.
    const std::vector<std::vector<std::string>> expected = {
        {"port", "time", "bytes_hex", "text"},
        {"COM1", "2024-05-01 10:15:30.042-04:00", "61 2C 62 22 63", "a,b\"c"},
        {"COM2", "2024-05-01 10:15:30.150-04:00", "4F 4B 0D 0A", "OK\u240D\u240A"},
        {"COM1", "2024-05-01 23:59:59.999-04:00", "00 1B 7F 80 9F A0 E9 FF",
         "\u2400\u241B\u2421\u00B7\u00B7\u00A0\u00E9\u00FF"},
        {"COM2", "2024-05-02 00:00:00.000-04:00", "22", "\""},
    };
    EXPECT_EQ(rows, expected);
    // RFC 4180 on the bytes themselves: CR LF after every row, quotes doubled
    // inside a quoted field.
    const std::string text = ReadFile(dir.File("out.csv"));
    // Read as raw text because a CSV reader hides these details: it would accept a bare line feed
    // as a row end too.
    EXPECT_EQ(
        text.rfind("port,time,bytes_hex,text\r\nCOM1,2024-05-01 10:15:30.042-04:00,61 2C 62 22 63,\"a,b\"\"c\"\r\n", 0),
        0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(SplitExport, EachPortsBytesInOrderInAFileOfItsOwn)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // COM1 has two chunks with one of COM2 between them, so its file shows whether the pieces are
    // joined in order and without the other port's bytes.
    const std::vector<TFedChunk> chunks = {
        {"COM1", 10, 0, 0, 0, ByteRun(300, 1, true)},
        {"COM2", 10, 0, 0, 1, ByteRun(5, 2, true)},
        {"COM1", 10, 0, 0, 2, ByteRun(4000, 3, true)},
        {"COM3", 10, 0, 0, 3, {}},  // BIN: a chunk of zero bytes writes a record without bytes
    };
    WriteFile(dir.File("in.log"), BuildLog(chunks, false));
    // The directory exists beforehand and already holds a COM2.bin. split must work in it and
    // replace the old file, not append to it.
    ASSERT_EQ(mkdir(dir.File("streams").c_str(), 0755), 0);
    WriteFile(dir.File("streams/COM2.bin"), "an older file of the same name");
    const TProgramRun run = RunProgram({LogTool(), "split", dir.File("in.log"), "-o", dir.File("streams")});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);

    // The expected stream is the data of both COM1 chunks end to end, with no heads or separators.
    std::string com1(chunks[0].bytes.begin(), chunks[0].bytes.end());
    com1.append(chunks[2].bytes.begin(), chunks[2].bytes.end());
    EXPECT_TRUE(ReadFile(dir.File("streams/COM1.bin")) == com1);
    EXPECT_EQ(ReadFile(dir.File("streams/COM2.bin")), std::string(chunks[1].bytes.begin(), chunks[1].bytes.end()));
    // COM3 has a record but no bytes; the list of names below shows that its empty file was in
    // fact made.
    EXPECT_EQ(ReadFile(dir.File("streams/COM3.bin")), "");
    // The complete list, so a temporary file left next to the results would show.
    EXPECT_EQ(dir.Names(),
              (std::set<std::string>{"in.log", "streams", "streams/COM1.bin", "streams/COM2.bin", "streams/COM3.bin"}));
    struct stat status;
    ASSERT_EQ(stat(dir.File("streams/COM1.bin").c_str(), &status), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: nothing may create a file between the two calls.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this is 0644. A file made by mkstemp and merely renamed would show 0600.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "the permissions of a new file";
}

// Event lines through every command: pcapng packets of the nearest RTAC
// serial event type with the event as their comment (line errors typed by
// the kind whose count grew since the port's last count, which starts again
// when the device is back), CSV rows without bytes, no bytes in split, and a
// count per port after the old report.
TEST(EventLineExport, EveryCommandReadsThem)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    struct TEntry
    {
        std::string line;       // after the line feed
        const char* eventType;  // in the pcapng packet
    };
    // COM1's counts step by step: framing 0 to 2 gives 0x07, overrun 0 to 1 gives 0x0a although
    // framing still stands at 2, framing 2 to 3 gives 0x07 again. After "back" the counts start
    // from zero, so 1 parity is a growth (0x08), then 1 break (0x09), then 1 buffer overrun
    // (0x0a), which shares its type with overrun.
    const std::vector<TEntry> entries = {
        {"COM1 10:00:00.000 -- capture started --", "0x00"},
        {"COM2 10:00:00.000 -- capture started --", "0x00"},
        {"COM1 10:00:00.010: 41 42 ", "0x02"},
        {"COM1 10:00:00.020 -- line errors: 2 framing --", "0x07"},
        {"COM1 10:00:00.030 -- line errors: 1 overrun 2 framing --", "0x0a"},
        {"COM1 10:00:00.040 -- line errors: 1 overrun 3 framing --", "0x07"},
        {"COM1 10:00:00.050 -- lost --", "0x05"},
        {"COM2 10:00:00.060: 43 ", "0x02"},
        {"COM1 10:00:01.000 -- back --", "0x00"},
        {"COM1 10:00:01.010 -- line errors: 1 parity --", "0x08"},
        {"COM1 10:00:01.020 -- line errors: 1 parity 1 break --", "0x09"},
        {"COM1 10:00:01.030 -- line errors: 1 buffer overrun 1 parity 1 break --", "0x0a"},
        {"COM2 10:00:02.000 -- capture stopped --", "0x06"},
        {"COM1 10:00:02.000 -- capture stopped --", "0x06"},
    };
    std::string log;
    // Each line starts with its line feed and none ends with one, the form of the log itself.
    for (const TEntry& entry : entries)
        log += "\n" + entry.line;
    WriteFile(dir.File("in.log"), log);

    const TProgramRun pcapng = RunProgram(
        {LogTool(), "pcapng", dir.File("in.log"), "-o", dir.File("out.pcapng"), "--date", "2024-05-01"}, {"TZ=UTC"});
    ASSERT_TRUE(pcapng.Succeeded()) << Describe(pcapng);
    std::vector<std::vector<std::string>> frames;
    std::string error;
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"),
                             {"frame.interface_name", "frame.time_epoch", "rtacser.eventtype", "frame.comment", "data"},
                             frames, error))
        << error;
    ASSERT_EQ(frames.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(entries[i].line);
        // Pads a row whose last fields are empty, so that the indexes up to 4 are in range.
        frames[i].resize(5);
        const std::string& line = entries[i].line;
        EXPECT_EQ(frames[i][0], line.substr(0, 4));
        // In "COM1 10:00:01.010" the seconds are at index 11 and the milliseconds at 14. 10:00:00
        // on 2024-05-01 is 1714557600, so second 1 gives "1714557" and "601", then ".010000000".
        // This holds because all the entries are within the minute of 10:00.
        EXPECT_EQ(frames[i][1], "1714557" + std::to_string(600 + std::stoi(line.substr(11, 2))) + "." +
                                    line.substr(14, 3) + "000000");
        EXPECT_EQ(frames[i][2], entries[i].eventType);
        // Separates the two kinds of line: a record has a colon after its time and no dashes.
        const size_t dashes = line.find(" -- ");
        if (dashes == std::string::npos)
        {
            EXPECT_EQ(frames[i][3], "");
            EXPECT_NE(frames[i][4], "");
        }
        else
        {
            // Cuts " -- " (4) from the front and " --" (3) from the end. For "COM1 10:00:00.050 --
            // lost --" the length is 28 and dashes is 17, so 28 - 17 - 7 = 4 characters remain:
            // "lost".
            EXPECT_EQ(frames[i][3], line.substr(dashes + 4, line.size() - dashes - 7));
            EXPECT_EQ(frames[i][4], "") << "an event carries no bytes";
        }
    }

    const TProgramRun csv = RunProgram(
        {LogTool(), "csv", dir.File("in.log"), "-o", dir.File("out.csv"), "--date", "2024-05-01"}, {"TZ=UTC"});
    ASSERT_TRUE(csv.Succeeded()) << Describe(csv);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ReadCsvWithPython(dir.File("out.csv"), rows, error)) << error;
    // Row 0 is the header, so rows[k] belongs to entries[k - 1]: rows[3] is the record "41 42".
    ASSERT_EQ(rows.size(), entries.size() + 1);
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{"COM1", "2024-05-01 10:00:00.000+00:00", "", "-- capture started --"}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"COM1", "2024-05-01 10:00:00.010+00:00", "41 42", "AB"}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"COM1", "2024-05-01 10:00:00.030+00:00", "",
                                                 "-- line errors: 1 overrun 2 framing --"}));
    EXPECT_EQ(rows[14],
              (std::vector<std::string>{"COM1", "2024-05-01 10:00:02.000+00:00", "", "-- capture stopped --"}));

    const TProgramRun split = RunProgram({LogTool(), "split", dir.File("in.log"), "-o", dir.File("streams")});
    ASSERT_TRUE(split.Succeeded()) << Describe(split);
    // The events around the record add nothing to the stream.
    EXPECT_EQ(ReadFile(dir.File("streams/COM1.bin")), "AB");
    EXPECT_EQ(ReadFile(dir.File("streams/COM2.bin")), "C");

    const TProgramRun stats = RunProgram({LogTool(), "stats", dir.File("in.log"), "--date", "2024-05-01"});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    // Of the fourteen lines only two count as records; the twelve events are counted by the block
    // below.
    EXPECT_NE(stats.out.find(": HEX log, 2 records, dates from --date\n"), std::string::npos) << stats.out;
    const std::string events = "event lines per port:\n"
                               "  COM1: 10 (capture started 1, line errors 6, lost 1, back 1, capture stopped 1)\n"
                               "  COM2: 2 (capture started 1, capture stopped 1)\n";
    // Makes sure that the subtraction in the next line cannot wrap below zero.
    ASSERT_GE(stats.out.size(), events.size());
    // Compares the end of the report, which fixes the events as its last block. The kinds stand in
    // the order in which each port first shows them.
    EXPECT_EQ(stats.out.substr(stats.out.size() - events.size()), events) << stats.out;
}

// The handshake lines' events: in pcapng each packet carries its port's lines
// as the events so far tell them (off again once the port opens, is lost,
// back or closed), each change a STATUS_CHANGE packet, as tshark decodes the
// bits; CSV rows without bytes; a count per event in stats.
TEST(EventLineExport, HandshakeLinesSetThePacketsControlLines)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    struct TEntry
    {
        std::string line;   // after the line feed
        // One digit per line in the order of the fields asked from tshark: "1100" is CTS and DSR
        // on, DCD and RI off.
        const char* lines;  // tshark's rtacser.cts, .dsr, .dcd, .ring of its packet
    };
    // COM1 step by step: DSR on 0100, CTS on 1100, DCD on 1110, CTS off 0110. "lost" clears them
    // all, and DCD on after "back" gives 0010 and not 0110, as DSR is not carried over. The packet
    // of a change already shows the new state, and a packet with bytes shows the state it arrived
    // in.
    const std::vector<TEntry> entries = {
        {"COM1 10:00:00.000 -- capture started --", "0000"},
        {"COM1 10:00:00.000 -- DSR on --", "0100"},
        {"COM2 10:00:00.000 -- capture started --", "0000"},
        {"COM1 10:00:00.010 -- CTS on --", "1100"},
        {"COM1 10:00:00.020: 41 ", "1100"},
        {"COM2 10:00:00.030: 42 ", "0000"},  // the other port's lines are its own
        {"COM2 10:00:00.040 -- RI on --", "0001"},
        {"COM2 10:00:00.040 -- RI off --", "0000"},
        {"COM1 10:00:00.050 -- DCD on --", "1110"},
        {"COM1 10:00:00.060 -- CTS off --", "0110"},
        {"COM1 10:00:00.070: 43 ", "0110"},
        {"COM1 10:00:00.080 -- lost --", "0000"},
        {"COM1 10:00:00.090 -- back --", "0000"},
        {"COM1 10:00:00.090 -- DCD on --", "0010"},
        {"COM1 10:00:00.100: 44 ", "0010"},
        {"COM1 10:00:01.000 -- capture stopped --", "0000"},
        {"COM2 10:00:01.000 -- capture stopped --", "0000"},
    };
    std::string log;
    for (const TEntry& entry : entries)
        log += "\n" + entry.line;
    WriteFile(dir.File("in.log"), log);

    const TProgramRun pcapng = RunProgram(
        {LogTool(), "pcapng", dir.File("in.log"), "-o", dir.File("out.pcapng"), "--date", "2024-05-01"}, {"TZ=UTC"});
    ASSERT_TRUE(pcapng.Succeeded()) << Describe(pcapng);
    std::vector<std::vector<std::string>> frames;
    std::string error;
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"),
                             {"frame.interface_name", "rtacser.eventtype", "rtacser.cts", "rtacser.dsr", "rtacser.dcd",
                              "rtacser.ring", "frame.comment"},
                             frames, error))
        << error;
    ASSERT_EQ(frames.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(entries[i].line);
        // Seven fields are asked for, the last being the comment, which is empty for records.
        frames[i].resize(7);
        EXPECT_EQ(frames[i][0], entries[i].line.substr(0, 4));
        // The four columns joined give the same form as the entry's lines, so a failure shows the
        // whole state at once.
        EXPECT_EQ(frames[i][2] + frames[i][3] + frames[i][4] + frames[i][5], entries[i].lines);
        const std::string& line = entries[i].line;
        // Picks the events that change a line; the other events have types of their own and are
        // checked in the test above.
        if (line.find(" on --") != std::string::npos || line.find(" off --") != std::string::npos)
        {
            EXPECT_EQ(frames[i][1], "0x00") << "a change is a status change";
            // The port, the time and " -- " take 5 + 12 + 4 = 21 characters, and " --" takes 3 at
            // the end. "COM1 10:00:00.010 -- CTS on --" has 30, so 30 - 24 = 6 remain: "CTS on".
            EXPECT_EQ(frames[i][6], line.substr(21, line.size() - 24));
        }
    }
    // A display filter on a line's bit finds the bytes received while it was on.
    std::vector<std::vector<std::string>> whileOn;
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"), {"data"}, whileOn, error,
                             {"-Y", "rtacser.dcd == 1 && rtacser.eventtype == 0x02"}))
        << error;
    // 41 arrived while DCD was still off (1100), 43 and 44 while it was on (0110 and 0010). The
    // condition on the event type keeps out the DCD packets themselves, which carry no bytes.
    EXPECT_EQ(whileOn, (std::vector<std::vector<std::string>>{{"43"}, {"44"}}));

    const TProgramRun csv = RunProgram(
        {LogTool(), "csv", dir.File("in.log"), "-o", dir.File("out.csv"), "--date", "2024-05-01"}, {"TZ=UTC"});
    ASSERT_TRUE(csv.Succeeded()) << Describe(csv);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ReadCsvWithPython(dir.File("out.csv"), rows, error)) << error;
    ASSERT_EQ(rows.size(), entries.size() + 1);
    // Rows are one ahead of entries because of the header: rows[4] is the fourth entry.
    EXPECT_EQ(rows[4], (std::vector<std::string>{"COM1", "2024-05-01 10:00:00.010+00:00", "", "-- CTS on --"}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"COM1", "2024-05-01 10:00:00.020+00:00", "41", "A"}));

    const TProgramRun stats = RunProgram({LogTool(), "stats", dir.File("in.log"), "--date", "2024-05-01"});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    // On and off are counted as separate kinds. DCD on has 2, because it came on again after the
    // device was back.
    const std::string events =
        "event lines per port:\n"
        "  COM1: 9 (capture started 1, DSR on 1, CTS on 1, DCD on 2, CTS off 1, lost 1, back 1, capture stopped 1)\n"
        "  COM2: 4 (capture started 1, RI on 1, RI off 1, capture stopped 1)\n";
    ASSERT_GE(stats.out.size(), events.size());
    EXPECT_EQ(stats.out.substr(stats.out.size() - events.size()), events) << stats.out;
}

// A log of event lines alone has no records to report, but its events.
TEST(EventLineExport, StatsOfEventsAloneCountsThem)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("in.log"), "\nCOM3 10:00:00.000 -- capture started --\nCOM3 10:00:05.000 -- capture stopped --");
    const TProgramRun stats = RunProgram({LogTool(), "stats", dir.File("in.log"), "--date", "2024-05-01"});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    // Compared as a whole: without records there is no table, no midnight count and no turnaround
    // part between the two.
    EXPECT_EQ(stats.out, dir.File("in.log") + ": no records\nevent lines per port:\n"
                                              "  COM3: 2 (capture started 1, capture stopped 1)\n");
}

TEST(StatsReport, PortsBytesRecordsTimesSilencesAndTheBinNote)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // COM1 has gaps of 2 s and of 58 min 58 s, so the second is its longest silence. COM2's only
    // gap runs over midnight, which shows that silences are taken from dated times and per port:
    // the records of COM1 in between do not end it.
    const std::vector<TFedChunk> chunks = {
        {"COM1", 23, 0, 0, 0, ByteRun(10, 1, true)},
        {"COM2", 23, 0, 0, 500, ByteRun(3, 1, true)},
        {"COM1", 23, 0, 2, 0, ByteRun(5, 1, true)},
        {"COM1", 23, 59, 0, 0, ByteRun(1, 1, true)},  // 58 min 58 s after the one before
        {"COM2", 0, 30, 0, 0, ByteRun(4, 1, true)},   // past midnight, 1 h 29 min 59.5 s later
    };
    WriteFile(dir.File("in.log"), BuildLog(chunks, false));
    const TProgramRun run = RunProgram({LogTool(), "stats", dir.File("in.log"), "--date", "2024-05-01"});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);
    const std::vector<std::string> lines = SplitText(run.out, '\n');
    // Guards the indexes up to 6 below.
    ASSERT_GE(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[0], dir.File("in.log") + ": BIN log, 5 records, dates from --date");
    EXPECT_NE(lines[1].find("zero byte is never written"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "port  bytes  records  first                    last                     longest silence");
    // 10 + 5 + 1 = 16 bytes in 3 records. The silence is named by the time of the record before
    // it, here the second one, at 23:00:02.
    EXPECT_EQ(lines[3], "COM1     16        3  2024-05-01 23:00:00.000  2024-05-01 23:59:00.000  "
                        "58 min 58.000 s after 2024-05-01 23:00:02.000");
    EXPECT_EQ(lines[4], "COM2      7        2  2024-05-01 23:00:00.500  2024-05-02 00:30:00.000  "
                        "1 h 29 min 59.500 s after 2024-05-01 23:00:00.500");
    // One for the whole log, although both ports run in the same night: the records are taken in
    // file order, and only the step from 23:59 to 00:30 wraps.
    EXPECT_EQ(lines[5], "midnight crossings: 1");
    // The turnarounds follow (see LogTurnaroundTest).
    EXPECT_EQ(lines[6].rfind("turnarounds A -> B: from the stamp", 0), 0u) << lines[6];
}

// --- logs past 4 GiB ---------------------------------------------------------

// A log of more than 4 GiB, streamed through a named pipe so that nothing is
// written to the disk, with a fault after the 4 GiB: its line and byte offset
// are named exactly, so no count wrapped at 32 bits.
TEST(LargeLog, APlacePastFourGibibytesIsNamedExactly)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string fifo = dir.File("big.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string record = LongRecord(LOG_RECORD_MAX_BYTES, true);  // the longest a log may hold
    // A record is 20 + 3 * 1048576 = 3145748 bytes. 2^32 divided by that is 1365 and a rest, so
    // one more is added: 1366 records make 4297091768 bytes, just past 4294967296.
    const uint64_t records = (uint64_t(1) << 32) / record.size() + 1;
    // Its record head takes 20 bytes with the line feed, the 4 is at 20 and the wrong digit G at
    // 21.
    const std::string fault = "\nCOM2 10:00:00.000: 4G ";
    ASSERT_GT(records * record.size(), uint64_t(1) << 32);

    // The writer stops when the reader has stopped reading.
    signal(SIGPIPE, SIG_IGN);
    // A thread of its own, because opening a named pipe for writing waits until someone opens it
    // for reading, and because the pipe holds far less than the log: reader and writer must run at
    // the same time.
    std::thread writer([&] {
        // O_CLOEXEC keeps the write end out of the program started below; a reader that held it
        // itself would not see the end of the pipe.
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        // write may take a part of the text, so it is repeated from where it stopped. With SIGPIPE
        // ignored, a reader that has gone shows as a result of -1, which ends the loop.
        auto writeAll = [fd](const std::string& text) {
            for (size_t done = 0; done < text.size();)
            {
                const ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n <= 0)
                    return false;
                done += static_cast<size_t>(n);
            }
            return true;
        };
        // Stops at the first failed write instead of trying the remaining gigabytes.
        for (uint64_t i = 0; i < records && writeAll(record); ++i)
        {}
        writeAll(fault);
        close(fd);
    });
    const TProgramRun run = RunProgram({LogTool(), "stats", fifo, "--date", "2024-05-01"});
    // Before the checks and before the function can return, since the thread uses fifo, record and
    // fault by reference.
    writer.join();
    EXPECT_EQ(run.exitCode, 1) << Describe(run);
    // The fault begins after 1366 whole records, so the offset is 4297091768 + 21 = 4297091789.
    // Cut to 32 bits it would be 2124493.
    const uint64_t offset = records * record.size() + 21;  // the G
    EXPECT_EQ(run.err, "tamrisk-log: " + fifo + ": line " + std::to_string(records + 2) + ", byte offset " +
                           std::to_string(offset) +
                           ": not a HEX byte: expected two upper-case hexadecimal digits and a space\n");
}

// --- crash safety -----------------------------------------------------------

// The file system calls of a run of the tool, as strace saw them: each
// fsync with the path its descriptor was opened on, each rename.
struct TSyncEvent
{
    // Also "fsync" for an fdatasync, which TracedSyncs treats as the same.
    std::string call;  // "fsync" or "rename"
    std::string path;  // fsync: the file or directory; rename: the new name
    std::string from;  // rename: the old name
};

// Reads the trace from top to bottom and keeps the order of the calls, which is what the test
// below examines. strace shows a descriptor number in fsync, so the paths are taken from the
// openat calls seen before it.
std::vector<TSyncEvent> TracedSyncs(const std::string& trace)
{
    std::vector<TSyncEvent> events;
    // Holds the latest path per number: descriptors are used again after a close, and a later
    // openat replaces the entry.
    std::map<std::string, std::string> pathOfDescriptor;
    // The result must be a number right after the equals sign and its spaces, so a failed call,
    // shown as -1, does not match.
    static const std::regex openCall(R"re(openat\(AT_FDCWD, "([^"]*)", [^)]*\) += (\d+))re");
    // Only a sync that returned 0 counts.
    static const std::regex syncCall(R"re((fsync|fdatasync)\((\d+)\) += 0)re");
    // Covers rename, renameat and renameat2. The optional parts are groups as well, so the old
    // name is group 3 and the new name group 5.
    static const std::regex renameCall(R"re(rename(at2?)?\((AT_FDCWD, )?"([^"]*)", (AT_FDCWD, )?"([^"]*)".*\) += 0)re");
    for (const std::string& line : SplitText(trace, '\n'))
    {
        std::smatch m;
        // regex_search, not regex_match, because with -f a line begins with the process number. A
        // line gives at most one event.
        if (std::regex_search(line, m, openCall))
            pathOfDescriptor[m[2]] = m[1];
        else if (std::regex_search(line, m, syncCall))
            events.push_back({"fsync", pathOfDescriptor[m[2]], ""});
        else if (std::regex_search(line, m, renameCall))
            events.push_back({"rename", m[5], m[3]});
    }
    return events;
}

// Each output file is on the disk under its temporary name before the rename
// (fsync of the file), and its new name after it (fsync of its directory), so
// that a crash leaves the old file or the new one, never an empty one.
TEST(OutputFiles, AreOnTheDiskBeforeTheRenameAndTheirNameAfter)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // Two ports, so that split writes two files and has two renames to check.
    WriteFile(dir.File("in.log"), "\nCOM1 10:00:00.000: 41 \nCOM2 10:00:00.001: 42 ");
    WriteFile(dir.File("old.csv"), "an older file");
    // csv goes onto an existing file and the other two make new ones, so both replacing and
    // creating are covered.
    const std::vector<std::vector<std::string>> commands = {
        {"pcapng", dir.File("in.log"), "-o", dir.File("out.pcapng"), "--date", "2024-05-01"},
        {"csv", dir.File("in.log"), "-o", dir.File("old.csv"), "--date", "2024-05-01"},
        {"split", dir.File("in.log"), "-o", dir.File("streams")},
    };
    for (const std::vector<std::string>& command : commands)
    {
        SCOPED_TRACE(command[0]);
        // -f follows threads and child processes, -o keeps the trace apart from the tool's own
        // messages, and the list limits it to the calls that TracedSyncs reads.
        std::vector<std::string> arguments = {"strace",
                                              "-f",
                                              "-qq",
                                              "-o",
                                              dir.File("trace"),
                                              "-e",
                                              "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                                              LogTool()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        // LeakSanitizer cannot run under strace (a sanitizer build).
        const TProgramRun run = RunProgram(arguments, {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_TRUE(run.Succeeded()) << Describe(run);
        const std::vector<TSyncEvent> events = TracedSyncs(ReadFile(dir.File("trace")));
        size_t renames = 0;
        for (size_t i = 0; i < events.size(); ++i)
        {
            if (events[i].call != "rename")
                continue;
            ++renames;
            // The directory is what stands before the last slash: for split it is the new streams
            // directory, not the scratch directory.
            const std::string& to = events[i].path;
            const std::string directory = to.substr(0, to.rfind('/'));
            bool fileSynced = false, directorySynced = false;
            // Looks only at events before the rename, and for the old name, under which the file
            // was written.
            for (size_t k = 0; k < i; ++k)
                fileSynced = fileSynced || (events[k].call == "fsync" && events[k].path == events[i].from);
            // Looks only at events after the rename: a sync of the directory made earlier would
            // not cover the new name.
            for (size_t k = i + 1; k < events.size(); ++k)
                directorySynced = directorySynced || (events[k].call == "fsync" && events[k].path == directory);
            EXPECT_TRUE(fileSynced) << events[i].from << " renamed to " << to << " without an fsync before";
            EXPECT_TRUE(directorySynced) << "no fsync of " << directory << " after the rename to " << to;
        }
        // Without this an empty trace would pass, as the loop above would have nothing to check.
        EXPECT_EQ(renames, command[0] == "split" ? 2u : 1u);
    }
}

// A log file created and closed without anything received.
TEST(EmptyLog, EveryCommandGivesAValidEmptyResult)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    // Zero bytes: there is no record to tell HEX from BIN and none to date, and no command may
    // take that for an error.
    WriteFile(dir.File("in.log"), "");
    const TProgramRun pcapng = RunProgram({LogTool(), "pcapng", dir.File("in.log"), "-o", dir.File("out.pcapng")});
    ASSERT_TRUE(pcapng.Succeeded()) << Describe(pcapng);
    std::vector<std::vector<std::string>> frames;
    std::string error;
    // tshark must accept the file, which shows that it is a valid pcapng without packets and not
    // an empty file.
    ASSERT_TRUE(TsharkFields(dir.File("out.pcapng"), {"frame.number"}, frames, error)) << error;
    EXPECT_TRUE(frames.empty());

    const TProgramRun csv = RunProgram({LogTool(), "csv", dir.File("in.log"), "-o", dir.File("out.csv")});
    ASSERT_TRUE(csv.Succeeded()) << Describe(csv);
    // The header is written even when no row follows.
    EXPECT_EQ(ReadFile(dir.File("out.csv")), "port,time,bytes_hex,text\r\n");

    const TProgramRun split = RunProgram({LogTool(), "split", dir.File("in.log"), "-o", dir.File("streams")});
    ASSERT_TRUE(split.Succeeded()) << Describe(split);
    // is_empty throws for a path that does not exist, so this also shows that split made the
    // directory.
    EXPECT_TRUE(fs::is_empty(dir.File("streams")));

    const TProgramRun stats = RunProgram({LogTool(), "stats", dir.File("in.log")});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    // The whole output: with no event lines either, the block that counts them is left out.
    EXPECT_EQ(stats.out, dir.File("in.log") + ": no records\n");
}

}  // namespace
