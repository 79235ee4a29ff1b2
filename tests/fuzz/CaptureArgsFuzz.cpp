// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: tamrisk-capture's command line. The bytes are the arguments
// after the program's name, separated by zero bytes. The parser reads nothing
// but its arguments, so every command line is parsed for real, twice, and
// what it accepts must be a capture it can set up.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cli/TCaptureArgs.h"
#include "serial/PortTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> arguments = FuzzedArguments(data, size);

    TCaptureOptions options, again;
    std::string error, errorAgain;
    const bool accepted = ParseCaptureArgs(arguments, options, error);
    Check(ParseCaptureArgs(arguments, again, errorAgain) == accepted && error == errorAgain);
    if (!accepted)
    {
        // One line naming the fault.
        Check(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    if (options.help || options.version)
        return 0;
    Check(!options.log.empty());
    Check(options.devices.empty() || options.devices.size() == 2);
    for (const TDeviceChoice& device : options.devices)
        Check(IsValidPortIndex(device.row));
    if (options.devices.size() == 2)
        Check(options.devices[0].row != options.devices[1].row);
    Check(!options.baudIndex || IsValidBaudIndex(*options.baudIndex));
    Check(!options.durationSeconds || *options.durationSeconds > 0);
    return 0;
}
