// SPDX-License-Identifier: GPL-3.0-or-later
// The parser of tamrisk-extcap's command line.
#include "cli/TExtcapArgs.h"

#include "cli/TCaptureArgs.h"
#include "serial/PortTables.h"

const char* const EXTCAP_INTERFACE = "tamrisk";

const char* const EXTCAP_USAGE =
    "Usage: tamrisk-extcap --extcap-interfaces [--extcap-version=V]\n"
    "       tamrisk-extcap --extcap-interface tamrisk --extcap-dlts\n"
    "       tamrisk-extcap --extcap-interface tamrisk --extcap-config [--extcap-reload-option device1|device2]\n"
    "       tamrisk-extcap --extcap-interface tamrisk --capture --fifo PATH\n"
    "                      --device1 DEVICE --device2 DEVICE [--baud N] [--rtscts] [--dtrdsr]\n"
    "\n"
    "Wireshark's capture interface \"Tamrisk: two serial ports\": writes what arrives\n"
    "on two serial ports to PATH as pcapng, a packet per record, port 1 as COM1 and\n"
    "port 2 as COM2, until Wireshark stops it (SIGTERM, SIGINT) or closes PATH.\n"
    "Wireshark runs it from its extcap folder; it is not meant to be run by hand.\n"
    "\n"
    "  --device1, --device2 DEVICE  the device of each port, e.g. /dev/ttyUSB0\n"
    "  --baud N                     the baud rate of both ports (600 .. 1843200,\n"
    "                               9600 if not given)\n"
    "  --rtscts                     RTS/CTS handshake\n"
    "  --dtrdsr                     DTR/DSR handshake\n"
    "  -h, --help                   this text\n"
    "      --version                the version\n"
    "\n"
    "See tamrisk-extcap(1).\n";

bool ParseExtcapArgs(const std::vector<std::string>& args, TExtcapOptions& options, std::string& error)
{
    options = TExtcapOptions();
    static_assert(EXTCAP_DEFAULT_BAUD_INDEX < BAUD_RATE_COUNT, "a row of the baud rates");
    bool interfaces = false, dlts = false, config = false, capture = false;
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
        const size_t equals = arg.find('=');
        if (equals != std::string::npos)
        {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
            hasInline = true;
        }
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
            ok = value(options.reloadOption);
        else if (name == "--fifo")
            ok = value(options.fifo);
        else if (name == "--extcap-control-in")
            ok = value(options.controlIn);
        else if (name == "--extcap-control-out")
            ok = value(options.controlOut);
        else if (name == "--device1" || name == "--device2")
            ok = value(options.device[name == "--device1" ? 0 : 1]);
        else if (name == "--baud")
        {
            ok = value(text);
            if (ok && !ParseBaudRate(text, options.baudIndex))
            {
                error = "--baud takes one of " + RateList() + ", not " + Quoted(text);
                return false;
            }
        }
        else if (name == "--extcap-capture-filter")
        {
            // Wireshark passes the capture filter only when one is given.
            if (value(text))
                error = "a capture filter (" + Quoted(text) + ") is not supported: use a display filter";
            return false;
        }
        else if (name == "--rtscts")
            ok = flag(options.rtsCts);
        else if (name == "--dtrdsr")
            ok = flag(options.dtrDsr);
        else
        {
            error = "unknown option " + Quoted(name);
            return false;
        }
        if (!ok)
            return false;
    }
    if (options.help || options.version)
        return true;

    if (interfaces + dlts + config + capture > 1)
    {
        error = "one of --extcap-interfaces, --extcap-dlts, --extcap-config and --capture at a time";
        return false;
    }
    if (!options.reloadOption.empty() && !config)
    {
        error = "--extcap-reload-option goes with --extcap-config";
        return false;
    }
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
        if (options.reloadOption.empty())
        {
            options.request = TExtcapRequest::Config;
            return true;
        }
        if (options.reloadOption != "device1" && options.reloadOption != "device2")
        {
            error = "--extcap-reload-option takes device1 or device2, not " + Quoted(options.reloadOption);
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
    for (unsigned port = 0; port < 2; ++port)
    {
        if (options.device[port].empty())
        {
            error = "no device for port " + std::to_string(port + 1) + ": --device" + std::to_string(port + 1);
            return false;
        }
    }
    if (options.device[0] == options.device[1])
    {
        error = "both ports are " + Quoted(options.device[0]) + ": choose two devices";
        return false;
    }
    options.request = TExtcapRequest::Capture;
    return true;
}
