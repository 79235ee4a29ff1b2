// SPDX-License-Identifier: GPL-3.0-or-later
// The COM ports of a Windows system, for the rules in SerialDevices.cpp. No
// wxWidgets here.
//
// What it relies on, and why:
// - The ports present are the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM:
//   every serial driver (the UART's, USB adapters', virtual ports') writes its
//   port's name there while the port exists, and removes it when the device
//   goes. The value's name is the driver's device object ("\Device\Serial0",
//   "\Device\VCP0"), its data the COM name.
// - Descriptions come from SetupAPI: the present devices of the Ports class
//   (GUID_DEVCLASS_PORTS) and those with a COM port interface
//   (GUID_DEVINTERFACE_COMPORT), matched to the COM name by the "PortName"
//   value of each device's hardware key; their friendly name is what Device
//   Manager shows ("USB Serial Device (COM5)"). The enumerator ("USB", or
//   "FTDIBUS" for FTDI's own driver) tells USB adapters apart. A port that
//   SetupAPI does not describe is offered under its COM name with the
//   driver's device object.
// - Nothing here opens a port: opening one would raise its DTR and RTS lines.
// - A port from COM10 on is opened as "\\.\COMn", as the port table does.
#include "serial/SerialDevices.h"

#include <windows.h>

// initguid.h first: the GUIDs of the headers after it are defined here.
#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <cctype>
#include <map>
#include <string>

namespace {

// GUID_DEVINTERFACE_COMPORT, spelled out: MinGW's <ntddser.h> needs the
// driver kit's types.
const GUID COM_PORT_INTERFACE = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string Utf8(const wchar_t* text, size_t length)
{
    if (length == 0)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size, nullptr, nullptr);
    return out;
}

// A registry string's text: REG_SZ data need not end in a NUL.
std::string RegistryText(const std::wstring& data)
{
    const size_t end = data.find(L'\0');
    return Utf8(data.c_str(), end == std::wstring::npos ? data.size() : end);
}

// The path a port row opens for `comName`: the bare name up to COM9.
std::string DevicePathOf(const std::string& comName)
{
    if (comName.size() > 3 && comName.compare(0, 3, "COM") == 0)
    {
        const std::string digits = comName.substr(3);
        if (digits.find_first_not_of("0123456789") == std::string::npos && std::stoul(digits) < 10)
            return comName;
    }
    return "\\\\.\\" + comName;
}

struct TPortDescription
{
    std::string friendlyName;
    std::string enumerator;
};

std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA* device, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return std::string();
    return RegistryText(buffer);
}

// The COM name of a device, from its hardware key's "PortName".
std::string PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA* device)
{
    HKEY key = SetupDiOpenDevRegKey(devices, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return std::string();
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return RegistryText(std::wstring(buffer, size / sizeof(wchar_t)));
}

// Adds the present devices of a class or an interface to `out`, by COM name.
void AddDescriptions(const GUID& guid, DWORD flags, std::map<std::string, TPortDescription>* out)
{
    HDEVINFO devices = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
    if (devices == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i)
    {
        const std::string port = PortNameOf(devices, &device);
        if (port.empty() || out->count(port) != 0)
            continue;
        TPortDescription description;
        description.friendlyName = DeviceProperty(devices, &device, SPDRP_FRIENDLYNAME);
        if (description.friendlyName.empty())
            description.friendlyName = DeviceProperty(devices, &device, SPDRP_DEVICEDESC);
        description.enumerator = DeviceProperty(devices, &device, SPDRP_ENUMERATOR_NAME);
        (*out)[port] = description;
    }
    SetupDiDestroyDeviceInfoList(devices);
}

}  // namespace

std::vector<TSerialDeviceReport> ReadSerialDeviceReports()
{
    std::map<std::string, TPortDescription> descriptions;
    AddDescriptions(GUID_DEVCLASS_PORTS, 0, &descriptions);
    AddDescriptions(COM_PORT_INTERFACE, DIGCF_DEVICEINTERFACE, &descriptions);

    std::vector<TSerialDeviceReport> reports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return reports;  // no serial port has ever been present
    for (DWORD i = 0;; ++i)
    {
        wchar_t valueName[256] = {};
        DWORD nameLength = 255;
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result =
            RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;  // a name or a value too long for a COM port: not one
        const std::string port = RegistryText(std::wstring(data, dataSize / sizeof(wchar_t)));
        if (port.empty())
            continue;

        TSerialDeviceReport report;
        report.name = port;
        report.node = DevicePathOf(port);
        report.nodePresent = true;
        report.hasParent = true;
        report.driver = Utf8(valueName, nameLength);
        const auto found = descriptions.find(port);
        if (found != descriptions.end() && !found->second.friendlyName.empty())
        {
            report.description = found->second.friendlyName;
            report.onUsb = found->second.enumerator == "USB" || found->second.enumerator == "FTDIBUS";
        }
        else
        {
            report.description = "Serial port (" + report.driver + ")";
        }
        reports.push_back(report);
    }
    RegCloseKey(key);
    return reports;
}

// Windows keeps an FTDI adapter's latency as a setting of its driver (Device
// Manager, the port's Advanced settings), which no port interface states.
std::optional<int> ReadLatencyTimer(const std::string&, const std::string&)
{
    return std::nullopt;
}

bool SameDevice(const std::string& a, const std::string& b)
{
    // COM names: the "\\.\" prefix that names from COM10 on need is optional
    // for every name, and Windows ignores case.
    const auto bare = [](const std::string& name) {
        std::string text = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    return bare(a) == bare(b);
}
