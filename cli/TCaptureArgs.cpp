// SPDX-License-Identifier: GPL-3.0-or-later
// The parser of tamrisk-capture's command line.
#include "cli/TCaptureArgs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "serial/PortTables.h"

const char* const CAPTURE_USAGE = "Usage: tamrisk-capture [DEVICE1 DEVICE2] -o LOG [--baud N] [--bin] [--rtscts]\n"
                                  "                       [--dtrdsr] [--break PATTERN] [--duration SECONDS]\n"
                                  "                       [--events] [--pcapng]\n"
                                  "\n"
                                  "Records everything that arrives on two serial ports into one log file, as the\n"
                                  "Tamrisk window does, until Ctrl-C, SIGTERM or the end of --duration. Without\n"
                                  "devices, the two ports and the baud rate of Tamrisk.ini.\n"
                                  "\n"
                                  "  DEVICE               COMn (the port as Tamrisk.ini sets it up), COMn=PATH, or\n"
                                  "                       a device PATH (named COM1 for the first, COM2 for the\n"
                                  "                       second)\n"
                                  "  -o, --output LOG     the log file, created or emptied; - for standard output\n"
                                  "  -b, --baud N         the baud rate of both ports (600 .. 1843200)\n"
                                  "      --hex            bytes as hexadecimal values (the default)\n"
                                  "      --bin            bytes as the characters themselves\n"
                                  "      --rtscts         RTS/CTS handshake\n"
                                  "      --dtrdsr         DTR/DSR handshake\n"
                                  "      --break PATTERN  a line break after every PATTERN; $XY is the byte 0xXY\n"
                                  "  -d, --duration SECONDS  stop after this long\n"
                                  "      --events         mark in the log each port opened, closed, lost, back\n"
                                  "                       and its line errors counted\n"
                                  "      --pcapng         write pcapng for Wireshark instead of the text log (as\n"
                                  "                       tamrisk-extcap does); with -o -, for sshdump\n"
                                  "  -h, --help           this text\n"
                                  "      --version        the version\n"
                                  "\n"
                                  "See tamrisk-capture(1).\n";

namespace {

// "COMn" with n in 1..20; the row index in *row.
bool ParsePortName(const std::string& text, unsigned& row)
{
    if (text.size() < 4 || text.size() > 5 || text.compare(0, 3, "COM") != 0)
        return false;
    unsigned number = 0;
    for (size_t i = 3; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (number < 1 || number > PORT_COUNT || text[3] == '0')
        return false;
    row = number - 1;
    return true;
}

bool ParseSeconds(const std::string& text, double& seconds)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // At most a year: a longer capture is not meant.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > 366.0 * 24 * 3600)
        return false;
    seconds = value;
    return true;
}

}  // namespace

bool ParseBaudRate(const std::string& text, uint8_t& index)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long rate = std::strtoul(text.c_str(), nullptr, 10);
    for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
    {
        if (BaudRates[i].rate == rate)
        {
            index = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\')
        {
            quoted += c;
            continue;
        }
        static const char digits[] = "0123456789ABCDEF";
        quoted += "\\x";
        quoted += digits[byte >> 4];
        quoted += digits[byte & 0xF];
    }
    return quoted + "'";
}

std::string RateList()
{
    std::string list;
    for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
        list += (i ? ", " : "") + std::to_string(BaudRates[i].rate);
    return list;
}

bool ParseDeviceArg(const std::string& arg, unsigned defaultRow, TDeviceChoice& choice, std::string& error)
{
    if (arg.empty())
    {
        error = "an empty device name";
        return false;
    }
    const size_t equals = arg.find('=');
    unsigned row = 0;
    if (equals != std::string::npos && ParsePortName(arg.substr(0, equals), row))
    {
        if (equals + 1 == arg.size())
        {
            error = "no device after " + Quoted(arg);
            return false;
        }
        choice = TDeviceChoice{row, arg.substr(equals + 1)};
        return true;
    }
    if (ParsePortName(arg, row))
    {
        choice = TDeviceChoice{row, std::string()};
        return true;
    }
    choice = TDeviceChoice{defaultRow, arg};
    return true;
}

bool ParseCaptureArgs(const std::vector<std::string>& args, TCaptureOptions& options, std::string& error)
{
    options = TCaptureOptions();
    std::vector<std::string> devices;
    bool hasOutput = false;
    bool formatGiven = false;
    bool onlyDevices = false;  // after "--"
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (onlyDevices || arg.empty() || arg[0] != '-' || arg == "-")
        {
            devices.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            onlyDevices = true;
            continue;
        }
        // "--name=value" or "--name value"; short options take the next argument.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos)
        {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        const auto value = [&](std::string& out) {
            if (inlineValue)
            {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
            {
                error = Quoted(name) + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto flag = [&]() {
            if (!inlineValue)
                return true;
            error = Quoted(name) + " takes no value";
            return false;
        };

        std::string text;
        if (name == "-h" || name == "--help")
        {
            if (!flag())
                return false;
            options.help = true;
        }
        else if (name == "--version")
        {
            if (!flag())
                return false;
            options.version = true;
        }
        else if (name == "-o" || name == "--output")
        {
            if (!value(text))
                return false;
            if (text.empty())
            {
                error = "an empty log file name";
                return false;
            }
            options.log = text;
            hasOutput = true;
        }
        else if (name == "-b" || name == "--baud")
        {
            if (!value(text))
                return false;
            uint8_t index = 0;
            if (!ParseBaudRate(text, index))
            {
                error = "--baud takes one of " + RateList() + ", not " + Quoted(text);
                return false;
            }
            options.baudIndex = index;
        }
        else if (name == "--hex" || name == "--bin")
        {
            if (!flag())
                return false;
            const bool hex = name == "--hex";
            if (formatGiven && options.hex != hex)
            {
                error = "--hex and --bin together";
                return false;
            }
            options.hex = hex;
            formatGiven = true;
        }
        else if (name == "--rtscts" || name == "--dtrdsr" || name == "--events" || name == "--pcapng")
        {
            if (!flag())
                return false;
            (name == "--rtscts"   ? options.rtsCts
             : name == "--dtrdsr" ? options.dtrDsr
             : name == "--events" ? options.markEvents
                                  : options.pcapng) = true;
        }
        else if (name == "--break")
        {
            if (!value(text))
                return false;
            options.breakText = text;
        }
        else if (name == "-d" || name == "--duration")
        {
            if (!value(text))
                return false;
            double seconds = 0;
            if (!ParseSeconds(text, seconds))
            {
                error = "--duration takes a number of seconds above 0, not " + Quoted(text);
                return false;
            }
            options.durationSeconds = seconds;
        }
        else
        {
            error = "unknown option " + Quoted(name);
            return false;
        }
    }
    if (options.help || options.version)
        return true;

    if (devices.size() == 1 || devices.size() > 2)
    {
        error = "two devices or none, got " + std::to_string(devices.size());
        return false;
    }
    for (size_t i = 0; i < devices.size(); ++i)
    {
        TDeviceChoice choice;
        if (!ParseDeviceArg(devices[i], static_cast<unsigned>(i), choice, error))
            return false;
        options.devices.push_back(choice);
    }
    if (options.devices.size() == 2 && options.devices[0].row == options.devices[1].row)
    {
        error = "both devices are COM" + std::to_string(options.devices[0].row + 1) + ": give one of them COMn=PATH";
        return false;
    }
    if (!hasOutput)
    {
        error = "no log file: -o LOG";
        return false;
    }
    // pcapng carries each record's bytes as they came: there is no text form
    // to choose and no line to break.
    if (options.pcapng && (formatGiven || options.breakText))
    {
        error = std::string("--pcapng writes the bytes as they came, without ") +
                (formatGiven ? (options.hex ? "--hex" : "--bin") : "--break");
        return false;
    }
    return true;
}
