// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log's command line read without running anything: what each form
// of an option gives, what is refused with which message, and that reading a
// command line twice gives the same (getopt's state is the process's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logtool/TLogTool.h"

namespace {

// Table-driven checks of how a list of arguments becomes a request plus options. A TArgumentsCase
// pairs the list with the request expected and, depending on that request, with the option values
// or a piece of the message to look for. The parameterised test parses the list, compares the
// request, then compares the fields that this request makes meaningful. The table at its
// instantiation supplies the rows and their test names. A separate plain test covers values that
// --line refuses, where the whole message is compared and not just a part. File names such as
// in.log are compared as text and need not exist.
struct TArgumentsCase
{
    // Becomes the last part of the test's name through the lambda at the end of the table.
    // GoogleTest therefore needs it non-empty, unique among the rows and free of blanks and
    // punctuation.
    const char* name;
    // Holds no program name: the list starts with what the user types after it. A Run row must
    // have the command first, because the test compares options.command with element 0.
    std::vector<std::string> arguments;
    // Decides which fields below count: log, output, baud and frame are compared for Run alone, so
    // rows for Help, Version and UsageError pass nullptr for the two texts.
    TLogToolRequest request;
    // Needs a real string in a Run row, and so does output: a command line without -o, such as
    // {"stats", "in.log"}, expects "" there and not nullptr.
    const char* log;  // Run: the log and the output taken
    const char* output;
    // With nullptr the message is not looked at, whatever the request.
    const char* message;        // UsageError: a part of the message
    // Rows that stop before this field get 0, so a Run row that leaves it out still checks
    // something: without --baud the parsed rate must be 0.
    uint32_t baud = 0;          // Run: the --baud taken
    // The default is checked too: a Run row with --baud but no --line expects 8N1. Write it in the
    // form FrameText gives, so the argument 7e1 is expected back as 7E1.
    const char* frame = "8N1";  // Run: the --line taken, in its short form
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TArgumentsCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const TArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries no state of its own; it only ties the row type to GetParam().
class LogToolArguments : public ::testing::TestWithParam<TArgumentsCase>
{};

// All checks here are non-fatal, so one run of a failing row reports each field that differs, and
// the second round still takes place after a failure in the first.
TEST_P(LogToolArguments, AreReadAlikeEveryTime)
{
    const TArgumentsCase& param = GetParam();
    // getopt keeps its scan position in globals, so a parse that relied on their initial values
    // could pass once and then start the next list at the wrong place. Both rounds sit in one test
    // body so that they share a process even when a runner starts each test separately.
    for (int round = 0; round < 2; ++round)
    {
        // A failure reported for round 1 but not for round 0 points to state left over from the
        // first parse.
        SCOPED_TRACE(round);
        // Declared inside the loop, as is message: the second round must fill both itself and
        // cannot pass on values the first one left.
        TLogToolOptions options;
        std::string message;
        // The message is streamed so that a row expected to run, but refused, shows the reason for
        // the refusal.
        EXPECT_EQ(ParseLogToolArguments(param.arguments, options, message), param.request) << message;
        // Tests the expected request, not the returned one. A Run row that gets refused therefore
        // also reports its option fields as wrong; the mismatch of the request is the one to read
        // first.
        if (param.request == TLogToolRequest::Run)
        {
            EXPECT_EQ(options.command, param.arguments[0]);
            // Must hold wherever the log stands among the options. After "--" even an option's
            // spelling is a name: {"stats", "--", "-o"} gives the log "-o" and an empty output.
            EXPECT_EQ(options.log, param.log);
            EXPECT_EQ(options.output, param.output);
            // The digits are read as decimal even with zeros in front: "0009600" must give 9600.
            EXPECT_EQ(options.baud, param.baud);
            // Compares the frame as text, turned back from its parsed form, so differences in how
            // it was typed, such as lower case, drop out.
            EXPECT_EQ(FrameText(options.frame), param.frame);
        }
        // Also keeps a null pointer away from find(), which needs a valid string.
        if (param.message)
        {
            // A part is enough, so a row pins only the words it is about. Where the part ends in a
            // quoted value, as in "not '9600bd'", the closing quote proves that the whole argument
            // is echoed and not just its leading digits.
            EXPECT_NE(message.find(param.message), std::string::npos) << message;
        }
    }
}

// Rows are filled by position, so a new field belongs at the end of the struct with a default. The
// limits are tested from both sides: 50 and 4000000 are taken, 49 and 4000001 refused. An empty
// value differs from a missing one: "--baud=" is refused as not '', while a final "--baud" is told
// that it needs a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogToolArguments,
    ::testing::Values(
        TArgumentsCase{"OptionsAfterTheLog",
                       {"csv", "in.log", "-o", "out.csv"},
                       TLogToolRequest::Run,
                       "in.log",
                       "out.csv",
                       nullptr},
        TArgumentsCase{"OptionsBeforeTheLog",
                       {"pcapng", "--output=out.pcapng", "--date", "2024-05-01", "in.log"},
                       TLogToolRequest::Run,
                       "in.log",
                       "out.pcapng",
                       nullptr},
        TArgumentsCase{"ValueJoinedToTheShortOption",
                       {"split", "-ostreams", "in.log"},
                       TLogToolRequest::Run,
                       "in.log",
                       "streams",
                       nullptr},
        TArgumentsCase{"ALogNamedLikeAnOption", {"stats", "--", "-o"}, TLogToolRequest::Run, "-o", "", nullptr},
        TArgumentsCase{"LongOptionByItsPrefix",
                       {"csv", "in.log", "--out", "x.csv"},
                       TLogToolRequest::Run,
                       "in.log",
                       "x.csv",
                       nullptr},
        TArgumentsCase{"Help", {"csv", "--help"}, TLogToolRequest::Help, nullptr, nullptr, nullptr},
        TArgumentsCase{"Version", {"--version"}, TLogToolRequest::Version, nullptr, nullptr, nullptr},
        TArgumentsCase{"Nothing", {}, TLogToolRequest::UsageError, nullptr, nullptr, "no command given"},
        TArgumentsCase{
            "UnknownCommand", {"export"}, TLogToolRequest::UsageError, nullptr, nullptr, "unknown command 'export'"},
        TArgumentsCase{"UnknownLongOption",
                       {"csv", "in.log", "--frob"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "unknown option '--frob'"},
        TArgumentsCase{"UnknownShortOption",
                       {"csv", "in.log", "-x"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "unknown option '-x'"},
        TArgumentsCase{"OutputWithoutItsValue",
                       {"csv", "in.log", "-o"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "option '-o' needs a value"},
        TArgumentsCase{"DateWithoutItsValue",
                       {"stats", "in.log", "--date"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "option '--date' needs a value"},
        TArgumentsCase{"DateBefore1970",
                       {"stats", "in.log", "--date", "1969-12-31"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--date wants a date"},
        TArgumentsCase{"TwoLogs",
                       {"stats", "a.log", "b.log"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "one LOG only, got 'b.log'"},
        TArgumentsCase{"SplitWithADate",
                       {"split", "in.log", "-o", "d", "--date", "2024-05-01"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "no --date"},
        // --baud: any whole rate a port may be set to, for stats and pcapng.
        TArgumentsCase{"StatsWithTheSlowestRate",
                       {"stats", "in.log", "--baud", "50"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       50},
        TArgumentsCase{"StatsWithTheFastestRateJoined",
                       {"stats", "--baud=4000000", "in.log"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       4000000},
        TArgumentsCase{"ARateNoPortTableOffers",
                       {"stats", "in.log", "--baud", "9601"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       9601},
        TArgumentsCase{"StatsWithoutBaud", {"stats", "in.log"}, TLogToolRequest::Run, "in.log", "", nullptr, 0},
        TArgumentsCase{"PcapngWithBaud",
                       {"pcapng", "in.log", "-o", "x.pcapng", "--baud", "19200"},
                       TLogToolRequest::Run,
                       "in.log",
                       "x.pcapng",
                       nullptr,
                       19200},
        TArgumentsCase{"BaudBelowTheRates",
                       {"stats", "in.log", "--baud", "49"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--baud wants a whole rate from 50 to 4000000, not '49'"},
        TArgumentsCase{
            "BaudZero", {"stats", "in.log", "--baud", "0"}, TLogToolRequest::UsageError, nullptr, nullptr, "not '0'"},
        TArgumentsCase{"BaudAboveTheRates",
                       {"stats", "in.log", "--baud", "4000001"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '4000001'"},
        // Digits past what 32 or 64 bits hold, with a valid rate in their
        // low bits (2^32 + 9600, 2^64 + 9600).
        TArgumentsCase{"BaudPast32Bits",
                       {"stats", "in.log", "--baud", "4294976896"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '4294976896'"},
        TArgumentsCase{"BaudPastAnyNumber",
                       {"stats", "in.log", "--baud", "18446744073709561216"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--baud wants a whole rate"},
        TArgumentsCase{"BaudWithASign",
                       {"stats", "in.log", "--baud", "+9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '+9600'"},
        TArgumentsCase{"BaudWithLeadingZeros",
                       {"stats", "in.log", "--baud", "0009600"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       9600},
        TArgumentsCase{"BaudWithAUnit",
                       {"stats", "in.log", "--baud", "9600bd"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '9600bd'"},
        TArgumentsCase{"BaudWithAFraction",
                       {"stats", "in.log", "--baud", "9600.5"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '9600.5'"},
        TArgumentsCase{
            "BaudEmpty", {"stats", "in.log", "--baud="}, TLogToolRequest::UsageError, nullptr, nullptr, "not ''"},
        TArgumentsCase{"BaudWithoutItsValue",
                       {"stats", "in.log", "--baud"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "option '--baud' needs a value"},
        TArgumentsCase{"BaudForCsv",
                       {"csv", "in.log", "-o", "x.csv", "--baud", "9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--baud describes the line for stats and pcapng: not for csv"},
        TArgumentsCase{"BaudForSplit",
                       {"split", "in.log", "-o", "d", "--baud", "9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not for split"},
        // --line: the character frame of --baud, in its short form.
        TArgumentsCase{"Line8E1",
                       {"stats", "in.log", "--baud", "9600", "--line", "8E1"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       9600,
                       "8E1"},
        TArgumentsCase{"LineInLowerCaseBeforeTheBaud",
                       {"stats", "--line=7e1", "in.log", "--baud", "115200"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       115200,
                       "7E1"},
        TArgumentsCase{"LineWithOneAndAHalfStopBits",
                       {"pcapng", "in.log", "-o", "x.pcapng", "--baud", "50", "--line", "5N1.5"},
                       TLogToolRequest::Run,
                       "in.log",
                       "x.pcapng",
                       nullptr,
                       50,
                       "5N1.5"},
        TArgumentsCase{"LineWithMarkParityAndTwoStopBits",
                       {"stats", "in.log", "--baud", "1200", "--line", "6M2"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       1200,
                       "6M2"},
        TArgumentsCase{"LineWithoutBaud",
                       {"stats", "in.log", "--line", "8E1"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--line gives the character frame at the rate of --baud: give --baud too"},
        TArgumentsCase{"LineForCsv",
                       {"csv", "in.log", "-o", "x.csv", "--line", "8E1"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--line describes the line for stats and pcapng: not for csv"},
        TArgumentsCase{"LineWithoutItsValue",
                       {"stats", "in.log", "--baud", "9600", "--line"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "option '--line' needs a value"}),
    [](const ::testing::TestParamInfo<TArgumentsCase>& info) { return info.param.name; });

// A text that is no character frame is refused, with what a frame is; the
// frame's own reading is tested with TPortConfig.
TEST(LogToolArgumentsLine, WhatIsNoFrameIsRefused)
{
    // Apart from the empty text, each breaks a single part of a frame: 9 data bits, parity X, 3
    // stop bits, and a trailing blank after an otherwise valid 8N1, which shows that the whole
    // text has to match.
    for (const char* text : {"", "9N1", "8X1", "8N3", "8N1 "})
    {
        // The quotes make the empty text and the trailing blank visible in a failure.
        SCOPED_TRACE(std::string("'") + text + "'");
        TLogToolOptions options;
        std::string message;
        // stats and --baud are there so that the value of --line is the only thing wrong. Without
        // --baud, or with csv, the refusal would carry a different message, as the table's rows
        // show.
        EXPECT_EQ(ParseLogToolArguments({"stats", "in.log", "--baud", "9600", "--line", text}, options, message),
                  TLogToolRequest::UsageError);
        // Compares the full message, with the value echoed exactly as given, so any change to its
        // wording has to be made here as well.
        EXPECT_EQ(message, std::string("--line wants a character frame such as 8N1, 8E1 or 7E1 (5 to 8 data bits, "
                                       "parity N, O, E, M or S, 1, 1.5 or 2 stop bits), not '") +
                               text + "'");
    }
}

}  // namespace
