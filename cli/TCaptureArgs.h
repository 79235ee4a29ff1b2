// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's command line: what it asks for, and the parser that turns
// the arguments into it. Standard library only; reads nothing but the
// arguments, so that any command line can be tried on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One device argument: a row of the port table (COM1 .. COM20) and the device
// it opens; an empty path keeps the row's own device.
struct TDeviceChoice
{
    unsigned row = 0;
    std::string path;
};

struct TCaptureOptions
{
    // None: the two ports of the settings file; else exactly two.
    std::vector<TDeviceChoice> devices;
    std::optional<uint8_t> baudIndex;  // none: the settings file's rate
    std::string log;
    bool hex = true;
    bool rtsCts = false;
    bool dtrDsr = false;
    bool markEvents = false;               // event lines in the log
    bool pcapng = false;                   // pcapng for Wireshark instead of the text log
    std::optional<std::string> breakText;  // "Put Break after", with "$XY" for a byte
    std::optional<double> durationSeconds;
    bool help = false;
    bool version = false;
};

extern const char* const CAPTURE_USAGE;

// Parses the arguments after the program's name. False with a one-line
// `error` naming the fault when the command line is not one it accepts.
[[nodiscard]] bool ParseCaptureArgs(const std::vector<std::string>& args, TCaptureOptions& options, std::string& error);

// A device argument: "COMn" (that row with its own device), "COMn=PATH" (that
// row opening PATH) or "PATH" (row `defaultRow` opening PATH).
[[nodiscard]] bool ParseDeviceArg(const std::string& arg, unsigned defaultRow, TDeviceChoice& choice,
                                  std::string& error);

// The pieces of a command line that tamrisk-extcap's parser shares.
// A baud rate of the program's list, as its row in *index.
[[nodiscard]] bool ParseBaudRate(const std::string& text, uint8_t& index);
// The program's baud rates, "600, 1200, ..., 1843200".
std::string RateList();
// `text` in quotes for a message of one line: a character that is not
// printable ASCII (a line feed, a byte of UTF-8) is shown as \xNN.
std::string Quoted(const std::string& text);
