// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's command line, as Wireshark calls the program: the request
// (list the interfaces, the link types, the options, the values of a device
// option again, or capture) and the capture's options, and the parser that
// turns the arguments into them. Standard library only; reads nothing but the
// arguments, so that any command line can be tried on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The one interface the program offers.
extern const char* const EXTCAP_INTERFACE;

// The baud rate unless one is given: 9600.
constexpr uint8_t EXTCAP_DEFAULT_BAUD_INDEX = 4;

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
    std::string interfaceName;                      // --extcap-interface
    std::string wiresharkVersion;                   // --extcap-version, as Wireshark gives it
    std::string reloadOption;                       // the option whose values are asked for again
    std::string fifo;                               // where the pcapng stream goes
    std::string device[2];                          // the devices of port 1 (COM1) and port 2 (COM2)
    uint8_t baudIndex = EXTCAP_DEFAULT_BAUD_INDEX;  // a row of the baud rates
    bool rtsCts = false;
    bool dtrDsr = false;
    std::string controlIn;  // Wireshark's control pipes, when it passes them
    std::string controlOut;
    bool help = false;
    bool version = false;
};

extern const char* const EXTCAP_USAGE;

// Parses the arguments after the program's name. False with a one-line
// `error` naming the fault when the command line is not one it accepts: an
// unknown option, a value missing or not allowed, an interface that is not
// this program's, or a capture without its FIFO, its two devices or with one
// device for both ports.
[[nodiscard]] bool ParseExtcapArgs(const std::vector<std::string>& args, TExtcapOptions& options, std::string& error);
