// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: Tamrisk.ini beside the executable or in the user's
// config folder (on Windows %APPDATA%\Tamrisk), read once when the store is created and written at
// shut-down. Depends on wxBase only.
#include "settings/TCommSettings.h"

#include <string>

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
    m_baudRateIndex = ReadIndex(*m_config, KEY_BAUD_RATE);
    m_markEvents = ReadSwitch(*m_config, KEY_MARK_EVENTS);

    // A hand-edited file may hold any number: an index outside its table is
    // replaced here, so that no table lookup ever sees it.
    if (!IsValidPortIndex(m_comm1Port))
        m_comm1Port = 0;
    if (!IsValidPortIndex(m_comm2Port))
        m_comm2Port = 0;
    if (!IsValidBaudIndex(m_baudRateIndex))
        m_baudRateIndex = 0;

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
        result = m_config->Write(KEY_COMM1_PORT, static_cast<long>(m_comm1Port)) && result;
        result = m_config->Write(KEY_COMM2_PORT, static_cast<long>(m_comm2Port)) && result;
        result = m_config->Write(KEY_BAUD_RATE, static_cast<long>(m_baudRateIndex)) && result;
        result = m_config->Write(KEY_MARK_EVENTS, m_markEvents ? 1L : 0L) && result;
        // Every row's path is written, so that a user editing the file finds
        // all twenty and need not know the defaults.
        for (unsigned i = 0; i < PORT_COUNT; ++i)
            result = m_config->Write(DeviceKey(i), wxString::FromUTF8(PortNames[i].devicePath)) && result;
    }

    return WriteFile() && result;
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
