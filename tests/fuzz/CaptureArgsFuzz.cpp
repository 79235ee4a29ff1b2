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
    Check(options.devices.size() <= MAX_CAPTURE_PORTS);
    Check(!options.baudRate || IsValidBaudRate(*options.baudRate));
    Check(IsValidFrame(options.frame));
    for (size_t i = 0; i < options.devices.size(); ++i)
    {
        const TPortConfig& port = options.devices[i].port;
        // A name of the window's rows, each once; a device of its own or,
        // for a bare name, the one Tamrisk.ini gives it.
        Check(port.name.size() >= 4 && port.name.size() <= 5 && port.name.compare(0, 3, "COM") == 0);
        const unsigned long number = std::strtoul(port.name.c_str() + 3, nullptr, 10);
        Check(number >= FIRST_PORT_NUMBER && number <= LAST_PORT_NUMBER && port.name[3] != '0');
        for (size_t j = 0; j < i; ++j)
            Check(options.devices[j].port.name != port.name);
        Check(IsValidFrame(port.frame));
        Check(!options.devices[i].rateGiven || IsValidBaudRate(port.baudRate));
        Check(port.path.find('\0') == std::string::npos);
    }
    Check(!options.durationSeconds || *options.durationSeconds > 0);
    return 0;
}
