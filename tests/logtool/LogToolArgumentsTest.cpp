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
    const char* log;      // Run: the log and the output taken
    const char* output;
    const char* message;  // UsageError: a part of the message
};

void PrintTo(const TArgumentsCase& c, std::ostream* os) { *os << c.name; }

class LogToolArguments : public ::testing::TestWithParam<TArgumentsCase> {};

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
        TArgumentsCase{"OptionsAfterTheLog", {"csv", "in.log", "-o", "out.csv"}, TLogToolRequest::Run, "in.log",
                       "out.csv", nullptr},
        TArgumentsCase{"OptionsBeforeTheLog", {"pcapng", "--output=out.pcapng", "--date", "2024-05-01", "in.log"},
                       TLogToolRequest::Run, "in.log", "out.pcapng", nullptr},
        TArgumentsCase{"ValueJoinedToTheShortOption", {"split", "-ostreams", "in.log"}, TLogToolRequest::Run,
                       "in.log", "streams", nullptr},
        TArgumentsCase{"ALogNamedLikeAnOption", {"stats", "--", "-o"}, TLogToolRequest::Run, "-o", "", nullptr},
        TArgumentsCase{"LongOptionByItsPrefix", {"csv", "in.log", "--out", "x.csv"}, TLogToolRequest::Run, "in.log",
                       "x.csv", nullptr},
        TArgumentsCase{"Help", {"csv", "--help"}, TLogToolRequest::Help, nullptr, nullptr, nullptr},
        TArgumentsCase{"Version", {"--version"}, TLogToolRequest::Version, nullptr, nullptr, nullptr},
        TArgumentsCase{"Nothing", {}, TLogToolRequest::UsageError, nullptr, nullptr, "no command given"},
        TArgumentsCase{"UnknownCommand", {"export"}, TLogToolRequest::UsageError, nullptr, nullptr,
                       "unknown command 'export'"},
        TArgumentsCase{"UnknownLongOption", {"csv", "in.log", "--frob"}, TLogToolRequest::UsageError, nullptr,
                       nullptr, "unknown option '--frob'"},
        TArgumentsCase{"UnknownShortOption", {"csv", "in.log", "-x"}, TLogToolRequest::UsageError, nullptr, nullptr,
                       "unknown option '-x'"},
        TArgumentsCase{"OutputWithoutItsValue", {"csv", "in.log", "-o"}, TLogToolRequest::UsageError, nullptr,
                       nullptr, "option '-o' needs a value"},
        TArgumentsCase{"DateWithoutItsValue", {"stats", "in.log", "--date"}, TLogToolRequest::UsageError, nullptr,
                       nullptr, "option '--date' needs a value"},
        TArgumentsCase{"DateBefore1970", {"stats", "in.log", "--date", "1969-12-31"}, TLogToolRequest::UsageError,
                       nullptr, nullptr, "--date wants a date"},
        TArgumentsCase{"TwoLogs", {"stats", "a.log", "b.log"}, TLogToolRequest::UsageError, nullptr, nullptr,
                       "one LOG only, got 'b.log'"},
        TArgumentsCase{"SplitWithADate", {"split", "in.log", "-o", "d", "--date", "2024-05-01"},
                       TLogToolRequest::UsageError, nullptr, nullptr, "no --date"}),
    [](const ::testing::TestParamInfo<TArgumentsCase>& info) { return info.param.name; });

} // namespace
