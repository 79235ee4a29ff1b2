// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: the two port indexes, the baud rate, the character
// frame, whether port 2 is used and whether a port drops what waits at its
// open, kept in group "Connection" of Tamrisk.ini, the "Mark events in the
// log" switch (group "Log"), plus the device node of each port row (group
// "Devices"). The file lies beside the executable when that folder is
// writable, otherwise in the user's config folder (LocateFile). Read once when
// created, written by Save at shut-down. Only the GUI thread touches it.
//
// Files of older versions, which lack the newer keys, read as they always
// did: 8N1, the listed rate, both ports, nothing dropped. The older keys keep
// their names and meanings, so an older version reads a newer file too.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <wx/string.h>

#include "serial/TPortConfig.h"

class wxFileConfig;

// Whether the serial layer of this platform can be asked for the frame:
// IsValidFrame, and 1.5 stop bits only on Windows (Linux' termios has no
// such setting apart from 5 data bits, which it gives for "two").
bool IsFrameOfThisPlatform(const TLineFrame& frame);

// `text` as a whole number of decimal digits alone within [low, high];
// nullopt for anything else (an empty text, a sign, a space, more than nine
// digits).
std::optional<uint32_t> ParseDecimal(const wxString& text, uint32_t low, uint32_t high);

// The row of the listed rates (BaudRates) nearest to `rate` by ratio: the
// rate's own row when it is listed; between two rows, the lower one on a tie.
uint8_t NearestBaudRow(uint32_t rate);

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

    // flushOnly false: writes every setting below (and the device paths),
    // then the file; true: only writes the file. The file's folder is created
    // if it is missing. False when there is no settings object or a write
    // failed; the first failure to write the file is reported on standard
    // error, later ones of the same store are not.
    bool Save(bool flushOnly);

    // The baud rate of both ports, always within MIN_BAUD_RATE..MAX_BAUD_RATE.
    uint32_t BaudRate() const { return m_baudRate; }
    // Any valid rate, listed or not; false, changing nothing, for one outside
    // the range.
    [[nodiscard]] bool SetBaudRate(uint32_t rate);
    // The row of the listed rates that the file's BaudRate entry holds beside
    // the rate itself: the rate's own row, or for a rate the list does not
    // hold, the row nearest to it, which an older version, knowing only the
    // list, starts with.
    uint8_t BaudRateRow() const { return NearestBaudRow(m_baudRate); }

    // The ports of the window as values: port 1, and port 2 unless it is
    // unused, each with its row's name ("COM3") and device, the rate, the
    // frame and the handshakes given (which the store does not keep).
    std::vector<TPortConfig> Ports(bool rtsCts = false, bool dtrDsr = false) const;

    wxString m_settingsPath;
    wxFileConfig* m_config = nullptr;
    uint8_t m_comm1Port = 0;
    uint8_t m_comm2Port = 0;
    // Port 2 unused (one adapter): the window captures port 1 alone.
    // m_comm2Port keeps its row, which is what an older version opens, and
    // what port 2 is again once it is used.
    bool m_comm2None = false;
    // One frame for both ports; read as 8N1 when the file's is not one of
    // this platform (IsFrameOfThisPlatform).
    TLineFrame m_frame;
    // Event lines in the log; off unless the file says a number other than 0.
    bool m_markEvents = false;
    // A port drops the bytes already waiting in its driver when it opens, so
    // that the log starts with what arrives after; off unless the file says a
    // number other than 0.
    bool m_flushOnOpen = false;

private:
    bool WriteFile();

    uint32_t m_baudRate = 600;  // the first listed rate, as a first start has always had
    bool m_writeFailureReported = false;
};
