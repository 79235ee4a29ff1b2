// SPDX-License-Identifier: GPL-3.0-or-later
// Settings files beside the running executable.
#include "support/SettingsFileFixture.h"

#include "support/FuzzSeeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace {
// Nullopt means the file could not be opened; an empty file gives an empty string. The destructor
// relies on that difference when it chooses between writing back and removing.
std::optional<std::string> ReadFile(const std::string& path)
{
    // Binary mode keeps line endings as they are, so the saved text goes back byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

std::string SettingsText(unsigned comm1, unsigned comm2, unsigned baud, const std::vector<TDeviceRow>& devices)
{
    std::string text = "[Connection]\nComm1Port=" + std::to_string(comm1) + "\nComm2Port=" + std::to_string(comm2) +
                       "\nBaudRate=" + std::to_string(baud) + "\n";
    if (!devices.empty())
    {
        text += "[Devices]\n";
        // Rows count from 0 but keys from 1: row 2 with path /dev/x gives "COM3=/dev/x".
        for (const TDeviceRow& device : devices)
            text += "COM" + std::to_string(device.row + 1) + "=" + device.path + "\n";
    }
    return text;
}

// The old content must be read before the body overwrites it. m_path is declared before m_saved,
// so it is already set when ReadFile uses it.
TSettingsFileFixture::TSettingsFileFixture(std::optional<std::string> text, const wxString& fileName)
    : m_path(ExecutableDir() + std::string(1, static_cast<char>(wxFILE_SEP_PATH)) + std::string(fileName.utf8_str())),
      m_saved(ReadFile(m_path))
{
    const bool done = text ? Write(*text) : Remove();
    // Also said here, for a test that does not look at IsOk.
    if (!done)
        std::fprintf(stderr, "settings file fixture: %s\n", m_error.c_str());
}

TSettingsFileFixture::~TSettingsFileFixture()
{
    const bool restored = m_saved ? Write(*m_saved) : Remove();
    // Nothing to fail at this point; say so instead of leaving it unnoticed.
    if (!restored)
        std::fprintf(stderr, "cannot restore %s: %s\n", m_path.c_str(), m_error.c_str());
}

bool TSettingsFileFixture::Exists() const
{
    return ReadFile(m_path).has_value();
}

std::string TSettingsFileFixture::Read() const
{
    // Erasing the CR leaves `at` on the LF, where the search resumes; a lone CR stays.
    std::string text = ReadFile(m_path).value_or(std::string());
#ifdef _WIN32
    // wxFileConfig ends lines with CR LF on Windows; the tests compare lines.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
#endif
    KeepFuzzSeed("settings", text);  // as the program wrote it
    return text;
}

bool TSettingsFileFixture::Write(const std::string& text)
{
    KeepFuzzSeed("settings", text);
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the one check below covers a failed open, write or flush.
    out.close();
    if (out.fail())
    {
        m_error = "cannot write " + m_path;
        return false;
    }
    // IsOk only tests for an empty m_error, so success must clear an earlier failure.
    m_error.clear();
    return true;
}

bool TSettingsFileFixture::Remove()
{
    std::error_code error;
    // The error_code overload reports failure without throwing, which matters because the
    // destructor calls this.
    std::filesystem::remove(m_path, error);
    if (error)
    {
        m_error = "cannot remove " + m_path + ": " + error.message();
        return false;
    }
    m_error.clear();
    return true;
}

std::string TSettingsFileFixture::ExecutableDir()
{
    // Without wxPATH_GET_VOLUME the path would lack its drive on Windows.
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    return std::string(exe.GetPath(wxPATH_GET_VOLUME).utf8_str());
}
