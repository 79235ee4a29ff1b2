// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: the two port indexes and the common baud-rate index,
// kept in Tamrisk.ini, the "Mark events in the log" switch (group "Log"),
// plus the device node of each port row (group "Devices"). The file lies beside the executable when that folder is
// writable, otherwise in the user's config folder (LocateFile). Read once when
// created, written by Save at shut-down. Only the GUI thread touches it.
#pragma once

#include <cstdint>

#include <wx/string.h>

class wxFileConfig;

class TCommSettings
{
public:
    // The file `fileName` for the running executable, located by LocateFile.
    explicit TCommSettings(const wxString& fileName);
    // The same for an executable in `executableDir`.
    TCommSettings(const wxString& fileName, const wxString& executableDir);
    // Writes pending changes, like a last Save(true).
    ~TCommSettings();

    // Where the settings file `fileName` of an executable in `executableDir`
    // lives: beside the executable when that folder is writable (a build
    // folder, a portable copy), otherwise in "tamrisk" under
    // $XDG_CONFIG_HOME, or ~/.config when that is unset or empty. Reads the
    // environment; creates nothing. On Windows: beside the executable when a
    // file can be made there (made and removed again to learn it), otherwise
    // in "Tamrisk" under the user's roaming application data (%APPDATA%).
    static wxString LocateFile(const wxString& executableDir, const wxString& fileName);

    // flushOnly false: writes the three indexes, the switch (and the device paths), then
    // the file; true: only writes the file. The file's folder is created if
    // it is missing. False when there is no settings object or a write
    // failed; the first failure to write the file is reported on standard
    // error, later ones of the same store are not.
    bool Save(bool flushOnly);

    wxString m_settingsPath;
    wxFileConfig* m_config = nullptr;
    uint8_t m_comm1Port = 0;
    uint8_t m_comm2Port = 0;
    uint8_t m_baudRateIndex = 0;
    // Event lines in the log; off unless the file says a number other than 0.
    bool m_markEvents = false;

private:
    bool WriteFile();

    bool m_writeFailureReported = false;
};
