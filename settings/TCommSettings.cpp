// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: Tamrisk.ini beside the executable or in the user's
// config folder (on Windows %APPDATA%\Tamrisk), read once when the store is created and written at
// shut-down. Depends on wxBase only.
#include "settings/TCommSettings.h"

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgout.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "serial/PortTables.h"

namespace {

const wxString KEY_COMM1_PORT = "Connection/Comm1Port";
const wxString KEY_COMM2_PORT = "Connection/Comm2Port";
const wxString KEY_BAUD_RATE = "Connection/BaudRate";
const wxString KEY_MARK_EVENTS = "Log/MarkEvents";
// Newer keys, which older versions ignore. BaudRateValue is the rate itself,
// BaudRate the row nearest to it; the row's rate stands instead when
// BaudRate is no longer that row.
const wxString KEY_BAUD_RATE_VALUE = "Connection/BaudRateValue";
const wxString KEY_COMM2_NONE = "Connection/Comm2None";
const wxString KEY_DATA_BITS = "Connection/DataBits";
const wxString KEY_PARITY = "Connection/Parity";
const wxString KEY_STOP_BITS = "Connection/StopBits";
const wxString KEY_FLUSH_ON_OPEN = "Connection/FlushOnOpen";

// The parity words of the file, in the order of the parity codes.
const char* const PARITY_WORDS[] = {"None", "Odd", "Even", "Mark", "Space"};
static_assert(LINE_PARITY_NONE == 0 && LINE_PARITY_SPACE == 4, "a word for each parity code, in order");

// The key of a port row's device path. Fixed names, not the (translated)
// display names, so that a file stays valid whatever language is shown.
wxString DeviceKey(unsigned index)
{
    return wxString::Format("Devices/COM%u", index + 1);
}

// Reads one index entry: the low 8 bits of a decimal number, 0 when the text
// is not entirely a number that fits a long.
uint8_t ReadIndex(wxFileConfig& config, const wxString& key)
{
    const wxString text = config.Read(key, wxString("0"));
    long value = 0;
    if (!text.ToLong(&value, 10))
        return 0;
    return static_cast<uint8_t>(static_cast<unsigned long>(value) & 0xFFu);
}

// Reads a switch: on for a decimal number other than 0, off for 0, for any
// other text and when the entry is missing (files written before it).
bool ReadSwitch(wxFileConfig& config, const wxString& key)
{
    long value = 0;
    return config.Read(key, wxString("0")).ToLong(&value, 10) && value != 0;
}

// An entry's text without the spaces around it: the toolkit drops those
// before a value but keeps those after it, which an editor does not show.
wxString ReadText(wxFileConfig& config, const wxString& key)
{
    return config.Read(key, wxString()).Strip(wxString::both);
}

// Reads a number written in decimal digits alone (no sign, no spaces inside)
// within [low, high]; nullopt for anything else and when the entry is missing.
std::optional<uint32_t> ReadNumber(wxFileConfig& config, const wxString& key, uint32_t low, uint32_t high)
{
    return ParseDecimal(ReadText(config, key), low, high);
}

// The frame as the store hands it out and writes it: each part that this
// platform cannot take (a hand-edited file, a value set out of range) is
// that part of 8N1, whatever the other parts are.
TLineFrame UsableFrame(TLineFrame frame)
{
    const TLineFrame plain;
    TLineFrame part = plain;
    part.dataBits = frame.dataBits;
    if (!IsFrameOfThisPlatform(part))
        frame.dataBits = plain.dataBits;
    part = plain;
    part.parity = frame.parity;
    if (!IsFrameOfThisPlatform(part))
        frame.parity = plain.parity;
    part = plain;
    part.stopBits = frame.stopBits;
    if (!IsFrameOfThisPlatform(part))
        frame.stopBits = plain.stopBits;
    return frame;
}

// Reads the frame's three entries, each on its own: an entry that is missing
// or not one this platform takes keeps its part of 8N1.
TLineFrame ReadFrame(wxFileConfig& config)
{
    constexpr uint8_t UNKNOWN = 0xFF;  // no part of any frame
    TLineFrame frame;
    frame.dataBits = static_cast<uint8_t>(ReadNumber(config, KEY_DATA_BITS, 0, UNKNOWN).value_or(UNKNOWN));
    const wxString parity = ReadText(config, KEY_PARITY);
    frame.parity = UNKNOWN;
    for (uint8_t code = LINE_PARITY_NONE; code <= LINE_PARITY_SPACE; ++code)
        if (parity.IsSameAs(PARITY_WORDS[code], false))
            frame.parity = code;
    const wxString stopBits = ReadText(config, KEY_STOP_BITS);
    frame.stopBits = UNKNOWN;
    if (stopBits == "1")
        frame.stopBits = STOP_BITS_ONE;
    else if (stopBits == "1.5")
        frame.stopBits = STOP_BITS_ONE_AND_HALF;
    else if (stopBits == "2")
        frame.stopBits = STOP_BITS_TWO;
    return UsableFrame(frame);
}

wxString StopBitsText(uint8_t stopBits)
{
    switch (stopBits)
    {
    case STOP_BITS_ONE_AND_HALF: return "1.5";
    case STOP_BITS_TWO: return "2";
    default: return "1";
    }
}

// How often the entry `key` ("Group/Name") stands in its group, names
// compared as the toolkit compares them (without regard to case).
unsigned EntryCount(wxFileConfig& config, const wxString& key)
{
    const wxString group = "/" + key.BeforeLast('/');
    const wxString name = key.AfterLast('/');
    unsigned count = 0;
    if (config.HasGroup(group))
    {
        config.SetPath(group);
        wxString entry;
        long index = 0;
        for (bool more = config.GetFirstEntry(entry, index); more; more = config.GetNextEntry(entry, index))
            count += entry.IsSameAs(name, false) ? 1 : 0;
        config.SetPath("/");
    }
    return count;
}

void DeleteEveryEntry(wxFileConfig& config, const wxString& key)
{
    while (config.DeleteEntry(key, false))
    {}
}

// Makes the file hold an entry written by the first pass of a save once,
// with this value. A hand edit may leave an entry twice in its group, or put
// a '!' before its name, which makes the toolkit keep it as an entry of its
// own that ignores writes. Of such twins the toolkit reads one and writes
// another, and which one depends on the other entries of the group, so that
// the file would not read back as it was saved. They are removed, and the
// value written anew. Only after every entry has been written once: the
// toolkit places a group made after such a removal among the lines of the
// group it removed from.
bool SettleEntry(wxFileConfig& config, const wxString& key, const wxString& value)
{
    if (EntryCount(config, key) < 2 && config.Read(key, wxString()) == value)
        return true;
    DeleteEveryEntry(config, key);
    return config.Write(key, value);
}

// Reads Tamrisk.ini in whichever Unicode form its byte order mark names (an
// editor may save it as UTF-16), and always writes UTF-8. wxConvAuto alone
// writes the form it read, but without the mark, so that the next start
// would read the file as UTF-8 and find nothing in it.
class SettingsConv : public wxConvAuto
{
public:
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override
    {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }
    size_t GetMBNulLen() const override { return 1; }
    wxMBConv* Clone() const override { return new SettingsConv(*this); }
};

// Takes the toolkit's log messages while it lives. A failed write is then
// reported once, in one line, rather than as several toolkit messages that a
// GUI program would show in a message box while it shuts down.
class CaptureLog : public wxLog
{
public:
    CaptureLog() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~CaptureLog() override { wxLog::SetActiveTarget(m_previous); }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    // The first message since creation or Clear: the one that names the cause.
    const wxString& FirstMessage() const { return m_first; }
    void Clear() { m_first.clear(); }

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        if (m_first.empty())
            m_first = message;
    }

private:
    wxLog* m_previous;
    wxString m_first;
};

}  // namespace

std::optional<uint32_t> ParseDecimal(const wxString& text, uint32_t low, uint32_t high)
{
    // Ten digits would not fit; no value in use has more than seven.
    if (text.empty() || text.length() > 9)
        return std::nullopt;
    uint32_t value = 0;
    for (const wxUniChar c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

bool IsFrameOfThisPlatform(const TLineFrame& frame)
{
#ifdef _WIN32
    return IsValidFrame(frame);
#else
    return IsValidFrame(frame) && frame.stopBits != STOP_BITS_ONE_AND_HALF;
#endif
}

uint8_t NearestBaudRow(uint32_t rate)
{
    // By ratio, as rates go: 31250 is nearer 38400 than 19200, although
    // 19200 lies closer by difference.
    uint8_t nearest = 0;
    double nearestDistance = HUGE_VAL;
    for (uint8_t row = 0; row < BAUD_RATE_COUNT; ++row)
    {
        const double distance = std::fabs(std::log(static_cast<double>(rate) / BaudRates[row].rate));
        if (distance < nearestDistance)
        {
            nearest = row;
            nearestDistance = distance;
        }
    }
    return nearest;
}

#ifdef __WINDOWS__
namespace {
// Whether a file can be made in `dir`, learned by making one. Windows' access
// check, which IsDirWritable uses, looks only at the read-only attribute, and
// that means nothing on a folder: Program Files is closed to ordinary users by
// its access list, which only an attempt shows.
bool CanCreateFilesIn(const wxString& dir)
{
    wxLogNull quiet;  // a refused probe is an answer, not an error to show
    if (!wxFileName::DirExists(dir))
        return false;
    const wxString probe =
        dir + wxString::Format("\\Tamrisk-write-check-%lu.tmp", static_cast<unsigned long>(wxGetProcessId()));
    wxFile file;
    if (!file.Create(probe, false))  // never over an existing file
        return false;
    file.Close();
    wxRemoveFile(probe);
    return true;
}
}  // namespace

wxString TCommSettings::LocateFile(const wxString& executableDir, const wxString& fileName)
{
    if (CanCreateFilesIn(executableDir))
        return executableDir + "\\" + fileName;
    // The user's roaming application data folder, which %APPDATA% names.
    return wxStandardPaths::Get().GetUserConfigDir() + "\\Tamrisk\\" + fileName;
}
#else
wxString TCommSettings::LocateFile(const wxString& executableDir, const wxString& fileName)
{
    if (wxFileName::IsDirWritable(executableDir))
        return executableDir + "/" + fileName;
    // The XDG layout gives $XDG_CONFIG_HOME, or ~/.config when it is unset or
    // empty; the classic layout would give the home folder itself.
    wxStandardPaths& paths = wxStandardPaths::Get();
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    return paths.GetUserConfigDir() + "/tamrisk/" + fileName;
}
#endif

TCommSettings::TCommSettings(const wxString& fileName)
    : TCommSettings(fileName,
                    wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE))
{}

TCommSettings::TCommSettings(const wxString& fileName, const wxString& executableDir)
{
    m_settingsPath = LocateFile(executableDir, fileName);

    m_config = new wxFileConfig(wxEmptyString, wxEmptyString, m_settingsPath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE,
                                SettingsConv());
    m_config->SetPath("/");

    m_comm1Port = ReadIndex(*m_config, KEY_COMM1_PORT);
    m_comm2Port = ReadIndex(*m_config, KEY_COMM2_PORT);
    uint8_t baudRow = ReadIndex(*m_config, KEY_BAUD_RATE);
    m_markEvents = ReadSwitch(*m_config, KEY_MARK_EVENTS);
    m_comm2None = ReadSwitch(*m_config, KEY_COMM2_NONE);
    m_flushOnOpen = ReadSwitch(*m_config, KEY_FLUSH_ON_OPEN);
    m_frame = ReadFrame(*m_config);

    // A hand-edited file may hold any number: an index outside its table is
    // replaced here, so that no table lookup ever sees it.
    if (!IsValidPortIndex(m_comm1Port))
        m_comm1Port = 0;
    if (!IsValidPortIndex(m_comm2Port))
        m_comm2Port = 0;
    if (!IsValidBaudIndex(baudRow))
        baudRow = 0;

    // The rate is written with its nearest row beside it. An older version
    // keeps the rate's entry but changes the row when its user picks another
    // rate: then the row's rate is the newer choice.
    m_baudRate = BaudRates[baudRow].rate;
    const auto value = ReadNumber(*m_config, KEY_BAUD_RATE_VALUE, MIN_BAUD_RATE, MAX_BAUD_RATE);
    if (value && NearestBaudRow(*value) == baudRow)
        m_baudRate = *value;

    // Device paths are applied now, before any reader exists, so no port can
    // be open on a row whose path changes.
    for (unsigned i = 0; i < PORT_COUNT; ++i)
    {
        wxString path;
        if (m_config->Read(DeviceKey(i), &path))
            SetPortDevicePath(i, std::string(path.utf8_str()));
    }
}

TCommSettings::~TCommSettings()
{
    if (m_config == nullptr)
        return;
    WriteFile();
    // A file that could not be written has been reported; the toolkit's own
    // retry when its object is deleted stays quiet.
    wxLogNull quiet;
    delete m_config;
    m_config = nullptr;
}

bool TCommSettings::Save(bool flushOnly)
{
    if (m_config == nullptr)
        return false;
    m_config->SetPath("/");

    bool result = true;
    if (!flushOnly)
    {
        const TLineFrame frame = UsableFrame(m_frame);
        const auto number = [](unsigned long value) { return wxString::Format("%lu", value); };
        const std::pair<wxString, wxString> entries[] = {
            {KEY_COMM1_PORT, number(m_comm1Port)},
            {KEY_COMM2_PORT, number(m_comm2Port)},
            {KEY_BAUD_RATE, number(BaudRateRow())},
            // Written for a listed rate too: it is the rate, whatever the row.
            {KEY_BAUD_RATE_VALUE, number(m_baudRate)},
            {KEY_COMM2_NONE, number(m_comm2None ? 1 : 0)},
            {KEY_DATA_BITS, number(frame.dataBits)},
            {KEY_PARITY, PARITY_WORDS[frame.parity]},
            {KEY_STOP_BITS, StopBitsText(frame.stopBits)},
            {KEY_FLUSH_ON_OPEN, number(m_flushOnOpen ? 1 : 0)},
            {KEY_MARK_EVENTS, number(m_markEvents ? 1 : 0)},
        };
        std::vector<std::pair<wxString, wxString>> all(std::begin(entries), std::end(entries));
        // Every row's path is written, so that a user editing the file finds
        // all twenty and need not know the defaults.
        for (unsigned i = 0; i < PORT_COUNT; ++i)
            all.emplace_back(DeviceKey(i), wxString::FromUTF8(PortNames[i].devicePath));
        {
            wxLogNull quiet;  // an entry that ignores the write complains of it
            for (const auto& [key, value] : all)
                result = m_config->Write(key, value) && result;
        }
        for (const auto& [key, value] : all)
            result = SettleEntry(*m_config, key, value) && result;
    }

    return WriteFile() && result;
}

bool TCommSettings::SetBaudRate(uint32_t rate)
{
    if (!IsValidBaudRate(rate))
        return false;
    m_baudRate = rate;
    return true;
}

std::vector<TPortConfig> TCommSettings::Ports(bool rtsCts, bool dtrDsr) const
{
    std::vector<TPortConfig> ports;
    for (const uint8_t row : {m_comm1Port, m_comm2Port})
    {
        if (ports.size() == 1 && m_comm2None)
            break;
        // Rows out of the table were replaced when the file was read; one set
        // out of it since falls back the same way.
        const TPortEntry& entry = PortNames[IsValidPortIndex(row) ? row : 0];
        TPortConfig port;
        port.name = std::string(entry.displayName.utf8_str());
        port.path = entry.devicePath;
        port.baudRate = m_baudRate;
        port.frame = UsableFrame(m_frame);
        port.rtsCts = rtsCts;
        port.dtrDsr = dtrDsr;
        ports.push_back(std::move(port));
    }
    return ports;
}

bool TCommSettings::WriteFile()
{
    CaptureLog log;
    bool written = m_config->Flush();
    const wxString folder = wxFileName(m_settingsPath).GetPath();
    if (!written && !wxFileName::DirExists(folder))
    {
        // The config folder is made by the first write that needs it, and
        // private to the user, as the XDG base directory rules ask.
        log.Clear();
        written = wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL) && m_config->Flush();
    }
    if (!written && !m_writeFailureReported)
    {
        m_writeFailureReported = true;
        wxMessageOutputStderr().Printf(wxGetTranslation("Tamrisk: cannot write the settings file %s: %s\n"),
                                       m_settingsPath, log.FirstMessage());
    }
    return written;
}
