// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal devices of a Linux system as libudev and sysfs describe them,
// for the rules in SerialDevices.cpp. No wxWidgets here.
//
// What it relies on, and why:
// - libudev enumerates the "tty" subsystem by reading sysfs itself; it needs
//   no udev daemon. Where none runs (containers) its database is missing, so
//   only facts that sysfs holds are used: the node name (DEVNAME of the
//   uevent), the parent devices and their drivers, and the USB descriptor
//   strings (manufacturer, product, serial).
// - The stable names are the links that udev's rules make in
//   /dev/serial/by-id, named after a USB device's vendor, model, serial number
//   and interface. They are found by resolving the links in that directory,
//   which works whether or not this process sees udev's database. Without the
//   directory the node itself is offered.
// - A serial-core port (ttyS and other UART drivers) has a sysfs "type"
//   attribute, the TIOCGSERIAL port type: 0 (PORT_UNKNOWN) when no UART
//   answered at the port's address, as on every PC's unused legacy ports. The
//   attribute tells them apart without opening the device: opening a UART
//   would raise its DTR and RTS lines, and this program touches no line it was
//   not asked to open. The attribute is readable by every user since Linux 5.7
//   (by root only before); a port whose type cannot be read is not offered.
// - Virtual terminals, the console and ptmx have no parent device; the kernel
//   files them under /sys/devices/virtual.
// - FTDI's driver (ftdi_sio) states the adapter's latency timer in the
//   attribute "latency_timer" of the USB serial port behind the terminal,
//   /sys/class/tty/<name>/device/latency_timer, readable by every user. It
//   reads 1 while the port has the low-latency flag, which the serial layer
//   asks for when it opens a port. Other drivers have no such attribute.
#include "serial/SerialDevices.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace {

constexpr const char* STABLE_LINK_DIR = "/dev/serial/by-id";
constexpr const char* VIRTUAL_DEVICES = "/sys/devices/virtual/";

// Owners that release what libudev and opendir hand out.
struct TRelease
{
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
    // Closing a directory that was only read loses nothing if it fails.
    void operator()(DIR* dir) const { closedir(dir); }
};
using TUdev = std::unique_ptr<udev, TRelease>;
using TUdevEnumerate = std::unique_ptr<udev_enumerate, TRelease>;
using TUdevDevice = std::unique_ptr<udev_device, TRelease>;
using TDir = std::unique_ptr<DIR, TRelease>;

std::string Text(const char* value)
{
    return value ? std::string(value) : std::string();
}

// Device node -> its stable link. Where several links lead to one node, the
// first in name order is kept, so that the choice does not depend on the
// order in which the directory lists them.
std::map<std::string, std::string> ReadStableLinks()
{
    std::map<std::string, std::string> links;
    TDir dir(opendir(STABLE_LINK_DIR));
    if (!dir)
        return links;  // no udev daemon made any
    while (const dirent* entry = readdir(dir.get()))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string(STABLE_LINK_DIR) + "/" + entry->d_name;
        char target[PATH_MAX];
        if (realpath(link.c_str(), target) == nullptr)
            continue;  // a link to a node that has just gone
        auto [at, inserted] = links.emplace(target, link);
        if (!inserted && link < at->second)
            at->second = link;
    }
    return links;
}

bool IsCharacterDevice(const std::string& path)
{
    struct stat info
    {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The serial-core port type, or UART_TYPE_UNKNOWN.
int UartType(udev_device* device)
{
    const char* text = udev_device_get_sysattr_value(device, "type");
    if (text == nullptr)
        return UART_TYPE_UNKNOWN;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || value < 0 || value > INT_MAX)
        return UART_TYPE_UNKNOWN;
    return static_cast<int>(value);
}

// The driver of the nearest device behind the terminal that has one, passing
// over the serial core's own port devices, whose driver says nothing.
std::string DriverBehind(udev_device* device)
{
    for (udev_device* parent = udev_device_get_parent(device); parent; parent = udev_device_get_parent(parent))
    {
        if (Text(udev_device_get_subsystem(parent)) == "serial-base")
            continue;
        if (const char* driver = udev_device_get_driver(parent))
            return driver;
    }
    return std::string();
}

// The latency timer that the driver of terminal `name` states, read as a
// file, so that a test can give a sysfs tree of its own. The timer of an FTDI
// chip runs from 1 to 255 ms; anything else is no latency this program knows.
std::optional<int> LatencyTimerOf(const std::string& name, const std::string& sysfsRoot)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    std::ifstream file(sysfsRoot + "/class/tty/" + name + "/device/latency_timer");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 255)
        return std::nullopt;
    return static_cast<int>(value);
}

TSerialDeviceReport Describe(udev_device* device, const std::map<std::string, std::string>& stableLinks)
{
    TSerialDeviceReport report;
    report.name = Text(udev_device_get_sysname(device));
    report.node = Text(udev_device_get_devnode(device));
    report.nodePresent = IsCharacterDevice(report.node);
    char resolved[PATH_MAX];
    if (report.nodePresent && realpath(report.node.c_str(), resolved) != nullptr)
    {
        const auto link = stableLinks.find(resolved);
        if (link != stableLinks.end())
            report.byIdLink = link->second;
    }
    report.hasParent = udev_device_get_parent(device) != nullptr;
    report.uartType = UartType(device);
    report.driver = DriverBehind(device);

    // Owned by `device`, like every parent.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb)
    {
        report.onUsb = true;
        report.vendor = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
        report.model = Text(udev_device_get_sysattr_value(usb, "product"));
        report.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
        if (report.model.empty())
            report.model = "USB device " + Text(udev_device_get_sysattr_value(usb, "idVendor")) + ":" +
                           Text(udev_device_get_sysattr_value(usb, "idProduct"));
        report.latencyTimerMs = LatencyTimerOf(report.name, SYSFS_ROOT);
    }
    return report;
}

}  // namespace

std::optional<int> ReadLatencyTimer(const std::string& devicePath, const std::string& sysfsRoot)
{
    // A stable link (/dev/serial/by-id/...) leads to the node, whose name is
    // the terminal's name in sysfs.
    char resolved[PATH_MAX];
    if (devicePath.empty() || realpath(devicePath.c_str(), resolved) == nullptr)
        return std::nullopt;
    const std::string node(resolved);
    return LatencyTimerOf(node.substr(node.rfind('/') + 1), sysfsRoot);
}

std::vector<TSerialDeviceReport> ReadSerialDeviceReports()
{
    std::vector<TSerialDeviceReport> reports;
    TUdev context(udev_new());
    if (!context)
        return reports;
    TUdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return reports;

    const std::map<std::string, std::string> stableLinks = ReadStableLinks();
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // The kernel files devices without a parent (virtual consoles, ptmx)
        // under /sys/devices/virtual. Passing them over spares most of the
        // work: libudev resolves every path it is given one component at a
        // time, and a PC has 64 virtual consoles.
        const char* sysPath = udev_list_entry_get_name(entry);
        if (std::strncmp(sysPath, VIRTUAL_DEVICES, std::strlen(VIRTUAL_DEVICES)) == 0)
            continue;
        // A device that went away since the scan is simply not reported.
        TUdevDevice device(udev_device_new_from_syspath(context.get(), sysPath));
        if (device)
            reports.push_back(Describe(device.get(), stableLinks));
    }
    return reports;
}

bool SameDevice(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    struct stat first
    {};
    struct stat second
    {};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
        return false;
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
        return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
