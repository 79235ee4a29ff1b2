// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log: the command line around the log tool's commands. Exit status
// 0 when done, 1 when the log cannot be read or the output not written, 2 for
// a command line it does not understand.
#include <iostream>
#include <string>
#include <vector>

#include "logtool/TLogTool.h"

int main(int argc, char** argv)
{
    TLogToolOptions options;
    std::string message;
    switch (ParseLogToolArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), options, message))
    {
    case TLogToolRequest::Help: std::cout << LOG_TOOL_USAGE; return 0;
    case TLogToolRequest::Version: std::cout << LogToolVersionText() << "\n"; return 0;
    case TLogToolRequest::UsageError:
        std::cerr << "tamrisk-log: " << message << "\nTry 'tamrisk-log --help'.\n";
        return 2;
    case TLogToolRequest::Run: break;
    }
    std::string error;
    if (!RunLogTool(options, std::cout, error))
    {
        std::cerr << "tamrisk-log: " << error << "\n";
        return 1;
    }
    return 0;
}
