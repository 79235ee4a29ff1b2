// SPDX-License-Identifier: GPL-3.0-or-later
// The tables of selectable ports and baud rates. Everywhere else a port or a
// rate is held as its 0-based row position in one of these tables.
// Depends on wxBase only (wxString and the translation lookup).
//
// Thread contract: the tables are filled during static initialisation. After
// that only a row's device path changes, and it is replaced and read on the
// controlling thread only (the GUI thread, or a command-line program's main
// thread): from the settings file at start-up, the settings dialog or the
// command line. A port handle copies the path when it is made, so an open
// port keeps its device until it is opened again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <wx/string.h>

#include "serial/TPortConfig.h"

constexpr unsigned PORT_COUNT = 20;
constexpr unsigned BAUD_RATE_COUNT = 16;

struct TPortEntry
{
    uint8_t number;          // the row's own position; rows are looked up by position
    wxString displayName;    // "COM1" .. "COM20", shown to the user
    const char* devicePath;  // device the row opens, e.g. "/dev/ttyS0", or "COM1" on Windows
};

struct TBaudRateEntry
{
    uint32_t rate;  // bits per second
    wxString text;  // the same number in decimal, shown to the user
};

extern const TPortEntry PortNames[PORT_COUNT];
extern const TBaudRateEntry BaudRates[BAUD_RATE_COUNT];

// The device a row opens by default on this platform: "/dev/ttyS<index>" on
// Linux; on Windows "COM<index + 1>" up to COM9 and "\\.\COM<index + 1>" from COM10 on.
std::string DefaultPortDevicePath(unsigned index);

// Points row `index` at another device node (from the settings file or the
// settings dialog or the command line; controlling thread only). An empty path, one with a NUL byte, one of
// 4096 bytes or more, or an index outside the table changes nothing; returns
// whether it changed.
bool SetPortDevicePath(unsigned index, const std::string& path);

inline bool IsValidPortIndex(unsigned index)
{
    return index < PORT_COUNT;
}
inline bool IsValidBaudIndex(unsigned index)
{
    return index < BAUD_RATE_COUNT;
}

// The port row `index` as a value: its name ("COM3") and its device, with
// the line settings at their defaults (the caller sets rate, frame and
// handshakes). An index outside the table gives a value with no path.
TPortConfig PortOfRow(unsigned index);
// The row whose name is `name` ("COM3"), if any.
std::optional<unsigned> RowOfPortName(const std::string& name);
