// SPDX-License-Identifier: GPL-3.0-or-later
// A settings file beside the running executable for the life of one test or
// benchmark run, and the text of such a file. Uses wxWidgets' base library
// (the executable's folder comes from wxStandardPaths, as in the program);
// no GoogleTest.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

// A port row pointed at a device of the test's own: row 0 is COM1.
struct TDeviceRow
{
    unsigned row;
    std::string path;
};

// A settings file choosing the two port rows and the baud-rate row, with a
// [Devices] group for the given rows.
std::string SettingsText(unsigned comm1, unsigned comm2, unsigned baud, const std::vector<TDeviceRow>& devices = {});

// Writes the given text (or makes sure there is no file) and, when it goes,
// puts back whatever was there before, or removes the file if there was none.
// Every test binary runs from a folder of its own, so that tests running at
// the same time never share this file.
//
// Thread contract: the owner's thread only; the toolkit must be initialised
// (a wxApp, or wxInitializer in a core test).
class TSettingsFileFixture
{
public:
    // `text` nullopt: no file while the fixture lives. `fileName` is the name
    // beside the executable; the main window always uses "Tamrisk.ini".
    explicit TSettingsFileFixture(std::optional<std::string> text = std::nullopt,
                                  const wxString& fileName = "Tamrisk.ini");
    ~TSettingsFileFixture();
    TSettingsFileFixture(const TSettingsFileFixture&) = delete;
    TSettingsFileFixture& operator=(const TSettingsFileFixture&) = delete;

    // Whether the constructor's write or removal worked; Error says why not.
    bool IsOk() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // The full path of the file, in the form the program builds it.
    const std::string& Path() const { return m_path; }

    bool Exists() const;
    // The file's bytes; empty when there is no file.
    std::string Read() const;

    // Replace the file's content, or remove it; false (with Error set) when
    // that failed. A missing file is removed without error.
    [[nodiscard]] bool Write(const std::string& text);
    [[nodiscard]] bool Remove();

    // The directory of the running executable, without a trailing separator.
    static std::string ExecutableDir();

private:
    std::string m_path;
    std::optional<std::string> m_saved;
    std::string m_error;
};
