// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's answers to Wireshark: the interface, its link type and its
// options as extcap lines, and the capture, which writes a pcapng stream of
// its ports into Wireshark's FIFO (a named pipe on Windows) until Wireshark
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
// --extcap-config: the devices of ports 1 to 8 (port 1's required, its
// default the first of `devices`; the others unused unless chosen), the rate,
// the frame, the handshakes, the event packets and the flush. Where Wireshark
// `wiresharkVersion` has an editable list, the devices and the rate are one
// each, so that a device or a rate not in the list can be typed; otherwise
// the devices are a list of `devices` and the rate a number to type.
std::string ExtcapConfigText(const std::vector<TSerialDeviceChoice>& devices, const std::string& wiresharkVersion);
// --extcap-reload-option: the values of the device option of `port` (0 .. 7) anew.
std::string ExtcapDeviceValuesText(unsigned port, const std::vector<TSerialDeviceChoice>& devices);

// --capture: opens the ports, then the FIFO (waiting for Wireshark to open
// its end), and writes each record to the FIFO as a pcapng packet until
// SIGTERM or SIGINT comes or the FIFO's reader goes. Exit status 0 when the
// capture ran and ended, 1 when the FIFO or a port cannot be opened (named on
// `err`, which Wireshark shows). Leaves SIGINT and SIGTERM blocked in the
// calling thread.
int RunExtcapCapture(const TExtcapOptions& options, std::ostream& err);
