// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port's device or a log file did not open, as one line for the user:
// the system's own reason and, where the cause is a permission the user can
// get, how to get it. Standard library and the system's file and user
// database calls (stat, getgrgid, getpwuid, getgroups; FormatMessage on
// Windows); no wxWidgets.
//
// Thread contract: no shared state; any thread. The system's texts are
// taken with strerror_r, never into a buffer of the process.
#pragma once

#include <string>

// "cannot open COM1 (/dev/ttyUSB0): REASON". `error` is the system's code of
// the failed open: errno on Linux, GetLastError's code on Windows. REASON is
// the system's text ("Permission denied", "Device or resource busy", "No
// such file or directory"), "Not a serial port" for a plain file, a
// directory or another device that is no terminal, and for a permission,
// what would give it (PermissionAdvice).
std::string PortOpenFailureText(const std::string& port, const std::string& path, int error);

// "cannot open the log file PATH: REASON", `error` being errno of the failed
// open on every system (the C runtime's open on Windows too): the system's
// text, with the folder named where it is missing or may not be written.
std::string LogOpenFailureText(const std::string& path, int error);

// Who may open a device, as the system says, and where this process stands.
struct TDeviceAccess
{
    bool known = false;          // the device could be looked at (stat)
    std::string owner;           // the owner's name, or its number where it has none
    std::string group;           // the group's name, or its number
    bool rootGroup = false;      // the group is root's (0): joining it is not the way
    unsigned mode = 0;           // the permission bits, 0660 say
    bool inGroup = false;        // this process has the group (its own or among its groups)
    bool listedInGroup = false;  // the user is in the group in the user database (may have joined since logging in)
};

// The access to `path` (a device node, or a link to one) as the system tells it now.
TDeviceAccess ReadDeviceAccess(const std::string& path);

// What to add to "Permission denied" for a device with `access`: where its
// group may read and write it and the process lacks the group, how to join
// it ("sudo adduser "$USER" dialout", then log in again) or that a login
// since joining is missing; otherwise its owner, group and mode. Empty when
// the device could not be looked at.
std::string PermissionAdvice(const TDeviceAccess& access);
