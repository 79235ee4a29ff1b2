// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap: Wireshark's capture interface "Tamrisk: serial ports".
// Wireshark runs it from its extcap folder to list the interface, its link
// type and its options, and to capture into a FIFO. Exit status 0 when a
// request was answered, a capture's as the capture session gives it
// (cli/TCaptureSession.h), 2 for a command line it does not accept; each
// failure is one line on standard error, which Wireshark shows.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "TamriskVersion.h"
#include "cli/TCaptureSession.h"
#include "cli/TExtcapArgs.h"
#include "cli/TExtcapTool.h"
#include "serial/SerialDevices.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    TExtcapOptions options;
    std::string error;
    if (!ParseExtcapArgs(args, options, error))
    {
        std::cerr << "tamrisk-extcap: " << error << "\n";
        return EXIT_COMMAND_LINE;
    }
    if (options.help)
    {
        std::cout << EXTCAP_USAGE;
        return 0;
    }
    if (options.version)
    {
        std::cout << "tamrisk-extcap " << TAMRISK_VERSION_TEXT << "\n";
        return 0;
    }
    switch (options.request)
    {
    case TExtcapRequest::Interfaces: std::cout << ExtcapInterfacesText(); return 0;
    case TExtcapRequest::Dlts: std::cout << ExtcapDltsText(); return 0;
    case TExtcapRequest::Config: std::cout << ExtcapConfigText(FindSerialDevices(), options.wiresharkVersion); return 0;
    case TExtcapRequest::ReloadOption:
        std::cout << ExtcapDeviceValuesText(options.reloadPort, FindSerialDevices());
        return 0;
    case TExtcapRequest::Capture: break;
    case TExtcapRequest::None: std::cout << EXTCAP_USAGE; return 0;
    }
#ifdef SIGPIPE
    // Wireshark closing the FIFO is the end of the capture, not of the
    // program: the failed write is seen, and the capture ends cleanly.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    wxInitializer toolkit;  // wxBase, for the engine's strings
    if (!toolkit.IsOk())
    {
        std::cerr << "tamrisk-extcap: cannot set up wxWidgets\n";
        return EXIT_NOT_BEGUN;
    }
    const int status = RunExtcapCapture(options, std::cerr);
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
