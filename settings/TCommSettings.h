// The settings store: the two port indexes and the common baud-rate index,
// kept in Tamrisk.ini beside the executable, plus the device node of each port
// row (group "Devices"). Read once when created, written by Save at shut-down.
// Only the GUI thread touches it.
#pragma once

#include <cstdint>

#include <wx/string.h>

class wxFileConfig;

class TCommSettings
{
public:
    explicit TCommSettings(const wxString& fileName);
    ~TCommSettings();

    // flushOnly false: writes the three indexes (and the device paths), then
    // the file; true: only writes the file. False when there is no settings
    // object or a write failed.
    bool Save(bool flushOnly);

    wxString m_settingsPath;
    wxFileConfig* m_config = nullptr;
    uint8_t m_comm1Port = 0;
    uint8_t m_comm2Port = 0;
    uint8_t m_baudRateIndex = 0;
};
