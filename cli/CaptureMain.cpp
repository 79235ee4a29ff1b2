// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture: the capture engine on the command line, for a box without a
// desktop. Its exit statuses are the capture session's (cli/TCaptureSession.h),
// 2 for a command line it does not accept.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <wx/init.h>

#include "TamriskVersion.h"
#include "cli/TCaptureArgs.h"
#include "cli/TCaptureSession.h"
#include "cli/TCaptureTool.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    TCaptureOptions options;
    std::string error;
    if (!ParseCaptureArgs(args, options, error))
    {
        std::cerr << "tamrisk-capture: " << error << "\n" << CAPTURE_USAGE;
        return EXIT_COMMAND_LINE;
    }
    if (options.help)
    {
        std::cout << CAPTURE_USAGE;
        return 0;
    }
    if (options.version)
    {
        std::cout << "tamrisk-capture " << TAMRISK_VERSION_TEXT << "\n";
        return 0;
    }
    // A log file at the file size limit, or a FIFO whose reader went, is a
    // failed write that holds the data back, not the end of the program.
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
    wxInitializer toolkit;  // wxBase: the settings file and its location
    if (!toolkit.IsOk())
    {
        std::cerr << "tamrisk-capture: cannot set up wxWidgets\n";
        return EXIT_NOT_BEGUN;
    }
#ifdef _WIN32
    const bool terminal = ::_isatty(_fileno(stderr)) != 0;
#else
    const bool terminal = isatty(STDERR_FILENO) == 1;
#endif
    const int status = RunCapture(options, std::cerr, terminal);
    // A stop that gave up left the writer behind, perhaps still in a write:
    // the process ends without destroying what that thread may still use.
    if (status == EXIT_OUTPUT_LOST)
    {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}
