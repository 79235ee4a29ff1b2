// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log's command line read without running anything: what each form
// of an option gives, what is refused with which message, and that reading a
// command line twice gives the same (getopt's state is the process's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logtool/TLogTool.h"

namespace {

struct TArgumentsCase
{
    const char* name;
    std::vector<std::string> arguments;
    TLogToolRequest request;
    const char* log;  // Run: the log and the output taken
    const char* output;
    const char* message;  // UsageError: a part of the message
    uint32_t baud = 0;    // Run: the --baud taken
};

void PrintTo(const TArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogToolArguments : public ::testing::TestWithParam<TArgumentsCase>
{};

TEST_P(LogToolArguments, AreReadAlikeEveryTime)
{
    const TArgumentsCase& param = GetParam();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        TLogToolOptions options;
        std::string message;
        EXPECT_EQ(ParseLogToolArguments(param.arguments, options, message), param.request) << message;
        if (param.request == TLogToolRequest::Run)
        {
            EXPECT_EQ(options.command, param.arguments[0]);
            EXPECT_EQ(options.log, param.log);
            EXPECT_EQ(options.output, param.output);
            EXPECT_EQ(options.baud, param.baud);
        }
        if (param.message)
        {
            EXPECT_NE(message.find(param.message), std::string::npos) << message;
        }
    }
}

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
        // --baud: the program's rates, for stats only.
        TArgumentsCase{"StatsWithTheSlowestRate",
                       {"stats", "in.log", "--baud", "600"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       600},
        TArgumentsCase{"StatsWithTheFastestRateJoined",
                       {"stats", "--baud=1843200", "in.log"},
                       TLogToolRequest::Run,
                       "in.log",
                       "",
                       nullptr,
                       1843200},
        TArgumentsCase{"StatsWithoutBaud", {"stats", "in.log"}, TLogToolRequest::Run, "in.log", "", nullptr, 0},
        TArgumentsCase{"BaudNotAProgramRate",
                       {"stats", "in.log", "--baud", "9601"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--baud wants one of the rates 600, 1200, 2400, 4800, 9600, 19200, 38400, "
                       "56000, 57600, 115200, 128000, 230400, 250000, 460800, 921600, 1843200, "
                       "not '9601'"},
        TArgumentsCase{"BaudBelowTheRates",
                       {"stats", "in.log", "--baud", "300"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '300'"},
        TArgumentsCase{"BaudAboveTheRates",
                       {"stats", "in.log", "--baud", "3686400"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '3686400'"},
        TArgumentsCase{"BaudPastAnyNumber",
                       {"stats", "in.log", "--baud", "96000000000000000000"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "--baud wants one of the rates"},
        TArgumentsCase{"BaudWithASign",
                       {"stats", "in.log", "--baud", "+9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not '+9600'"},
        TArgumentsCase{"BaudWithALeadingZero",
                       {"stats", "in.log", "--baud", "09600"},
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
        TArgumentsCase{
            "BaudEmpty", {"stats", "in.log", "--baud="}, TLogToolRequest::UsageError, nullptr, nullptr, "not ''"},
        TArgumentsCase{"BaudWithoutItsValue",
                       {"stats", "in.log", "--baud"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "option '--baud' needs a value"},
        TArgumentsCase{"BaudForPcapng",
                       {"pcapng", "in.log", "-o", "x.pcapng", "--baud", "9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not for pcapng"},
        TArgumentsCase{"BaudForCsv",
                       {"csv", "in.log", "-o", "x.csv", "--baud", "9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not for csv"},
        TArgumentsCase{"BaudForSplit",
                       {"split", "in.log", "-o", "d", "--baud", "9600"},
                       TLogToolRequest::UsageError,
                       nullptr,
                       nullptr,
                       "not for split"}),
    [](const ::testing::TestParamInfo<TArgumentsCase>& info) { return info.param.name; });

}  // namespace
