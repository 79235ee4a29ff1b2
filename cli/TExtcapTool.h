// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's answers to Wireshark: the interface, its link type and its
// options as extcap lines, and the capture, which writes a pcapng stream of
// both ports into Wireshark's FIFO (a named pipe on Windows) until Wireshark
// stops it. No window, no settings file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/TExtcapArgs.h"
#include "serial/SerialDevices.h"

// --extcap-interfaces: the program's version and its one interface.
std::string ExtcapInterfacesText();
// --extcap-dlts: the link type of its packets.
std::string ExtcapDltsText();
// --extcap-config: the two devices (an editable list of `devices`, the first
// offered for port 1 and the second for port 2), the baud rate and the
// handshakes.
std::string ExtcapConfigText(const std::vector<TSerialDeviceChoice>& devices);
// --extcap-reload-option: the values of device option `port` (0 or 1) anew.
std::string ExtcapDeviceValuesText(unsigned port, const std::vector<TSerialDeviceChoice>& devices);

// --capture: opens the FIFO (waiting for Wireshark to open its end), then the
// two ports, and writes each record to the FIFO as a pcapng packet until
// SIGTERM or SIGINT comes or the FIFO's reader goes. Exit status 0 when the
// capture ran and ended, 1 when the FIFO or a port cannot be opened (named on
// `err`, which Wireshark shows). Leaves SIGINT and SIGTERM blocked in the
// calling thread.
int RunExtcapCapture(const TExtcapOptions& options, std::ostream& err);
