// SPDX-License-Identifier: GPL-3.0-or-later
// The parser of tamrisk-capture's command line.
#include "cli/TCaptureArgs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const CAPTURE_USAGE = "Usage: tamrisk-capture [DEVICE...] -o LOG [--baud N] [--line FRAME] [--bin]\n"
                                  "                       [--rtscts] [--dtrdsr] [--break PATTERN]\n"
                                  "                       [--duration SECONDS] [--events] [--flush] [--pcapng]\n"
                                  "\n"
                                  "Records everything that arrives on 1 to 8 serial ports into one log file, as\n"
                                  "the Tamrisk window does, until Ctrl-C, SIGTERM or the end of --duration.\n"
                                  "Without devices, the ports of Tamrisk.ini (port 2 may be none), and\n"
                                  "whether they drop what waited at the open. Its rate and frame go to every\n"
                                  "device that neither the options nor its own @RATE/FRAME give them.\n"
                                  "\n"
                                  "  DEVICE               COMn (the port as Tamrisk.ini sets it up), COMn=PATH, or\n"
                                  "                       a device PATH (named COM1, COM2 ... in order), each\n"
                                  "                       with its own rate and frame if wanted: PATH@9600,\n"
                                  "                       PATH@8E1, PATH@9600/8E1\n"
                                  "  -o, --output LOG     the log file, created or emptied; - for standard output\n"
                                  "  -b, --baud N         the baud rate of the ports, 50 .. 4000000\n"
                                  "      --line FRAME     the character frame of the ports, as 8N1 or 7E1: data\n"
                                  "                       bits, parity (N, O, E, M, S), stop bits (1, 1.5, 2)\n"
                                  "      --data-bits N    5 .. 8 (8 unless given)\n"
                                  "      --parity P       none, odd, even, mark or space (none unless given)\n"
                                  "      --stop-bits S    1, 1.5 or 2 (1 unless given)\n"
                                  "      --hex            bytes as hexadecimal values (the default)\n"
                                  "      --bin            bytes as the characters themselves\n"
                                  "      --rtscts         RTS/CTS handshake\n"
                                  "      --dtrdsr         DTR/DSR handshake\n"
                                  "      --break PATTERN  a line break after every PATTERN; $XY is the byte 0xXY\n"
                                  "  -d, --duration SECONDS  stop after this long\n"
                                  "      --events         mark in the log each port opened, closed, lost, back,\n"
                                  "                       its line errors counted and its handshake lines\n"
                                  "      --flush          drop the bytes that waited in the driver before the\n"
                                  "                       capture began\n"
                                  "      --pcapng         write pcapng for Wireshark instead of the text log (as\n"
                                  "                       tamrisk-extcap does); with -o -, for sshdump\n"
                                  "  -h, --help           this text\n"
                                  "      --version        the version\n"
                                  "\n"
                                  "See tamrisk-capture(1).\n";

namespace {

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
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

// Whether `text` begins as a port name does: "COM" and a digit.
bool LooksLikePortName(const std::string& text)
{
    return text.size() > 3 && text.compare(0, 3, "COM") == 0 && text[3] >= '0' && text[3] <= '9';
}

// "COMn" with n in FIRST_PORT_NUMBER .. LAST_PORT_NUMBER, no leading zero.
bool IsPortName(const std::string& text)
{
    if (!LooksLikePortName(text) || text[3] == '0' || !AllDigits(text.substr(3)) || text.size() > 5)
        return false;
    const unsigned long number = std::strtoul(text.c_str() + 3, nullptr, 10);
    return number >= FIRST_PORT_NUMBER && number <= LAST_PORT_NUMBER;
}

std::string PortNameError(const std::string& name)
{
    return Quoted(name) + " is no port name: the ports are COM" + std::to_string(FIRST_PORT_NUMBER) + " to COM" +
           std::to_string(LAST_PORT_NUMBER);
}

}  // namespace

bool ParseRate(const std::string& text, uint32_t& rate)
{
    if (!AllDigits(text) || text.size() > 8)
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (!IsValidBaudRate(static_cast<uint32_t>(value)))
        return false;
    rate = static_cast<uint32_t>(value);
    return true;
}

std::string RateError(const std::string& option, const std::string& text)
{
    return option + " takes a whole rate from " + std::to_string(MIN_BAUD_RATE) + " to " +
           std::to_string(MAX_BAUD_RATE) + ", not " + Quoted(text);
}

bool ParseDataBits(const std::string& text, uint8_t& dataBits)
{
    if (text.size() != 1 || text[0] < '5' || text[0] > '8')
        return false;
    dataBits = static_cast<uint8_t>(text[0] - '0');
    return true;
}

const char* ParityWord(uint8_t parity)
{
    static const char* const words[] = {"none", "odd", "even", "mark", "space"};
    return parity <= LINE_PARITY_SPACE ? words[parity] : "?";
}

bool ParseParity(const std::string& text, uint8_t& parity)
{
    for (uint8_t code = LINE_PARITY_NONE; code <= LINE_PARITY_SPACE; ++code)
    {
        if (text == ParityWord(code))
        {
            parity = code;
            return true;
        }
    }
    return false;
}

bool ParseFramePart(const std::string& option, const std::string& text, TLineFrame& frame, std::string& error)
{
    const bool ok = option == "--data-bits" ? ParseDataBits(text, frame.dataBits)
                    : option == "--parity"  ? ParseParity(text, frame.parity)
                                            : ParseStopBits(text, frame.stopBits);
    if (!ok)
        error = option + " takes " +
                (option == "--data-bits" ? "5, 6, 7 or 8"
                 : option == "--parity"  ? "none, odd, even, mark or space"
                                         : "1, 1.5 or 2") +
                ", not " + Quoted(text);
    return ok;
}

bool ParseStopBits(const std::string& text, uint8_t& stopBits)
{
    if (text == "1")
        stopBits = STOP_BITS_ONE;
    else if (text == "1.5")
        stopBits = STOP_BITS_ONE_AND_HALF;
    else if (text == "2")
        stopBits = STOP_BITS_TWO;
    else
        return false;
    return true;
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

bool ParseDeviceText(const std::string& text, TDeviceText& parsed, std::string& error)
{
    parsed = TDeviceText();
    size_t at = text.rfind('@');
    while (at != std::string::npos && !(at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9'))
        at = at == 0 ? std::string::npos : text.rfind('@', at - 1);
    if (at == std::string::npos)
    {
        parsed.path = text;
        return true;
    }
    parsed.path = text.substr(0, at);
    const std::string settings = text.substr(at + 1);
    const size_t slash = settings.find('/');
    const std::string ratePart = slash == std::string::npos ? settings : settings.substr(0, slash);
    const std::string framePart = slash == std::string::npos ? std::string() : settings.substr(slash + 1);
    const bool rateOnly = slash == std::string::npos && AllDigits(ratePart);
    const bool frameOnly = slash == std::string::npos && !rateOnly;
    if (!frameOnly)
    {
        if (!AllDigits(ratePart))
        {
            error = Quoted(text) + ": after @ comes a rate, a frame or both, as in @9600/8E1";
            return false;
        }
        uint32_t rate = 0;
        if (!ParseRate(ratePart, rate))
        {
            error = Quoted(text) + ": the rate is a whole number from " + std::to_string(MIN_BAUD_RATE) + " to " +
                    std::to_string(MAX_BAUD_RATE);
            return false;
        }
        parsed.rate = rate;
    }
    if (!rateOnly)
    {
        parsed.frame = ParseFrame(frameOnly ? settings : framePart);
        if (!parsed.frame)
        {
            error = Quoted(text) + ": after @ comes a rate, a frame or both, as in @9600/8E1";
            return false;
        }
    }
    return true;
}

bool ParseDeviceArg(const std::string& arg, const std::string& defaultName, std::optional<uint32_t> rate,
                    std::optional<TLineFrame> frame, TDeviceChoice& choice, std::string& error)
{
    if (arg.empty())
    {
        error = "an empty device name";
        return false;
    }
    choice = TDeviceChoice();
    std::string name = defaultName;
    std::string rest = arg;  // the device's path and settings
    bool ownDevice = true;   // false: the device Tamrisk.ini gives the name
    if (LooksLikePortName(arg))
    {
        const size_t end = arg.find_first_of("=@");
        name = arg.substr(0, end);
        if (!IsPortName(name))
        {
            error = PortNameError(name);
            return false;
        }
        ownDevice = end != std::string::npos && arg[end] == '=';
        rest = end == std::string::npos ? std::string() : arg.substr(ownDevice ? end + 1 : end);
    }
    TDeviceText parsed;
    if (!ParseDeviceText(rest, parsed, error))
        return false;
    if (ownDevice && parsed.path.empty())
    {
        error = "no device in " + Quoted(arg);
        return false;
    }
    if (!ownDevice && !parsed.path.empty())
    {
        // "COM3@x@9600": what stands between the name and the settings.
        error = Quoted(arg) + ": a device after a port name follows '=', as in COM3=/dev/ttyUSB0";
        return false;
    }
    choice.port.name = name;
    choice.port.path = parsed.path;
    const std::optional<TLineFrame> ownFrame = parsed.frame ? parsed.frame : frame;
    choice.frameGiven = ownFrame.has_value();
    if (ownFrame)
        choice.port.frame = *ownFrame;
    const std::optional<uint32_t> ownRate = parsed.rate ? parsed.rate : rate;
    choice.rateGiven = ownRate.has_value();
    if (ownRate)
        choice.port.baudRate = *ownRate;
    return true;
}

bool ParseCaptureArgs(const std::vector<std::string>& args, TCaptureOptions& options, std::string& error)
{
    options = TCaptureOptions();
    std::vector<std::string> devices;
    bool hasOutput = false;
    bool formatGiven = false;
    bool onlyDevices = false;  // after "--"
    std::optional<TLineFrame> line;
    TLineFrame frame;  // the data bits, parity and stop bits options change it
    std::string frameOption;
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
            uint32_t rate = 0;
            if (!ParseRate(text, rate))
            {
                error = RateError("--baud", text);
                return false;
            }
            options.baudRate = rate;
        }
        else if (name == "--line")
        {
            if (!value(text))
                return false;
            line = ParseFrame(text);
            if (!line)
            {
                error = "--line takes a frame such as 8N1 or 7E1 (data bits 5 to 8, parity N, O, E, M or S, stop "
                        "bits 1, 1.5 or 2), not " +
                        Quoted(text);
                return false;
            }
        }
        else if (name == "--data-bits" || name == "--parity" || name == "--stop-bits")
        {
            if (!value(text))
                return false;
            if (!ParseFramePart(name, text, frame, error))
                return false;
            frameOption = name;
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
        else if (name == "--rtscts" || name == "--dtrdsr" || name == "--events" || name == "--pcapng" ||
                 name == "--flush")
        {
            if (!flag())
                return false;
            (name == "--rtscts"   ? options.rtsCts
             : name == "--dtrdsr" ? options.dtrDsr
             : name == "--events" ? options.markEvents
             : name == "--flush"  ? options.flush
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

    // --line is the whole frame; the options of its parts build one from 8N1.
    if (line && !frameOption.empty())
    {
        error = "--line and " + frameOption + " together: --line gives the whole frame";
        return false;
    }
    if (line)
        frame = *line;
    options.frame = frame;
    options.frameGiven = line.has_value() || !frameOption.empty();
    if (devices.size() > MAX_CAPTURE_PORTS)
    {
        error = "at most " + std::to_string(MAX_CAPTURE_PORTS) + " devices, got " + std::to_string(devices.size());
        return false;
    }
    for (size_t i = 0; i < devices.size(); ++i)
    {
        TDeviceChoice choice;
        if (!ParseDeviceArg(devices[i], "COM" + std::to_string(i + 1), options.baudRate,
                            options.frameGiven ? std::optional<TLineFrame>(frame) : std::nullopt, choice, error))
            return false;
        for (const TDeviceChoice& earlier : options.devices)
        {
            if (earlier.port.name == choice.port.name)
            {
                error = "two devices named " + choice.port.name + ": give each its own name, as in COM3=PATH";
                return false;
            }
        }
        choice.port.rtsCts = options.rtsCts;
        choice.port.dtrDsr = options.dtrDsr;
        options.devices.push_back(choice);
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
