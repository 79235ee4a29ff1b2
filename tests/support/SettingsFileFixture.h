// A settings file beside the running test executable for the life of one
// test: writes the given text (or makes sure there is no file) and puts back
// whatever was there before, or removes the file if there was none.
// Needs an initialised toolkit (a wxApp, or wxInitializer in a core test),
// because the executable's directory comes from wxStandardPaths, as in the
// program itself.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/string.h>

class SettingsFileFixture
{
public:
    // `text` nullopt: no file while the fixture lives. `fileName` is the name
    // beside the executable; the main window always uses "Tamrisk.ini".
    explicit SettingsFileFixture(std::optional<std::string> text = std::nullopt,
                                 const wxString& fileName = "Tamrisk.ini")
        : m_path(PathBesideExecutable(fileName))
    {
        m_saved = ReadFile(m_path);
        if (text)
            Write(*text);
        else
            Remove();
    }

    ~SettingsFileFixture()
    {
        if (m_saved)
            Write(*m_saved);
        else
            Remove();
    }

    SettingsFileFixture(const SettingsFileFixture&) = delete;
    SettingsFileFixture& operator=(const SettingsFileFixture&) = delete;

    // The full path of the file, in the form the program builds it.
    const std::string& Path() const { return m_path; }

    bool Exists() const { return ReadFile(m_path).has_value(); }

    // The file's bytes; empty when there is no file.
    std::string Read() const { return ReadFile(m_path).value_or(std::string()); }

    void Write(const std::string& text) const
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    void Remove() const { std::remove(m_path.c_str()); }

    // The directory of the running executable, without a trailing separator.
    static std::string ExecutableDir()
    {
        const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
        return std::string(exe.GetPath(wxPATH_GET_VOLUME).utf8_str());
    }

    static std::string PathBesideExecutable(const wxString& fileName)
    {
        return ExecutableDir() + "/" + std::string(fileName.utf8_str());
    }

private:
    static std::optional<std::string> ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_path;
    std::optional<std::string> m_saved;
};
