// SPDX-License-Identifier: GPL-3.0-or-later
// The turnaround times of `tamrisk-log stats`, read from the built program's
// report on logs the record builder writes: logs whose turnarounds are known
// (runs of records, several ports, the one line of a log of one port, --baud
// with the character frames --line names, midnight, clocks set back), logs of
// more different times than are kept, and the report's older part unchanged
// before them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "LogToolTestSupport.h"

namespace {

// Central European time with its summer time, as a POSIX rule.
const char* const BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

// A record: its port, its time of day "HH:MM:SS.mmm" and how many bytes.
struct TRecordAt
{
    const char* port;
    const char* time;
    size_t bytes;
};

std::string LogOf(const std::vector<TRecordAt>& records)
{
    std::vector<TFedChunk> chunks;
    for (size_t i = 0; i < records.size(); ++i)
    {
        unsigned hour = 0, minute = 0, second = 0, millisecond = 0;
        EXPECT_EQ(std::sscanf(records[i].time, "%u:%u:%u.%u", &hour, &minute, &second, &millisecond), 4)
            << records[i].time;
        chunks.push_back({records[i].port, hour, minute, second, millisecond,
                          ByteRun(records[i].bytes, static_cast<unsigned>(i), false)});
    }
    return BuildLog(chunks, true);
}

// One direction of the report: its summary after "A -> B: ", its line of
// negative times (after the count) or empty, and its histogram's rows with
// times, by label.
struct TDirectionReport
{
    std::string summary;
    std::string negative;
    std::map<std::string, uint64_t> rows;
    uint64_t rowTotal = 0;  // all rows' counts
};

struct TTurnaroundReport
{
    std::string method;  // the line that says how the times are measured
    std::string rounding;
    std::map<std::string, TDirectionReport> directions;  // by "A -> B", in any order
    std::vector<std::string> order;                      // "A -> B" as printed
};

// The turnaround part of a stats report: everything after the midnight line.
bool ParseTurnarounds(const std::string& out, TTurnaroundReport& report, std::string& error)
{
    const std::vector<std::string> lines = SplitText(out, '\n');
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("midnight crossings: ", 0) != 0)
        ++i;
    if (i + 1 >= lines.size() || lines[i + 1].rfind("turnarounds", 0) != 0)
    {
        error = "no turnarounds line after the midnight crossings";
        return false;
    }
    report.method = lines[++i];
    static const std::regex direction(R"(^  (\S+ -> \S+): (.*)$)");
    static const std::regex negative(R"(^    (\d+ negative, .*)$)");
    static const std::regex row(R"(^ +(< 0 ms|\d+ ms|\d+-\d+ ms|\d+\+ ms)  +(\d+)(  #+)?$)");
    TDirectionReport* current = nullptr;
    for (++i; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        std::smatch m;
        if (line.empty() && i + 1 == lines.size())
            break;
        if (line.rfind("  more than ", 0) == 0 && !current)
            report.rounding = line;
        else if (std::regex_match(line, m, direction))
        {
            report.order.push_back(m[1]);
            current = &report.directions[m[1]];
            current->summary = m[2];
        }
        else if (current && std::regex_match(line, m, negative))
            current->negative = m[1];
        else if (current && std::regex_match(line, m, row))
        {
            const uint64_t count = std::stoull(m[2]);
            if (count > 0)
                current->rows[m[1]] = count;
            current->rowTotal += count;
            // The bar: present exactly when the row holds times.
            if ((count > 0) != m[3].matched)
            {
                error = "a bar that does not fit its count: " + line;
                return false;
            }
        }
        else
        {
            error = "unexpected line: '" + line + "'";
            return false;
        }
    }
    return true;
}

struct TExpectedDirection
{
    const char* direction;  // "A -> B"
    const char* summary;    // "N turnarounds, median ...", or "none"
    const char* negative;   // the line of negative times, or null
    std::map<std::string, uint64_t> rows;
};

struct TTurnaroundCase
{
    const char* name;
    std::vector<TRecordAt> records;
    std::vector<std::string> options;  // --date and --baud
    const char* zone;
    const char* method;                          // a part of the method line
    std::vector<TExpectedDirection> directions;  // in the order printed
};

void PrintTo(const TTurnaroundCase& c, std::ostream* os)
{
    *os << c.name;
}

class Turnarounds : public ::testing::TestWithParam<TTurnaroundCase>
{};

TEST_P(Turnarounds, CountMedianPercentileMaximumAndHistogramPerDirection)
{
    const TTurnaroundCase& param = GetParam();
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("in.log"), LogOf(param.records));
    std::vector<std::string> command = {LogTool(), "stats", dir.File("in.log")};
    command.insert(command.end(), param.options.begin(), param.options.end());
    const TProgramRun run = RunProgram(command, {std::string("TZ=") + param.zone});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);

    TTurnaroundReport report;
    std::string error;
    ASSERT_TRUE(ParseTurnarounds(run.out, report, error)) << error << "\n" << run.out;
    EXPECT_NE(report.method.find(param.method), std::string::npos) << report.method;
    EXPECT_EQ(report.rounding, "") << "every time is kept exactly";
    std::vector<std::string> order;
    for (const TExpectedDirection& expected : param.directions)
        order.push_back(expected.direction);
    EXPECT_EQ(report.order, order) << run.out;
    for (const TExpectedDirection& expected : param.directions)
    {
        SCOPED_TRACE(expected.direction);
        const TDirectionReport& got = report.directions[expected.direction];
        EXPECT_EQ(got.summary, expected.summary) << run.out;
        EXPECT_EQ(got.negative, expected.negative ? expected.negative : "") << run.out;
        EXPECT_EQ(got.rows, expected.rows) << run.out;
        // Every turnaround is in one row of the histogram.
        const uint64_t count = std::strtoull(expected.summary, nullptr, 10);
        EXPECT_EQ(got.rowTotal, count) << run.out;
    }
}

const std::vector<std::string> GIVEN_DATE = {"--date", "2024-05-01"};

std::vector<std::string> DateAndBaud(const char* baud)
{
    return {"--date", "2024-05-01", "--baud", baud};
}

std::vector<std::string> DateBaudAndLine(const char* baud, const char* line)
{
    return {"--date", "2024-05-01", "--baud", baud, "--line", line};
}

// A poll: COM3 asks with 8 bytes, COM4 answers with 25, four times.
const std::vector<TRecordAt> POLL = {
    {"COM3", "10:15:30.000", 8}, {"COM4", "10:15:30.039", 25},  // 39 ms, then 961 ms back
    {"COM3", "10:15:31.000", 8}, {"COM4", "10:15:31.038", 25},  // 38, 962
    {"COM3", "10:15:32.000", 8}, {"COM4", "10:15:32.041", 25},  // 41, 959
    {"COM3", "10:15:33.000", 8}, {"COM4", "10:15:33.040", 25},  // 40
};

// Large records at 115200 baud, where 10 and 11 bits a byte round apart:
// 100 bytes take 8.7 ms at 10 bits (9 ms) and 9.5 ms at 11 (10 ms); 250
// bytes 21.7 ms (22) and 23.9 ms (24).
const std::vector<TRecordAt> LARGE_RECORDS = {
    {"COM1", "10:00:00.000", 100},
    {"COM2", "10:00:00.050", 250},
    {"COM1", "10:00:00.500", 100},
    {"COM2", "10:00:00.553", 250},
};

// A half-duplex bus seen by one adapter: the requests and the answers
// alternate on COM1, in the timing of POLL.
const std::vector<TRecordAt> ONE_LINE_POLL = {
    {"COM1", "10:15:30.000", 8}, {"COM1", "10:15:30.039", 25},  // 39 ms, then 961 ms
    {"COM1", "10:15:31.000", 8}, {"COM1", "10:15:31.038", 25},  // 38, 962
    {"COM1", "10:15:32.000", 8}, {"COM1", "10:15:32.041", 25},  // 41, 959
    {"COM1", "10:15:33.000", 8}, {"COM1", "10:15:33.040", 25},  // 40
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Turnarounds,
    ::testing::Values(
        // Ranks ceil(n/2) and ceil(0.95 n): of 38 39 40 41 the 2nd and the
        // 4th; of 959 961 962 the 2nd and the 3rd.
        TTurnaroundCase{"APollAndItsAnswers",
                        POLL,
                        GIVEN_DATE,
                        "UTC",
                        "turnarounds A -> B: from the stamp of A's last record before a record of B to that "
                        "record's stamp",
                        {{"COM3 -> COM4",
                          "4 turnarounds, median 39 ms, 95th percentile 41 ms, max 41 ms",
                          nullptr,
                          {{"20-49 ms", 4}}},
                         {"COM4 -> COM3",
                          "3 turnarounds, median 961 ms, 95th percentile 962 ms, max 962 ms",
                          nullptr,
                          {{"500-999 ms", 3}}}}},
        // At 9600 baud a byte takes 1.0417 ms: 8 bytes end 8 ms after their
        // stamp, 25 bytes 26 ms after: 31 30 33 32, and 935 936 933.
        TTurnaroundCase{"APollFromTheEndOfItsBytes",
                        POLL,
                        DateAndBaud("9600"),
                        "UTC",
                        "turnarounds A -> B: from the estimated end of A's last byte before a record of B (A's "
                        "stamp + 10 bits a byte for 8N1 at 9600 baud) to that record's stamp",
                        {{"COM3 -> COM4",
                          "4 turnarounds, median 31 ms, 95th percentile 33 ms, max 33 ms",
                          nullptr,
                          {{"20-49 ms", 4}}},
                         {"COM4 -> COM3",
                          "3 turnarounds, median 935 ms, 95th percentile 936 ms, max 936 ms",
                          nullptr,
                          {{"500-999 ms", 3}}}}},
        // At 600 baud the bytes take longer than the answer came: 8 bytes end
        // 133 ms after the stamp, 25 bytes 417 ms after; counted below 0.
        TTurnaroundCase{"AnAnswerBeforeTheEstimatedEnd",
                        POLL,
                        DateAndBaud("600"),
                        "UTC",
                        "at 600 baud",
                        {{"COM3 -> COM4",
                          "4 turnarounds, median -94 ms, 95th percentile -92 ms, max -92 ms",
                          "4 negative, down to -95 ms: COM4 stamped before the estimated end of COM3's bytes",
                          {{"< 0 ms", 4}}},
                         {"COM4 -> COM3",
                          "3 turnarounds, median 544 ms, 95th percentile 545 ms, max 545 ms",
                          nullptr,
                          {{"500-999 ms", 3}}}}},
        // At the fastest rate 25 bytes take 0.14 ms: rounded to no time.
        TTurnaroundCase{"TheFastestRate",
                        POLL,
                        DateAndBaud("1843200"),
                        "UTC",
                        "at 1843200 baud",
                        {{"COM3 -> COM4",
                          "4 turnarounds, median 39 ms, 95th percentile 41 ms, max 41 ms",
                          nullptr,
                          {{"20-49 ms", 4}}},
                         {"COM4 -> COM3",
                          "3 turnarounds, median 961 ms, 95th percentile 962 ms, max 962 ms",
                          nullptr,
                          {{"500-999 ms", 3}}}}},
        // Runs of records: the time runs from the last record of the run.
        TTurnaroundCase{"RunsOfSeveralRecords",
                        {{"COM1", "10:00:00.000", 3},
                         {"COM1", "10:00:00.010", 3},
                         {"COM1", "10:00:00.020", 3},
                         {"COM2", "10:00:00.025", 3},  // 5 ms after the third
                         {"COM2", "10:00:00.030", 3},
                         {"COM1", "10:00:00.100", 3},  // 70 ms after the second
                         {"COM1", "10:00:00.200", 3},
                         {"COM2", "10:00:00.203", 3},  // 3 ms
                         {"COM2", "10:00:00.204", 3},
                         {"COM2", "10:00:00.205", 3}},
                        GIVEN_DATE,
                        "UTC",
                        "from the stamp",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median 3 ms, 95th percentile 5 ms, max 5 ms",
                          nullptr,
                          {{"2-4 ms", 1}, {"5-9 ms", 1}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 70 ms, 95th percentile 70 ms, max 70 ms",
                          nullptr,
                          {{"50-99 ms", 1}}}}},
        // Three ports in a ring: each pair with turnarounds, both ways, in
        // the order of the ports' first records.
        TTurnaroundCase{
            "ThreePortsInARing",
            {{"COM1", "10:00:00.000", 1},
             {"COM2", "10:00:00.001", 1},   // 1 ms
             {"COM3", "10:00:00.011", 1},   // 10 ms
             {"COM1", "10:00:00.111", 1},   // 100 ms
             {"COM2", "10:00:00.112", 1},   // 1 ms
             {"COM3", "10:00:00.132", 1}},  // 20 ms
            GIVEN_DATE,
            "UTC",
            "from the stamp",
            {{"COM1 -> COM2", "2 turnarounds, median 1 ms, 95th percentile 1 ms, max 1 ms", nullptr, {{"1 ms", 2}}},
             {"COM2 -> COM1", "none", nullptr, {}},
             {"COM1 -> COM3", "none", nullptr, {}},
             {"COM3 -> COM1",
              "1 turnaround, median 100 ms, 95th percentile 100 ms, max 100 ms",
              nullptr,
              {{"100-199 ms", 1}}},
             {"COM2 -> COM3",
              "2 turnarounds, median 10 ms, 95th percentile 20 ms, max 20 ms",
              nullptr,
              {{"10-19 ms", 1}, {"20-49 ms", 1}}},
             {"COM3 -> COM2", "none", nullptr, {}}}},
        // Twenty answers of 1 to 20 ms: rank 10 and rank 19; the rows
        // between two rows with times are shown empty.
        TTurnaroundCase{"TwentyAnswers",
                        [] {
                            std::vector<TRecordAt> records;
                            static const char* const times[] = {
                                "10:00:00.000", "10:00:00.001", "10:00:01.000", "10:00:01.002", "10:00:02.000",
                                "10:00:02.003", "10:00:03.000", "10:00:03.004", "10:00:04.000", "10:00:04.005",
                                "10:00:05.000", "10:00:05.006", "10:00:06.000", "10:00:06.007", "10:00:07.000",
                                "10:00:07.008", "10:00:08.000", "10:00:08.009", "10:00:09.000", "10:00:09.010",
                                "10:00:10.000", "10:00:10.011", "10:00:11.000", "10:00:11.012", "10:00:12.000",
                                "10:00:12.013", "10:00:13.000", "10:00:13.014", "10:00:14.000", "10:00:14.015",
                                "10:00:15.000", "10:00:15.016", "10:00:16.000", "10:00:16.017", "10:00:17.000",
                                "10:00:17.018", "10:00:18.000", "10:00:18.019", "10:00:19.000", "10:00:19.020"};
                            for (size_t i = 0; i < 40; ++i)
                                records.push_back({i % 2 ? "COM2" : "COM1", times[i], 1});
                            return records;
                        }(),
                        GIVEN_DATE,
                        "UTC",
                        "from the stamp",
                        {{"COM1 -> COM2",
                          "20 turnarounds, median 10 ms, 95th percentile 19 ms, max 20 ms",
                          nullptr,
                          {{"1 ms", 1}, {"2-4 ms", 3}, {"5-9 ms", 5}, {"10-19 ms", 10}, {"20-49 ms", 1}}},
                         {"COM2 -> COM1",
                          "19 turnarounds, median 990 ms, 95th percentile 999 ms, max 999 ms",
                          nullptr,
                          {{"500-999 ms", 19}}}}},
        // The character frame's bits: 8E1 is 11 bits a byte, so at 9600 baud
        // 8 bytes end 9 ms after their stamp and 25 bytes 29 ms after: 30 29
        // 32 31, and 932 933 930.
        TTurnaroundCase{"APollAt8E1",
                        POLL,
                        DateBaudAndLine("9600", "8E1"),
                        "UTC",
                        "turnarounds A -> B: from the estimated end of A's last byte before a record of B (A's "
                        "stamp + 11 bits a byte for 8E1 at 9600 baud) to that record's stamp",
                        {{"COM3 -> COM4",
                          "4 turnarounds, median 30 ms, 95th percentile 32 ms, max 32 ms",
                          nullptr,
                          {{"20-49 ms", 4}}},
                         {"COM4 -> COM3",
                          "3 turnarounds, median 932 ms, 95th percentile 933 ms, max 933 ms",
                          nullptr,
                          {{"500-999 ms", 3}}}}},
        // 7E1 is 10 bits a byte, as 8N1 is: the times of APollFromTheEndOfItsBytes.
        TTurnaroundCase{"APollAt7E1",
                        POLL,
                        DateBaudAndLine("9600", "7E1"),
                        "UTC",
                        "(A's stamp + 10 bits a byte for 7E1 at 9600 baud)",
                        {{"COM3 -> COM4",
                          "4 turnarounds, median 31 ms, 95th percentile 33 ms, max 33 ms",
                          nullptr,
                          {{"20-49 ms", 4}}},
                         {"COM4 -> COM3",
                          "3 turnarounds, median 935 ms, 95th percentile 936 ms, max 936 ms",
                          nullptr,
                          {{"500-999 ms", 3}}}}},
        // 50 - 10 = 40 and 53 - 10 = 43; 500 - 50 - 24 = 426.
        TTurnaroundCase{"LargeRecordsAt8E1",
                        LARGE_RECORDS,
                        DateBaudAndLine("115200", "8E1"),
                        "UTC",
                        "(A's stamp + 11 bits a byte for 8E1 at 115200 baud)",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median 40 ms, 95th percentile 43 ms, max 43 ms",
                          nullptr,
                          {{"20-49 ms", 2}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 426 ms, 95th percentile 426 ms, max 426 ms",
                          nullptr,
                          {{"200-499 ms", 1}}}}},
        // 50 - 9 = 41 and 53 - 9 = 44; 500 - 50 - 22 = 428.
        TTurnaroundCase{"LargeRecordsAt7E1",
                        LARGE_RECORDS,
                        DateBaudAndLine("115200", "7E1"),
                        "UTC",
                        "(A's stamp + 10 bits a byte for 7E1 at 115200 baud)",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median 41 ms, 95th percentile 44 ms, max 44 ms",
                          nullptr,
                          {{"20-49 ms", 2}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 428 ms, 95th percentile 428 ms, max 428 ms",
                          nullptr,
                          {{"200-499 ms", 1}}}}},
        // --baud without --line is 8N1, and says so.
        TTurnaroundCase{"LargeRecordsAt8N1",
                        LARGE_RECORDS,
                        DateAndBaud("115200"),
                        "UTC",
                        "(A's stamp + 10 bits a byte for 8N1 at 115200 baud)",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median 41 ms, 95th percentile 44 ms, max 44 ms",
                          nullptr,
                          {{"20-49 ms", 2}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 428 ms, 95th percentile 428 ms, max 428 ms",
                          nullptr,
                          {{"200-499 ms", 1}}}}},
        // Half bits: 5N1.5 is 7.5 bits, 150 ms a byte at 50 baud, a rate of
        // no port table.
        TTurnaroundCase{"HalfAStopBitAtFiftyBaud",
                        {{"COM1", "10:00:00.000", 1}, {"COM2", "10:00:00.200", 1}, {"COM1", "10:00:01.000", 2}},
                        DateBaudAndLine("50", "5N1.5"),
                        "UTC",
                        "(A's stamp + 7.5 bits a byte for 5N1.5 at 50 baud)",
                        {{"COM1 -> COM2",
                          "1 turnaround, median 50 ms, 95th percentile 50 ms, max 50 ms",
                          nullptr,
                          {{"50-99 ms", 1}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 650 ms, 95th percentile 650 ms, max 650 ms",
                          nullptr,
                          {{"500-999 ms", 1}}}}},
        // A master on COM1 asks two devices, each tapped on a port of its
        // own, at 8E1: 8 bytes end 9 ms, 25 bytes 29 ms after their stamp.
        // The two devices never answer each other: no pair of them.
        TTurnaroundCase{"AMasterAndTwoDevicesAt8E1",
                        {{"COM1", "10:00:00.000", 8},
                         {"COM2", "10:00:00.040", 25},   // 31 ms
                         {"COM1", "10:00:00.500", 8},    // 431 ms
                         {"COM3", "10:00:00.545", 25},   // 36 ms
                         {"COM1", "10:00:01.000", 8},    // 426 ms
                         {"COM2", "10:00:01.038", 25}},  // 29 ms
                        DateBaudAndLine("9600", "8E1"),
                        "UTC",
                        "11 bits a byte for 8E1 at 9600 baud",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median 29 ms, 95th percentile 31 ms, max 31 ms",
                          nullptr,
                          {{"20-49 ms", 2}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 431 ms, 95th percentile 431 ms, max 431 ms",
                          nullptr,
                          {{"200-499 ms", 1}}},
                         {"COM1 -> COM3",
                          "1 turnaround, median 36 ms, 95th percentile 36 ms, max 36 ms",
                          nullptr,
                          {{"20-49 ms", 1}}},
                         {"COM3 -> COM1",
                          "1 turnaround, median 426 ms, 95th percentile 426 ms, max 426 ms",
                          nullptr,
                          {{"200-499 ms", 1}}}}},
        // One line: each record's time since the record before, the answers
        // (38 to 41 ms) and the pauses before the next request (959 to 962)
        // alike; the histogram tells them apart. Ranks 4 and 7 of seven.
        TTurnaroundCase{"OneLineOfRequestsAndAnswers",
                        ONE_LINE_POLL,
                        GIVEN_DATE,
                        "UTC",
                        "turnarounds on one line (one port: requests and answers alike): from the stamp of each "
                        "record to the next record's stamp",
                        {{"COM1 -> COM1",
                          "7 turnarounds, median 41 ms, 95th percentile 962 ms, max 962 ms",
                          nullptr,
                          {{"20-49 ms", 4}, {"500-999 ms", 3}}}}},
        // The answer times from the end of each request: 30 29 32 31 at
        // 8E1, and the pauses from the end of each answer: 932 933 930.
        TTurnaroundCase{"OneLineOfRequestsAndAnswersAt8E1",
                        ONE_LINE_POLL,
                        DateBaudAndLine("9600", "8E1"),
                        "UTC",
                        "turnarounds on one line (one port: requests and answers alike): from the estimated end "
                        "of each record's last byte (its stamp + 11 bits a byte for 8E1 at 9600 baud) to the next "
                        "record's stamp",
                        {{"COM1 -> COM1",
                          "7 turnarounds, median 32 ms, 95th percentile 933 ms, max 933 ms",
                          nullptr,
                          {{"20-49 ms", 4}, {"500-999 ms", 3}}}}},
        // An answer stamped before the end of its request's bytes, and one
        // stamped before its request (the clock set back), on one line.
        TTurnaroundCase{"OneLineBelowZero",
                        {{"COM1", "10:00:05.000", 25}, {"COM1", "10:00:05.020", 8}, {"COM1", "10:00:04.990", 8}},
                        DateAndBaud("9600"),
                        "UTC",
                        "from the estimated end of each record's last byte",
                        {{"COM1 -> COM1",
                          "2 turnarounds, median -38 ms, 95th percentile -6 ms, max -6 ms",
                          "2 negative, down to -38 ms: a record stamped before the estimated end of the bytes "
                          "before it",
                          {{"< 0 ms", 2}}}}},
        TTurnaroundCase{"OneLineWithTheClockSetBack",
                        {{"COM1", "10:00:05.000", 1}, {"COM1", "10:00:04.900", 1}},
                        GIVEN_DATE,
                        "UTC",
                        "from the stamp of each record",
                        {{"COM1 -> COM1",
                          "1 turnaround, median -100 ms, 95th percentile -100 ms, max -100 ms",
                          "1 negative, down to -100 ms: a record stamped before the one before it: a clock set back",
                          {{"< 0 ms", 1}}}}},
        TTurnaroundCase{"ASingleRecord",
                        {{"COM1", "10:00:00.000", 4}},
                        GIVEN_DATE,
                        "UTC",
                        "turnarounds: none, a single record",
                        {}},
        // A log whose first port speaks alone for a while is no one-line
        // log once a second port comes: its first records' times are no
        // turnarounds.
        TTurnaroundCase{"ASecondPortAfterARunOfTheFirst",
                        {{"COM1", "10:00:00.000", 1},
                         {"COM1", "10:00:00.003", 1},
                         {"COM1", "10:00:00.700", 1},
                         {"COM2", "10:00:00.710", 1},   // 10 ms
                         {"COM1", "10:00:00.790", 1}},  // 80 ms
                        GIVEN_DATE,
                        "UTC",
                        "turnarounds A -> B: from the stamp",
                        {{"COM1 -> COM2",
                          "1 turnaround, median 10 ms, 95th percentile 10 ms, max 10 ms",
                          nullptr,
                          {{"10-19 ms", 1}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 80 ms, 95th percentile 80 ms, max 80 ms",
                          nullptr,
                          {{"50-99 ms", 1}}}}},
        // Midnight between the request and the answer, and a pause of two
        // hours over midnight.
        TTurnaroundCase{"AcrossMidnight",
                        {{"COM1", "23:59:59.980", 2},
                         {"COM2", "00:00:00.015", 2},   // 35 ms, on the next day
                         {"COM1", "00:00:00.500", 2},   // 485 ms
                         {"COM2", "23:00:00.000", 2},   // 22 h 59 min 59.5 s, the same day
                         {"COM1", "01:00:00.000", 2}},  // 2 h, the day after
                        GIVEN_DATE,
                        "UTC",
                        "from the stamp",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median 35 ms, 95th percentile 82799500 ms, max 82799500 ms",
                          nullptr,
                          {{"20-49 ms", 1}, {"50000000-99999999 ms", 1}}},
                         {"COM2 -> COM1",
                          "2 turnarounds, median 485 ms, 95th percentile 7200000 ms, max 7200000 ms",
                          nullptr,
                          {{"200-499 ms", 1}, {"5000000-9999999 ms", 1}}}}},
        // Across midnight with --baud: 3 bytes at 1200 baud end 25 ms after
        // their stamp.
        TTurnaroundCase{"AcrossMidnightFromTheEndOfTheBytes",
                        {{"COM1", "23:59:59.980", 3}, {"COM2", "00:00:00.015", 3}, {"COM1", "00:00:00.050", 3}},
                        DateAndBaud("1200"),
                        "UTC",
                        "at 1200 baud",
                        {{"COM1 -> COM2",
                          "1 turnaround, median 10 ms, 95th percentile 10 ms, max 10 ms",
                          nullptr,
                          {{"10-19 ms", 1}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 10 ms, 95th percentile 10 ms, max 10 ms",
                          nullptr,
                          {{"10-19 ms", 1}}}}},
        // A step back of less than 12 hours is a clock set back on the same
        // day: the answer stamped before the request counts below 0. A step
        // back of more than 12 hours is the next day.
        TTurnaroundCase{"AClockSetBack",
                        {{"COM1", "10:00:05.000", 1},
                         {"COM2", "10:00:04.900", 1},   // -100 ms
                         {"COM1", "10:00:05.000", 1},   // 100 ms
                         {"COM2", "20:00:00.000", 1},   // 9 h 59 min 55 s
                         {"COM1", "07:00:00.000", 1}},  // 11 h, the next day
                        GIVEN_DATE,
                        "UTC",
                        "from the stamp",
                        {{"COM1 -> COM2",
                          "2 turnarounds, median -100 ms, 95th percentile 35995000 ms, max 35995000 ms",
                          "1 negative, down to -100 ms: COM2 stamped before COM1's record: a clock set back",
                          {{"< 0 ms", 1}, {"20000000-49999999 ms", 1}}},
                         {"COM2 -> COM1",
                          "2 turnarounds, median 100 ms, 95th percentile 39600000 ms, max 39600000 ms",
                          nullptr,
                          {{"100-199 ms", 1}, {"20000000-49999999 ms", 1}}}}},
        // A pause of more than 12 hours over midnight whose time of day went
        // back by less: the tool's date rules put it on the same day.
        TTurnaroundCase{"APauseOverMidnightThatLooksLikeAClockSetBack",
                        {{"COM1", "20:00:00.000", 1}, {"COM2", "09:00:00.000", 1}},
                        GIVEN_DATE,
                        "UTC",
                        "from the stamp",
                        {{"COM1 -> COM2",
                          "1 turnaround, median -39600000 ms, 95th percentile -39600000 ms, max "
                          "-39600000 ms",
                          "1 negative, down to -39600000 ms: COM2 stamped before COM1's record: a clock set back",
                          {{"< 0 ms", 1}}},
                         {"COM2 -> COM1", "none", nullptr, {}}}},
        // Summer time ends at 03:00 on 2024-10-27: 02:59:59.900 in summer
        // time, then 02:00:00.100 in winter time is 200 ms later.
        TTurnaroundCase{"TheClocksGoBack",
                        {{"COM1", "02:59:59.900", 1}, {"COM2", "02:00:00.100", 1}, {"COM1", "02:00:00.300", 1}},
                        {"--date", "2024-10-27"},
                        BERLIN,
                        "from the stamp",
                        {{"COM1 -> COM2",
                          "1 turnaround, median 200 ms, 95th percentile 200 ms, max 200 ms",
                          nullptr,
                          {{"200-499 ms", 1}}},
                         {"COM2 -> COM1",
                          "1 turnaround, median 200 ms, 95th percentile 200 ms, max 200 ms",
                          nullptr,
                          {{"200-499 ms", 1}}}}}),
    [](const ::testing::TestParamInfo<TTurnaroundCase>& info) { return info.param.name; });

// The date from the file's modification time across a midnight gives the
// same turnarounds as --date.
TEST(TurnaroundDates, FromTheModificationTimeAcrossMidnight)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("in.log"),
              LogOf({{"COM1", "23:59:59.990", 1}, {"COM2", "00:00:00.020", 1}, {"COM1", "00:00:00.040", 1}}));
    const TProgramRun run = RunProgram({LogTool(), "stats", dir.File("in.log")}, {"TZ=UTC"});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);
    EXPECT_NE(run.out.find("dates from the file's modification time"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  COM1 -> COM2: 1 turnaround, median 30 ms, 95th percentile 30 ms, max 30 ms\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  COM2 -> COM1: 1 turnaround, median 20 ms, 95th percentile 20 ms, max 20 ms\n"),
              std::string::npos)
        << run.out;
}

// More different times than are kept: 70000 answers of 0 to 69999 ms. The
// count, the maximum and the histogram stay exact; the median and the 95th
// percentile are rounded toward 0 by less than the report says.
TEST(TurnaroundMemory, PastTheTimesKeptTheMedianAndPercentileAreRoundedWithinWhatTheReportSays)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    constexpr uint32_t ANSWERS = 70000;
    constexpr uint64_t DAY_MS = 24ull * 3600 * 1000;
    std::vector<TFedChunk> chunks;
    uint64_t at = 0;
    auto add = [&](const char* port) {
        const uint64_t ms = at % DAY_MS;
        chunks.push_back({port,
                          static_cast<unsigned>(ms / 3600000),
                          static_cast<unsigned>(ms / 60000 % 60),
                          static_cast<unsigned>(ms / 1000 % 60),
                          static_cast<unsigned>(ms % 1000),
                          {0x01}});
    };
    // Answer i after i ms, in an order that is not sorted, then the next
    // request 1 ms after the answer.
    for (uint32_t i = 0; i < ANSWERS; ++i)
    {
        add("COM1");
        at += (i * 7919ull) % ANSWERS;
        add("COM2");
        at += 1;
    }
    WriteFile(dir.File("in.log"), BuildLog(chunks, true));
    const TProgramRun run = RunProgram({LogTool(), "stats", dir.File("in.log"), "--date", "2024-05-01"}, {"TZ=UTC"});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);
    TTurnaroundReport report;
    std::string error;
    ASSERT_TRUE(ParseTurnarounds(run.out, report, error)) << error << "\n" << run.out;

    std::smatch m;
    ASSERT_TRUE(std::regex_match(report.rounding, m,
                                 std::regex(R"(  more than 65536 different times: medians and 95th percentiles from )"
                                            R"((\d+) ms on are rounded toward 0 by less than ([0-9.e-]+)%)")))
        << report.rounding;
    const double exactBelow = std::stod(m[1]);
    const double share = std::stod(m[2]) / 100;
    EXPECT_GT(exactBelow, 1000) << "small times stay exact";
    EXPECT_LT(share, 0.01);

    const TDirectionReport& answers = report.directions["COM1 -> COM2"];
    ASSERT_TRUE(std::regex_match(answers.summary, m,
                                 std::regex(R"(70000 turnarounds, median (\d+) ms, 95th percentile (\d+) ms, )"
                                            R"(max 69999 ms)")))
        << answers.summary;
    // The times are 0 .. 69999 once each: rank 35000 is 34999, rank 66500 is 66499.
    for (const auto& check : {std::make_pair(std::stod(m[1]), 34999.0), std::make_pair(std::stod(m[2]), 66499.0)})
    {
        EXPECT_LE(check.first, check.second);
        EXPECT_GT(check.first, check.second * (1 - share));
    }
    const std::map<std::string, uint64_t> rows = {{"0 ms", 1},
                                                  {"1 ms", 1},
                                                  {"2-4 ms", 3},
                                                  {"5-9 ms", 5},
                                                  {"10-19 ms", 10},
                                                  {"20-49 ms", 30},
                                                  {"50-99 ms", 50},
                                                  {"100-199 ms", 100},
                                                  {"200-499 ms", 300},
                                                  {"500-999 ms", 500},
                                                  {"1000-1999 ms", 1000},
                                                  {"2000-4999 ms", 3000},
                                                  {"5000-9999 ms", 5000},
                                                  {"10000-19999 ms", 10000},
                                                  {"20000-49999 ms", 30000},
                                                  {"50000-99999 ms", 20000}};
    EXPECT_EQ(answers.rows, rows);
    EXPECT_EQ(report.directions["COM2 -> COM1"].summary,
              "69999 turnarounds, median 1 ms, 95th percentile 1 ms, max 1 ms");
}

// A log of one port keeps its times within the same bounds. In a log of two
// ports the times between one port's records are no turnarounds: kept while
// only the first port has been seen, they go when the second comes, rounding
// and all, and they are never kept after it.
TEST(TurnaroundMemory, OneLinesTimesAreBoundedAndNeverKeptBesideASecondPort)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    std::vector<TFedChunk> chunks;
    uint64_t at = 0;
    auto add = [&](const char* port) {
        chunks.push_back({port,
                          static_cast<unsigned>(at / 3600000 % 24),
                          static_cast<unsigned>(at / 60000 % 60),
                          static_cast<unsigned>(at / 1000 % 60),
                          static_cast<unsigned>(at % 1000),
                          {0x01}});
    };
    // 70001 records of COM1, 70000 different times between them (0 to 69999
    // ms) in an order that is not sorted.
    auto addRun = [&] {
        constexpr uint32_t TIMES = 70000;
        add("COM1");
        for (uint32_t i = 0; i < TIMES; ++i)
        {
            at += (i * 7919ull) % TIMES;
            add("COM1");
        }
    };
    addRun();
    WriteFile(dir.File("one.log"), BuildLog(chunks, true));
    at += 5;
    add("COM2");  // 5 ms after the last record of COM1
    at += 2;
    add("COM1");  // 2 ms after COM2's
    WriteFile(dir.File("then-two.log"), BuildLog(chunks, true));
    chunks.clear();
    at = 0;
    add("COM2");
    at += 3;
    addRun();  // the first 3 ms after COM2's
    WriteFile(dir.File("two-first.log"), BuildLog(chunks, true));

    std::map<std::string, TTurnaroundReport> reports;
    for (const char* log : {"one.log", "then-two.log", "two-first.log"})
    {
        SCOPED_TRACE(log);
        const TProgramRun run = RunProgram({LogTool(), "stats", dir.File(log), "--date", "2024-05-01"}, {"TZ=UTC"});
        ASSERT_TRUE(run.Succeeded()) << Describe(run);
        std::string error;
        ASSERT_TRUE(ParseTurnarounds(run.out, reports[log], error)) << error << "\n" << run.out;
    }
    TTurnaroundReport& one = reports["one.log"];
    EXPECT_EQ(one.rounding.rfind("  more than 65536 different times", 0), 0u) << one.rounding;
    ASSERT_EQ(one.order, std::vector<std::string>{"COM1 -> COM1"});
    EXPECT_TRUE(
        std::regex_match(one.directions["COM1 -> COM1"].summary,
                         std::regex(R"(70000 turnarounds, median \d+ ms, 95th percentile \d+ ms, max 69999 ms)")))
        << one.directions["COM1 -> COM1"].summary;

    TTurnaroundReport& thenTwo = reports["then-two.log"];
    EXPECT_EQ(thenTwo.rounding, "") << "the times of the one line are gone";
    EXPECT_EQ(thenTwo.order, (std::vector<std::string>{"COM1 -> COM2", "COM2 -> COM1"}));
    EXPECT_EQ(thenTwo.directions["COM1 -> COM2"].summary, "1 turnaround, median 5 ms, 95th percentile 5 ms, max 5 ms");
    EXPECT_EQ(thenTwo.directions["COM2 -> COM1"].summary, "1 turnaround, median 2 ms, 95th percentile 2 ms, max 2 ms");

    TTurnaroundReport& twoFirst = reports["two-first.log"];
    EXPECT_EQ(twoFirst.rounding, "") << "no time between two records of COM1 is kept";
    EXPECT_EQ(twoFirst.order, (std::vector<std::string>{"COM2 -> COM1", "COM1 -> COM2"}));
    EXPECT_EQ(twoFirst.directions["COM2 -> COM1"].summary, "1 turnaround, median 3 ms, 95th percentile 3 ms, max 3 ms");
    EXPECT_EQ(twoFirst.directions["COM1 -> COM2"].summary, "none");
}

// The report before the turnarounds is as it was: the table and the midnight
// line, then the turnarounds.
TEST(TurnaroundReport, ComesAfterTheOlderReportAndSaysHowItMeasures)
{
    TScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    WriteFile(dir.File("in.log"), LogOf({{"COM3", "10:15:30.042", 8}, {"COM4", "10:15:30.081", 25}}));
    const TProgramRun run =
        RunProgram({LogTool(), "stats", dir.File("in.log"), "--date", "2024-05-01", "--baud", "19200"}, {"TZ=UTC"});
    ASSERT_TRUE(run.Succeeded()) << Describe(run);
    EXPECT_EQ(run.out, dir.File("in.log") +
                           ": HEX log, 2 records, dates from --date\n"
                           "port  bytes  records  first                    last                     longest silence\n"
                           "COM3      8        1  2024-05-01 10:15:30.042  2024-05-01 10:15:30.042  -\n"
                           "COM4     25        1  2024-05-01 10:15:30.081  2024-05-01 10:15:30.081  -\n"
                           "midnight crossings: 0\n"
                           "turnarounds A -> B: from the estimated end of A's last byte before a record of B (A's "
                           "stamp + 10 bits a byte for 8N1 at 19200 baud) to that record's stamp\n"
                           "  COM3 -> COM4: 1 turnaround, median 35 ms, 95th percentile 35 ms, max 35 ms\n"
                           "    20-49 ms  1  ########################################\n"
                           "  COM4 -> COM3: none\n");
}

}  // namespace
