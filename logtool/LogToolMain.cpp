// tamrisk-log: the command line around the log tool's commands. Exit status
// 0 when done, 1 when the log cannot be read or the output not written, 2 for
// a command line it does not understand.
#include <getopt.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "logtool/TLogTool.h"

namespace {

const char* const USAGE =
    "Usage: tamrisk-log pcapng LOG -o OUT.pcapng [--date YYYY-MM-DD]\n"
    "       tamrisk-log csv LOG -o OUT.csv [--date YYYY-MM-DD]\n"
    "       tamrisk-log split LOG -o DIR\n"
    "       tamrisk-log stats LOG [--date YYYY-MM-DD]\n"
    "\n"
    "Reads a Tamrisk capture log and writes it for Wireshark (one interface per\n"
    "port), as CSV (port,time,bytes_hex,text), as one raw byte file per port\n"
    "(DIR/COM1.bin, ...), or prints a summary per port.\n"
    "\n"
    "  -o, --output PATH    the file to write (pcapng, csv) or the directory (split)\n"
    "      --date DATE      the date of the first record; without it, the date of\n"
    "                       the log's modification, counted back by the midnight\n"
    "                       crossings\n"
    "  -h, --help           this text\n"
    "      --version        the version\n"
    "\n"
    "See tamrisk-log(1).\n";

int UsageError(const std::string& message)
{
    std::cerr << "tamrisk-log: " << message << "\nTry 'tamrisk-log --help'.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return UsageError("no command given");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help")
    {
        std::cout << USAGE;
        return 0;
    }
    if (command == "--version")
    {
        std::cout << LogToolVersionText() << "\n";
        return 0;
    }
    if (command != "pcapng" && command != "csv" && command != "split" && command != "stats")
        return UsageError("unknown command '" + command + "'");

    TLogToolOptions options;
    options.command = command;
    enum { DATE_OPTION = 1000 };
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"date", required_argument, nullptr, DATE_OPTION},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt sees the command's own arguments, with the program's name first
    // for its messages.
    std::vector<char*> arguments(argv + 1, argv + argc);
    std::string programName = "tamrisk-log";
    arguments[0] = &programName[0];
    arguments.push_back(nullptr);
    const int count = argc - 1;
    bool hasOutput = false;
    int c;
    while ((c = getopt_long(count, arguments.data(), "o:h", longOptions, nullptr)) != -1)
    {
        switch (c)
        {
        case 'o':
            options.output = optarg;
            hasOutput = true;
            break;
        case DATE_OPTION:
            if (!ParseCalendarDate(optarg, options.date))
                return UsageError(std::string("--date wants a date YYYY-MM-DD from 1970 on, not '") + optarg + "'");
            options.hasDate = true;
            break;
        case 'h':
            std::cout << USAGE;
            return 0;
        default:
            std::cerr << "Try 'tamrisk-log --help'.\n";
            return 2;
        }
    }
    if (optind >= count)
        return UsageError(command + ": no LOG given");
    if (count - optind > 1)
        return UsageError(command + ": one LOG only, got '" + arguments[optind + 1] + "' as well");
    options.log = arguments[optind];
    if (command == "stats" && hasOutput)
        return UsageError("stats prints its report and writes no file: no -o");
    if (command != "stats" && (!hasOutput || options.output.empty()))
        return UsageError(command + " needs -o " + (command == "split" ? "DIR" : "OUT." + command));
    if (command == "split" && options.hasDate)
        return UsageError("split writes no times: no --date");

    std::string error;
    if (!RunLogTool(options, std::cout, error))
    {
        std::cerr << "tamrisk-log: " << error << "\n";
        return 1;
    }
    return 0;
}
