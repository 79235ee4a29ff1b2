// SPDX-License-Identifier: GPL-3.0-or-later
// Where the settings file lives on Windows, on real folders: beside the
// executable when a file can be made there, otherwise in Tamrisk under the
// user's roaming application data (%APPDATA%), made by the first save. Runs
// under Wine in a prefix of its own, so %APPDATA% is this test's alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <wx/fileconf.h>

#include "settings/TCommSettings.h"
#include "support/TempDir.h"
#include "support/WxBaseEnvironment.h"

namespace {

namespace fs = std::filesystem;

fs::path RoamingAppData()
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return fs::path();
    return fs::path(path);
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder where files can be made: the settings lie beside the executable,
// and the check leaves nothing behind.
TEST(SettingsLocationWindows, BesideAWritableExecutable)
{
    TTempDir dir("tamrisk-settings");
    ASSERT_TRUE(dir.IsValid()) << dir.Error();
    const wxString located = TCommSettings::LocateFile(wxString::FromUTF8(dir.Path()), "Tamrisk.ini");
    EXPECT_EQ(fs::path(located.ToStdWstring()), fs::path(dir.Path()) / "Tamrisk.ini");
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "the write check removes its file";
}

struct TClosedFolderCase
{
    const char* name;
    const char* folder;  // where the executable stands for the case
};

void PrintTo(const TClosedFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClosedFolder : public ::testing::TestWithParam<TClosedFolderCase>
{};

// A folder where no file can be made, as Program Files is for an ordinary
// user: the settings go to %APPDATA%\Tamrisk, which the first save makes, and
// a second store finds them there.
// (Under Wine the tests run as the prefix's owner, who may write everywhere in
// the prefix; /proc, Wine's Z:\proc, refuses new files to everyone and stands
// for a folder closed by its access list.)
TEST_P(ClosedFolder, SettingsGoToAppData)
{
    const TClosedFolderCase& c = GetParam();
    const fs::path appData = RoamingAppData();
    ASSERT_FALSE(appData.empty());
    const fs::path expected = appData / "Tamrisk" / "Tamrisk.ini";
    std::error_code ignored;
    fs::remove_all(appData / "Tamrisk", ignored);

    {
        TCommSettings settings("Tamrisk.ini", c.folder);
        EXPECT_EQ(fs::path(settings.m_settingsPath.ToStdWstring()), expected);
        settings.m_comm1Port = 7;
        EXPECT_TRUE(settings.Save(false));
    }
    ASSERT_TRUE(fs::is_regular_file(expected));
    EXPECT_NE(ReadText(expected).find("Comm1Port=7"), std::string::npos);

    TCommSettings again("Tamrisk.ini", c.folder);
    EXPECT_EQ(again.m_comm1Port, 7);
    fs::remove_all(appData / "Tamrisk", ignored);
}

INSTANTIATE_TEST_SUITE_P(Folders, ClosedFolder,
                         ::testing::Values(TClosedFolderCase{"NoNewFilesAllowed", "Z:\\proc"},
                                           TClosedFolderCase{"Missing", "C:\\no such folder\\bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
