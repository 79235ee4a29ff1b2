// SPDX-License-Identifier: GPL-3.0-or-later
// The serial devices of this computer, as the settings dialog offers them:
// what the platform reports about each terminal device, and the rules that
// turn those reports into a sorted list of choices. Plain C++ only: no
// wxWidgets and no system headers, so that the rules can be tested against
// recorded reports. The platform part lives in SerialDevicesLinux.cpp and
// SerialDevicesWindows.cpp.
//
// Thread contract: no shared state; any thread may call any function here.
#pragma once

#include <optional>
#include <string>
#include <vector>

constexpr int UART_TYPE_UNKNOWN = -1;

// What the platform reports about one terminal device, whether or not it is
// a serial port.
struct TSerialDeviceReport
{
    std::string name;          // kernel name, e.g. "ttyUSB0"
    std::string node;          // device node, e.g. "/dev/ttyUSB0"
    bool nodePresent = false;  // the node exists as a character device
    std::string byIdLink;      // a stable link to the node ("/dev/serial/by-id/..."), or empty
    bool hasParent = false;    // a real device stands behind it (not a virtual console or the like)
    bool onUsb = false;        // it sits on a USB device
    // Serial-core port type: 0 when no UART answered at that port (an unused
    // legacy port), above 0 a UART of that kind, UART_TYPE_UNKNOWN when the
    // device is no serial-core port or its type could not be learned.
    int uartType = UART_TYPE_UNKNOWN;
    std::string vendor;  // USB manufacturer string, e.g. "FTDI"
    std::string model;   // USB product string, e.g. "FT232R USB UART"
    std::string serial;  // USB serial number string, e.g. "A1B2C3"
    std::string driver;  // driver of the device behind it, e.g. "serial8250"
    // The latency timer that the adapter's driver states, in milliseconds
    // (FTDI adapters: 16 unless lowered); empty where the driver states none.
    std::optional<int> latencyTimerMs;
    // The platform's own name for the device, shown as it is when set (on
    // Windows SetupAPI's friendly name, e.g. "USB Serial Device (COM5)").
    std::string description;
};

// One device offered to the user.
struct TSerialDeviceChoice
{
    std::string path;         // what a port row stores and opens
    std::string description;  // e.g. "FTDI FT232R USB UART, serial A1B2C3"

    bool operator==(const TSerialDeviceChoice& other) const
    {
        return path == other.path && description == other.description;
    }
};

// The reports that are serial ports a user can open, in a fixed order: USB
// adapters first, then UARTs, then the rest, each group by path with numbers
// in numeric order. A USB adapter is offered under its stable link when it has
// one. Left out: devices without a node, without a real device behind them,
// and serial-core ports without a UART (every PC's unused legacy ports).
std::vector<TSerialDeviceChoice> ChooseSerialDevices(const std::vector<TSerialDeviceReport>& reports);

// The text shown beside a choice's path in a list.
std::string SerialDeviceLabel(const TSerialDeviceChoice& choice);

// How a device's latency timer is shown: "latency timer 16 ms".
std::string LatencyTimerText(int milliseconds);

// Where Linux shows sysfs; a test gives a tree of its own.
constexpr const char* SYSFS_ROOT = "/sys";

// The latency timer, in milliseconds, that the driver of the USB adapter
// behind `devicePath` (a node or a link to one) states: on Linux the sysfs
// attribute <sysfsRoot>/class/tty/<name>/device/latency_timer, which FTDI's
// driver has. Empty for every other device (pseudo-terminals, UARTs, ACM
// devices, a path that does not exist) and always on Windows, where the
// latency is a setting of the driver in Device Manager. Reads one small file,
// never the device, so it cannot block on it or touch its lines.
std::optional<int> ReadLatencyTimer(const std::string& devicePath, const std::string& sysfsRoot = SYSFS_ROOT);

// Whether two device names open the same device: the same name, or two
// names of one device node (a link such as /dev/serial/by-id/..., another
// node of the same device number; on Windows "COM10" and "\\.\COM10", in
// any case). Two names of which either does not exist are the same only when
// they are equal.
bool SameDevice(const std::string& a, const std::string& b);

// Every terminal device the platform knows of. Never fails: a system that
// cannot be asked (no sysfs, as in some containers) reports nothing. Reads
// only descriptions, never the devices themselves, so it cannot block on one.
std::vector<TSerialDeviceReport> ReadSerialDeviceReports();

// ChooseSerialDevices(ReadSerialDeviceReports()).
std::vector<TSerialDeviceChoice> FindSerialDevices();
