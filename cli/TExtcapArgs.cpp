// SPDX-License-Identifier: GPL-3.0-or-later
// The parser of tamrisk-extcap's command line.
#include "cli/TExtcapArgs.h"

#include <cstdlib>

#include "cli/TCaptureArgs.h"

// Turns the arguments Wireshark passes into one request plus its options, without opening a device
// or the FIFO. A single pass over the arguments first gathers flags and texts, in whatever order
// they come; only then are the request flags weighed against each other and, for a capture, the
// device texts turned into port settings. The first fault ends the parse with a one-line error.
// The device option matcher serves both the real options and the name given for a reload, and the
// version check stands apart from the parse, working on the text the parse stored.
const char* const EXTCAP_INTERFACE = "tamrisk";
// Compared exactly, case included, so "None" would be taken as a device path.
const char* const EXTCAP_NO_DEVICE = "none";

// The port count, rate limits and defaults in this text are typed by hand: a change to
// MAX_CAPTURE_PORTS or EXTCAP_DEFAULT_BAUD_RATE must be repeated here.
const char* const EXTCAP_USAGE =
    "Usage: tamrisk-extcap --extcap-interfaces [--extcap-version=V]\n"
    "       tamrisk-extcap --extcap-interface tamrisk --extcap-dlts\n"
    "       tamrisk-extcap --extcap-interface tamrisk --extcap-config [--extcap-version=V]\n"
    "                      [--extcap-reload-option deviceN]\n"
    "       tamrisk-extcap --extcap-interface tamrisk --capture --fifo PATH\n"
    "                      --device1 DEVICE [--device2 DEVICE ... --device8 DEVICE]\n"
    "                      [--baud N] [--data-bits N] [--parity P] [--stop-bits S]\n"
    "                      [--rtscts] [--dtrdsr] [--events] [--flush]\n"
    "\n"
    "Wireshark's capture interface \"Tamrisk: serial ports\": writes what arrives on\n"
    "1 to 8 serial ports to PATH as pcapng, a packet per record, port n as COMn,\n"
    "until Wireshark stops it (SIGTERM, SIGINT) or closes PATH. Wireshark runs it\n"
    "from its extcap folder; it is not meant to be run by hand.\n"
    "\n"
    "  --device1 .. --device8 DEVICE  the device of each port, e.g. /dev/ttyUSB0,\n"
    "                       with its own rate and frame if wanted (PATH@9600/8E1);\n"
    "                       none (or empty) leaves a port unused; port 1 is needed\n"
    "  --baud N             the baud rate of the ports, 50 .. 4000000 (9600 if not\n"
    "                       given)\n"
    "  --data-bits N        5 .. 8 (8 unless given)\n"
    "  --parity P           none, odd, even, mark or space (none unless given)\n"
    "  --stop-bits S        1, 1.5 or 2 (1 unless given)\n"
    "  --rtscts             RTS/CTS handshake\n"
    "  --dtrdsr             DTR/DSR handshake\n"
    "  --events             event packets: each port opened, closed, lost, back,\n"
    "                       its line errors counted and its handshake lines\n"
    "  --flush              drop the bytes that waited in the driver before the\n"
    "                       capture began\n"
    "  -h, --help           this text\n"
    "      --version        the version\n"
    "\n"
    "See tamrisk-extcap(1).\n";

namespace {

// "--deviceN" with N in 1 .. MAX_CAPTURE_PORTS (also "deviceN", the name of
// the option in --extcap-reload-option): N - 1 in *port.
bool DeviceOption(const std::string& name, const std::string& prefix, unsigned& port)
{
    // Exactly one character may follow the prefix: "--device3" is 9 long against 8 + 1, while
    // "--device" and "--device10" fail on length alone.
    if (name.size() != prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char digit = name.back();
    // The upper bound is built as one character, so this holds only while MAX_CAPTURE_PORTS is at
    // most 9.
    if (digit < '1' || digit > static_cast<char>('0' + MAX_CAPTURE_PORTS))
        return false;
    // Reached only on a match; otherwise the caller's number keeps its value.
    port = static_cast<unsigned>(digit - '1');
    return true;
}

}  // namespace

// Compares major and minor as whole numbers, not as a decimal: "4.10" counts as newer than "4.2".
// The digit checks come before strtoul because it would itself accept leading spaces or a sign.
bool WiresharkHasEditableList(const std::string& version)
{
    // "MAJOR.MINOR" and anything after; digits first.
    if (version.empty() || version[0] < '0' || version[0] > '9')
        return false;
    char* end = nullptr;
    const unsigned long major = std::strtoul(version.c_str(), &end, 10);
    unsigned long minor = 0;
    // With no dot the minor stays 0, so "4" gives false and "5" gives true.
    if (*end == '.')
    {
        // A dot must be followed by a digit, whatever the major: "5.x" gives false. In "4.2.1" the
        // second number stops at the next dot and the rest is ignored.
        const char* const minorText = end + 1;
        if (*minorText < '0' || *minorText > '9')
            return false;
        minor = std::strtoul(minorText, &end, 10);
    }
    return major > 4 || (major == 4 && minor >= 2);
}

// Returns true with the request set, or with it left at None for help and version. On false the
// request is still None, but other fields may already be filled, so they should not be used.
bool ParseExtcapArgs(const std::vector<std::string>& args, TExtcapOptions& options, std::string& error)
{
    // Drops what an earlier parse left; ports are appended below and would otherwise pile up.
    options = TExtcapOptions();
    bool interfaces = false, dlts = false, config = false, capture = false;
    std::string reloadOption;
    // Kept as raw text until all arguments are read, because a --baud or --parity after --device1
    // still applies to that port. A repeated option overwrites the earlier text.
    std::string devices[MAX_CAPTURE_PORTS];
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg.compare(0, 2, "--") != 0 && arg != "-h")
        {
            error = "unexpected argument " + Quoted(arg);
            return false;
        }
        // Wireshark passes "--name value"; "--name=value" is taken as well.
        std::string name = arg;
        bool hasInline = false;
        std::string inlineValue;
        // Splits at the first equals sign only, so "--fifo=/tmp/a=b" gives the value "/tmp/a=b".
        const size_t equals = arg.find('=');
        if (equals != std::string::npos)
        {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
            hasInline = true;
        }
        // Taking the next argument advances the loop's own index, so the value is not read again
        // as an option. It is taken even if it begins with "--", and an inline value may be empty.
        const auto value = [&](std::string& out) {
            if (hasInline)
                out = inlineValue;
            else if (i + 1 < args.size())
                out = args[++i];
            else
            {
                error = Quoted(name) + " needs a value";
                return false;
            }
            return true;
        };
        // Refuses "--capture=1" rather than ignoring the value, and "--events=false" rather than
        // switching events on.
        const auto flag = [&](bool& out) {
            if (hasInline)
            {
                error = Quoted(name) + " takes no value";
                return false;
            }
            out = true;
            return true;
        };

        std::string text;
        unsigned port = 0;
        bool ok = true;
        if (name == "-h" || name == "--help")
            ok = flag(options.help);
        else if (name == "--version")
            ok = flag(options.version);
        else if (name == "--extcap-interfaces")
            ok = flag(interfaces);
        else if (name == "--extcap-dlts")
            ok = flag(dlts);
        else if (name == "--extcap-config")
            ok = flag(config);
        else if (name == "--capture")
            ok = flag(capture);
        else if (name == "--extcap-version")
            ok = value(options.wiresharkVersion);
        else if (name == "--extcap-interface")
            ok = value(options.interfaceName);
        else if (name == "--extcap-reload-option")
            ok = value(reloadOption);
        else if (name == "--fifo")
            ok = value(options.fifo);
        else if (name == "--extcap-control-in")
            ok = value(options.controlIn);
        else if (name == "--extcap-control-out")
            ok = value(options.controlOut);
        else if (DeviceOption(name, "--device", port))
            ok = value(devices[port]);
        else if (name == "--baud")
        {
            ok = value(text);
            if (ok && !ParseRate(text, options.baudRate))
            {
                error = RateError("--baud", text);
                return false;
            }
        }
        else if (name == "--data-bits" || name == "--parity" || name == "--stop-bits")
        {
            ok = value(text);
            if (ok && !ParseFramePart(name, text, options.frame, error))
                return false;
        }
        else if (name == "--extcap-capture-filter")
        {
            // Wireshark passes the capture filter only when one is given.
            if (value(text))
                error = "a capture filter (" + Quoted(text) + ") is not supported: use a display filter";
            // Fails either way: when the value itself is missing, the lambda has already set the
            // error.
            return false;
        }
        else if (name == "--rtscts")
            ok = flag(options.rtsCts);
        else if (name == "--dtrdsr")
            ok = flag(options.dtrDsr);
        else if (name == "--events")
            ok = flag(options.markEvents);
        else if (name == "--flush")
            ok = flag(options.flush);
        else
        {
            error = "unknown option " + Quoted(name);
            return false;
        }
        if (!ok)
            return false;
    }
    // Help and version skip the checks below, but a bad argument anywhere on the line has already
    // failed the parse.
    if (options.help || options.version)
        return true;

    // The flags add up as 0 or 1, so a sum above 1 means two different requests; repeating one
    // flag is harmless.
    if (interfaces + dlts + config + capture > 1)
    {
        error = "one of --extcap-interfaces, --extcap-dlts, --extcap-config and --capture at a time";
        return false;
    }
    if (!reloadOption.empty() && !config)
    {
        error = "--extcap-reload-option goes with --extcap-config";
        return false;
    }
    // Answered before the interface name is checked, since Wireshark asks for the list before it
    // knows a name.
    if (interfaces)
    {
        options.request = TExtcapRequest::Interfaces;
        return true;
    }
    if (!dlts && !config && !capture)
    {
        error = "nothing asked: --extcap-interfaces, --extcap-dlts, --extcap-config or --capture";
        return false;
    }
    if (options.interfaceName != EXTCAP_INTERFACE)
    {
        error = options.interfaceName.empty() ? "no --extcap-interface"
                                              : "no interface " + Quoted(options.interfaceName) +
                                                    ": the one interface is " + Quoted(EXTCAP_INTERFACE);
        return false;
    }
    if (dlts)
    {
        options.request = TExtcapRequest::Dlts;
        return true;
    }
    if (config)
    {
        if (reloadOption.empty())
        {
            options.request = TExtcapRequest::Config;
            return true;
        }
        // "device3" stores 2 in reloadPort, the same zero-based number the option list uses.
        if (!DeviceOption(reloadOption, "device", options.reloadPort))
        {
            error = "--extcap-reload-option takes device1 to device" + std::to_string(MAX_CAPTURE_PORTS) + ", not " +
                    Quoted(reloadOption);
            return false;
        }
        options.request = TExtcapRequest::ReloadOption;
        return true;
    }
    if (options.fifo.empty())
    {
        error = "no --fifo to write the capture to";
        return false;
    }
    for (unsigned port = 0; port < MAX_CAPTURE_PORTS; ++port)
    {
        const std::string& device = devices[port];
        const std::string n = std::to_string(port + 1);
        // An empty text stands both for an option never given and for one given empty.
        if (device.empty() || device == EXTCAP_NO_DEVICE)
        {
            if (port == 0)
            {
                error = "no device for port 1: --device1";
                return false;
            }
            continue;
        }
        TDeviceText parsed;
        if (!ParseDeviceText(device, parsed, error))
        {
            // Puts the option's name before the device parser's message, so the user sees which
            // port is at fault.
            error = "--device" + n + " " + error;
            return false;
        }
        if (parsed.path.empty())
        {
            error = "no device in --device" + n + " " + Quoted(device);
            return false;
        }
        TPortConfig config;
        // Named after the option's number, not its place in the list: device1 and device3 alone
        // give COM1 and COM3.
        config.name = "COM" + n;
        config.path = parsed.path;
        // Rate and frame fall back separately. With --baud 19200, "/dev/ttyUSB0@9600/8E1" runs at
        // 9600 while a port with a bare path gets 19200.
        config.baudRate = parsed.rate.value_or(options.baudRate);
        config.frame = parsed.frame.value_or(options.frame);
        config.rtsCts = options.rtsCts;
        config.dtrDsr = options.dtrDsr;
        options.ports.push_back(config);
    }
    options.request = TExtcapRequest::Capture;
    return true;
}
