// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's command line: what it asks for, and the parser that turns
// the arguments into it; and the pieces of a command line that
// tamrisk-extcap's parser shares (a rate, a frame, a device with its own line
// settings). Standard library and the port value only; reads nothing but the
// arguments, so that any command line can be tried on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/TPortConfig.h"

// One device of the command line: the port it becomes, and which of its line
// settings the command line gave. What it did not give comes from Tamrisk.ini
// (the rate and the frame).
struct TDeviceChoice
{
    // name "COM1".."COM20"; path empty for a bare "COMn": the device
    // Tamrisk.ini gives that name.
    TPortConfig port;
    bool rateGiven = false;   // by --baud or by the device's own @RATE
    bool frameGiven = false;  // by --line, its parts or the device's own @FRAME
};

struct TCaptureOptions
{
    // The ports in the order given, 1 to MAX_CAPTURE_PORTS, each name once;
    // none: the two ports of Tamrisk.ini.
    std::vector<TDeviceChoice> devices;
    std::optional<uint32_t> baudRate;  // --baud, for the devices without @RATE
    TLineFrame frame;                  // --line or its parts, for the devices without @FRAME
    bool frameGiven = false;           // false: 8N1 above, the frame of Tamrisk.ini taken instead
    std::string log;
    bool hex = true;
    bool rtsCts = false;
    bool dtrDsr = false;
    bool markEvents = false;               // event lines in the log
    bool pcapng = false;                   // pcapng for Wireshark instead of the text log
    bool flush = false;                    // drop what waited in the driver before the capture
    std::optional<std::string> breakText;  // "Put Break after", with "$XY" for a byte
    std::optional<double> durationSeconds;
    bool help = false;
    bool version = false;
};

extern const char* const CAPTURE_USAGE;

// Parses the arguments after the program's name. False with a one-line
// `error` naming the fault when the command line is not one it accepts.
[[nodiscard]] bool ParseCaptureArgs(const std::vector<std::string>& args, TCaptureOptions& options, std::string& error);

// The port names a device may be given: COM1 .. COM20, the window's rows.
constexpr unsigned FIRST_PORT_NUMBER = 1;
constexpr unsigned LAST_PORT_NUMBER = 20;

// The line settings a device may carry after its path: "@RATE", "@FRAME" or
// "@RATE/FRAME" ("/dev/ttyUSB0@9600/8E1"). The settings begin at the last "@"
// that a digit follows; an "@" followed by anything else is part of the path.
struct TDeviceText
{
    std::string path;                 // without the settings; empty for none
    std::optional<uint32_t> rate;     // @RATE
    std::optional<TLineFrame> frame;  // @FRAME
};
// Splits `text` into its path and settings; false with a one-line `error`
// for settings that are neither a rate nor a frame, or a rate out of range.
[[nodiscard]] bool ParseDeviceText(const std::string& text, TDeviceText& parsed, std::string& error);

// A device argument of tamrisk-capture: "COMn" (that name with the device
// Tamrisk.ini gives it), "COMn=PATH" or "PATH" (named `defaultName`), each
// with optional "@RATE/FRAME". Text that begins with "COM" and a digit is a
// name, and refused outside COM1 .. COM20. The device gets `rate` and `frame`
// where given, unless it carries its own.
[[nodiscard]] bool ParseDeviceArg(const std::string& arg, const std::string& defaultName, std::optional<uint32_t> rate,
                                  std::optional<TLineFrame> frame, TDeviceChoice& choice, std::string& error);

// A whole rate in bits per second, MIN_BAUD_RATE .. MAX_BAUD_RATE, decimal
// digits only.
[[nodiscard]] bool ParseRate(const std::string& text, uint32_t& rate);
// "--baud takes a whole rate from 50 to 4000000, not 'x'".
std::string RateError(const std::string& option, const std::string& text);
// The frame's parts as their options take them: 5..8 data bits; none, odd,
// even, mark or space; 1, 1.5 or 2 stop bits.
[[nodiscard]] bool ParseDataBits(const std::string& text, uint8_t& dataBits);
[[nodiscard]] bool ParseParity(const std::string& text, uint8_t& parity);
[[nodiscard]] bool ParseStopBits(const std::string& text, uint8_t& stopBits);
// `option` (--data-bits, --parity or --stop-bits) with its value `text` into
// its part of `frame`; false with a one-line `error` naming what it takes.
[[nodiscard]] bool ParseFramePart(const std::string& option, const std::string& text, TLineFrame& frame,
                                  std::string& error);
// The word --parity takes for a parity code, "none" .. "space".
const char* ParityWord(uint8_t parity);
// `text` in quotes for a message of one line: a character that is not
// printable ASCII (a line feed, a byte of UTF-8) is shown as \xNN.
std::string Quoted(const std::string& text);
