// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's command line, as Wireshark calls the program: the request
// (list the interfaces, the link types, the options, the values of a device
// option again, or capture) and the capture's options, and the parser that
// turns the arguments into them. Standard library and the port value only;
// reads nothing but the arguments, so that any command line can be tried on
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/TPortConfig.h"

// The one interface the program offers.
extern const char* const EXTCAP_INTERFACE;

// The rate unless one is given.
constexpr uint32_t EXTCAP_DEFAULT_BAUD_RATE = 9600;

// The value of a device option that leaves its port unused (an empty value
// does too): what Wireshark's dialog offers for ports 2 to 8 unless chosen.
extern const char* const EXTCAP_NO_DEVICE;

enum class TExtcapRequest
{
    None,          // --help or --version, or nothing asked
    Interfaces,    // --extcap-interfaces
    Dlts,          // --extcap-dlts
    Config,        // --extcap-config
    ReloadOption,  // --extcap-config --extcap-reload-option NAME
    Capture,       // --capture
};

struct TExtcapOptions
{
    TExtcapRequest request = TExtcapRequest::None;
    std::string interfaceName;     // --extcap-interface
    std::string wiresharkVersion;  // --extcap-version, as Wireshark gives it
    unsigned reloadPort = 0;       // --extcap-reload-option deviceN: N - 1
    std::string fifo;              // where the pcapng stream goes
    // The ports of a capture: port n (--devicen) named COMn, in the order of
    // n, the unused ones left out; each with the rate and frame of the
    // options unless its device carries its own ("PATH@9600/8E1").
    std::vector<TPortConfig> ports;
    uint32_t baudRate = EXTCAP_DEFAULT_BAUD_RATE;
    TLineFrame frame;
    bool rtsCts = false;
    bool dtrDsr = false;
    bool markEvents = false;  // event packets: ports opened, closed, lost, back, line errors, handshake lines
    bool flush = false;       // drop what waited in the driver before the capture
    std::string controlIn;    // Wireshark's control pipes, when it passes them
    std::string controlOut;
    bool help = false;
    bool version = false;
};

extern const char* const EXTCAP_USAGE;

// Parses the arguments after the program's name. False with a one-line
// `error` naming the fault when the command line is not one it accepts: an
// unknown option, a value missing or not allowed, an interface that is not
// this program's, or a capture without its FIFO or its first device.
[[nodiscard]] bool ParseExtcapArgs(const std::vector<std::string>& args, TExtcapOptions& options, std::string& error);

// Whether Wireshark of version `version` ("4.2", "4.2.1"; as it passes it
// with --extcap-version) offers an editable list (the "editselector" option
// type, from 4.2 on). Empty or unreadable: no.
bool WiresharkHasEditableList(const std::string& version);
