// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders and settings files: made where asked, gone afterwards, and
// loud when they cannot be made, so that no test writes anywhere else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/SettingsFileFixture.h"
#include "support/TempDir.h"
#include "support/WxBaseEnvironment.h"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsANewFolderRemovedWithItsContent)
{
    // Outlives the inner scope, so the path can be looked up once the folder's owner is gone.
    std::string path;
    {
        TTempDir dir("tamrisk-support");
        ASSERT_TRUE(dir.IsValid()) << dir.Error();
        path = dir.Path();
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(fs::is_empty(path));
        // A prefix test: rfind from position 0 can match only at the start of the name.
        EXPECT_EQ(fs::path(path).filename().string().rfind("tamrisk-support-", 0), 0u) << path;
        EXPECT_EQ(dir.File("a.log"), path + "/a.log");
        ASSERT_TRUE(fs::create_directory(dir.File("sub")));
        std::ofstream(dir.File("sub/b.log")) << "content";
        // Made while the first folder still exists, so the same prefix has to yield a different
        // name.
        TTempDir other("tamrisk-support");
        EXPECT_NE(other.Path(), path);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, AFolderThatCannotBeMadeGivesNoPathAtAll)
{
    // The missing parent folder makes mkdtemp fail, even for root.
    TTempDir dir("no-such-folder/tamrisk-support");
    EXPECT_FALSE(dir.IsValid());
    EXPECT_NE(dir.Error().find("mkdtemp"), std::string::npos) << dir.Error();
    EXPECT_EQ(dir.Path(), "");
    // Never a path at the root, where a test running as root could write.
    EXPECT_EQ(dir.File("capture.log"), "");
}

TEST(SettingsFileFixture, WritesThenPutsBackWhatWasThere)
{
    const std::string name = "SupportTest_Settings.ini";
    const std::string path = TSettingsFileFixture::ExecutableDir() + "/" + name;
    {
        // Two fixtures nest on one file: the inner one must put back the outer one's text, and the
        // outer one, which found no file, must leave none. A file of this name already there would
        // fail the last check.
        TSettingsFileFixture before(std::string("before"), name);
        ASSERT_TRUE(before.IsOk()) << before.Error();
        EXPECT_EQ(before.Path(), path);
        {
            TSettingsFileFixture file(std::string("[Connection]\n"), name);
            ASSERT_TRUE(file.IsOk()) << file.Error();
            EXPECT_EQ(file.Read(), "[Connection]\n");
            ASSERT_TRUE(file.Write("changed"));
            EXPECT_EQ(file.Read(), "changed");
            // The inner fixture ends with the file missing, so its destructor has to create it
            // again, not merely overwrite it.
            ASSERT_TRUE(file.Remove());
            EXPECT_FALSE(file.Exists());
            EXPECT_TRUE(file.Remove()) << "a missing file is removed without error";
        }
        EXPECT_EQ(before.Read(), "before");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(SettingsFileFixture, AWriteThatFailsIsReported)
{
    // Neither the fixture nor a later Write may create the missing folder, and the failure must
    // not leave a file behind.
    TSettingsFileFixture file(std::string("text"), "no-such-folder/Tamrisk.ini");
    EXPECT_FALSE(file.IsOk());
    EXPECT_NE(file.Error().find("cannot write"), std::string::npos) << file.Error();
    EXPECT_FALSE(file.Write("again"));
    EXPECT_FALSE(file.Exists());
}

TEST(SettingsText, NamesTheRowsAndTheirDevices)
{
    // Rows count from 0 but device keys from 1, so row 0 is written as COM1 and row 19 as COM20.
    // Without devices the whole section is left out.
    EXPECT_EQ(SettingsText(2, 5, 4), "[Connection]\nComm1Port=2\nComm2Port=5\nBaudRate=4\n");
    EXPECT_EQ(SettingsText(0, 19, 15, {{0, "/dev/pts/7"}, {19, "/dev/x"}}),
              "[Connection]\nComm1Port=0\nComm2Port=19\nBaudRate=15\n[Devices]\nCOM1=/dev/pts/7\nCOM20=/dev/x\n");
}

}  // namespace
