// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: tamrisk-log's command line. The bytes are the arguments after
// the program's name, separated by zero bytes. Each command line is read
// twice (getopt's process-wide state must not carry over) and, when it asks
// for a command, run for real, but on files of a scratch folder: the log and
// the output paths it names are mapped onto a few fixed names there, so that
// no fuzzed path is ever opened or written.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "logtool/TLogTool.h"

namespace {

std::string gFolder;

void WriteText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(text.data(), 1, text.size(), file) == text.size());
    Check(std::fclose(file) == 0);
}

// A path of the scratch folder in place of `given`: one of a few names,
// chosen by the given path, so that the same path maps to the same name.
std::string InScratch(const std::string& kind, const std::string& given, size_t choices)
{
    return gFolder + "/" + kind + std::to_string(std::hash<std::string>()(given) % choices);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tamrisk-args-fuzz-XXXXXX";
    Check(::mkdtemp(&pattern[0]) != nullptr);
    gFolder = pattern;
    // Logs to run on: HEX across midnight and a clock set back, BIN, empty;
    // log3 does not exist and log4 is a folder.
    WriteText(gFolder + "/log0", "\nCOM1 23:59:59.000: 41 0D 0A \n42 \nCOM2 00:00:01.000: 43 \nCOM2 00:00:00.500: 44 ");
    WriteText(gFolder + "/log1", "\nCOM3 10:15:30.042: OK\r\nCOM4 10:15:30.150: AT");
    WriteText(gFolder + "/log2", "");
    Check(::mkdir((gFolder + "/log4").c_str(), 0700) == 0);
    Check(::mkdir((gFolder + "/out").c_str(), 0700) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (gFolder.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    const std::vector<std::string> arguments = FuzzedArguments(data, size);

    TLogToolOptions options, again;
    std::string message, messageAgain;
    const TLogToolRequest request = ParseLogToolArguments(arguments, options, message);
    Check(ParseLogToolArguments(arguments, again, messageAgain) == request && message == messageAgain);
    if (request == TLogToolRequest::UsageError)
        Check(!message.empty());
    if (request != TLogToolRequest::Run)
        return 0;
    Check(options.command == "pcapng" || options.command == "csv" || options.command == "split" ||
          options.command == "stats");
    Check(options.log == again.log && options.output == again.output && options.hasDate == again.hasDate);
    Check(!options.hasDate || (options.date.year >= 1970 && options.date.year <= 9999));

    options.log = InScratch("log", options.log, 5);
    if (!options.output.empty())
        options.output = InScratch("out/", options.output, 3);
    std::ostringstream report;
    std::string error;
    const bool done = RunLogTool(options, report, error);
    Check(done || !error.empty());
    std::error_code ignored;
    std::filesystem::remove_all(gFolder + "/out", ignored);
    Check(::mkdir((gFolder + "/out").c_str(), 0700) == 0);
    return 0;
}
