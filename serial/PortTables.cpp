// SPDX-License-Identifier: GPL-3.0-or-later
// The port and baud-rate tables, built during static initialisation.
#include "serial/PortTables.h"

#include <array>
#include <cstring>

#include <wx/translation.h>

namespace {

// One fixed buffer per row holds its device path, so that the rows' pointers
// never change when the settings point a row at another device.
constexpr size_t DEVICE_PATH_MAX = 4096;
char gDevicePaths[PORT_COUNT][DEVICE_PATH_MAX];

void StorePath(unsigned index, const std::string& path)
{
    std::memcpy(gDevicePaths[index], path.c_str(), path.size() + 1);
}

TPortEntry MakePort(unsigned index)
{
    StorePath(index, DefaultPortDevicePath(index));
    return TPortEntry{static_cast<uint8_t>(index), wxGetTranslation(wxString::Format("COM%u", index + 1)),
                      gDevicePaths[index]};
}

TBaudRateEntry MakeRate(uint32_t rate)
{
    return TBaudRateEntry{rate, wxGetTranslation(wxString::Format("%u", rate))};
}

}  // namespace

std::string DefaultPortDevicePath(unsigned index)
{
#ifdef _WIN32
    // CreateFileA finds only COM1 to COM9 by their bare names; from COM10 on a
    // port must be named in the device namespace.
    const std::string name = "COM" + std::to_string(index + 1);
    return index + 1 < 10 ? name : "\\\\.\\" + name;
#else
    return "/dev/ttyS" + std::to_string(index);
#endif
}

const TPortEntry PortNames[PORT_COUNT] = {
    MakePort(0),  MakePort(1),  MakePort(2),  MakePort(3),  MakePort(4),  MakePort(5),  MakePort(6),
    MakePort(7),  MakePort(8),  MakePort(9),  MakePort(10), MakePort(11), MakePort(12), MakePort(13),
    MakePort(14), MakePort(15), MakePort(16), MakePort(17), MakePort(18), MakePort(19),
};

const TBaudRateEntry BaudRates[BAUD_RATE_COUNT] = {
    MakeRate(600),    MakeRate(1200),   MakeRate(2400),   MakeRate(4800),    MakeRate(9600),   MakeRate(19200),
    MakeRate(38400),  MakeRate(56000),  MakeRate(57600),  MakeRate(115200),  MakeRate(128000), MakeRate(230400),
    MakeRate(250000), MakeRate(460800), MakeRate(921600), MakeRate(1843200),
};

bool SetPortDevicePath(unsigned index, const std::string& path)
{
    if (!IsValidPortIndex(index) || path.empty() || path.size() >= DEVICE_PATH_MAX ||
        path.find('\0') != std::string::npos)
        return false;
    StorePath(index, path);
    return true;
}

TPortConfig PortOfRow(unsigned index)
{
    TPortConfig port;
    if (!IsValidPortIndex(index))
        return port;
    port.name = PortNames[index].displayName.utf8_string();
    port.path = PortNames[index].devicePath;
    return port;
}

std::optional<unsigned> RowOfPortName(const std::string& name)
{
    for (unsigned index = 0; index < PORT_COUNT; ++index)
    {
        if (PortNames[index].displayName.utf8_string() == name)
            return index;
    }
    return std::nullopt;
}
