// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port or a log file did not open: the system's reason for each code,
// "Not a serial port" for what is none, and for a denied device the way to
// the permission, read from a fixture device file owned by a group.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "frontend/OpenFailures.h"
#include "support/TempDir.h"

namespace {

class OpenFailures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        std::ofstream(m_dir.File("plain")) << "not a port";
        std::filesystem::create_directory(m_dir.File("folder"));
    }

    TTempDir m_dir{"tamrisk-open"};
};

TEST_F(OpenFailures, EachCodeGivesTheSystemsReason)
{
    const std::string missing = m_dir.File("ttyUSB9");
    const struct
    {
        std::string path;
        int error;
        std::string reason;  // after "cannot open COM2 (PATH): "
    } cases[] = {
        {missing, ENOENT, "No such file or directory"},
        {"/dev/null", EBUSY, "Device or resource busy"},
        {"/dev/null", ENOTTY, "Not a serial port"},
        {"/dev/null", ENXIO, "No such device or address"},
        // What is no device at all says so, whatever its open gave.
        {m_dir.File("plain"), ENOTTY, "Not a serial port (a plain file)"},
        {m_dir.File("plain"), EINVAL, "Not a serial port (a plain file)"},
        {m_dir.File("folder"), EISDIR, "Not a serial port (a directory)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortOpenFailureText("COM2", c.path, c.error), "cannot open COM2 (" + c.path + "): " + c.reason);
}

// A device denied to this login, as the system tells who may open it.
TEST(PermissionAdvice, NamesTheWayToTheDevicesGroup)
{
    const auto access = [](unsigned mode, bool inGroup, bool listed, const char* group = "dialout") {
        TDeviceAccess a;
        a.known = true;
        a.owner = "root";
        a.group = group;
        a.rootGroup = std::string(group) == "root";
        a.mode = mode;
        a.inGroup = inGroup;
        a.listedInGroup = listed;
        return a;
    };
    const struct
    {
        const char* what;
        TDeviceAccess access;
        std::string advice;
    } cases[] = {
        {"not in the group", access(0660, false, false),
         "; the device belongs to the group dialout: join it with sudo adduser \"$USER\" dialout, then log out and "
         "in again"},
        {"joined since this login began", access(0660, false, true),
         "; you are in the group dialout, but this login began before you joined it: log out and in again"},
        {"in the group and still denied", access(0660, true, true), " (owner root, group dialout, mode 0660)"},
        {"a group that may not open it", access(0600, false, false), " (owner root, group dialout, mode 0600)"},
        {"a group that may only read it", access(0640, false, false), " (owner root, group dialout, mode 0640)"},
        {"root's group", access(0660, false, false, "root"), " (owner root, group root, mode 0660)"},
        {"nothing known", TDeviceAccess(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PermissionAdvice(c.access), c.advice) << c.what;
}

// A fixture device node owned by a group that this process does not have:
// the denial names that group and how to join it. Making a device node and
// giving it to another group takes root.
TEST_F(OpenFailures, ADeniedDeviceNamesItsGroupAndHowToJoinIt)
{
    const group* dialout = getgrnam("dialout");
    if (geteuid() != 0 || dialout == nullptr)
        GTEST_SKIP() << "a device node of the group dialout takes root and the group";
    // A character device with /dev/null's numbers: a device, as a port is.
    const std::string device = m_dir.File("ttyUSB0");
    if (mknod(device.c_str(), S_IFCHR | 0660, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    const TDeviceAccess access = ReadDeviceAccess(device);
    ASSERT_TRUE(access.known);
    EXPECT_EQ(access.group, "dialout");
    EXPECT_EQ(access.owner, "root");
    EXPECT_EQ(access.mode, 0660u);
    EXPECT_FALSE(access.rootGroup);
    if (access.inGroup)
        GTEST_SKIP() << "this process has the group dialout";
    // The whole line, for a link to it as /dev/serial/by-id names devices.
    const std::string link = m_dir.File("by-id");
    std::filesystem::create_symlink(device, link);
    EXPECT_EQ(PortOpenFailureText("COM1", link, EACCES),
              "cannot open COM1 (" + link + "): Permission denied" + PermissionAdvice(access));
    EXPECT_EQ(PermissionAdvice(access).rfind(access.listedInGroup ? "; you are in the group dialout, but"
                                                                  : "; the device belongs to the group dialout: "
                                                                    "join it with sudo adduser \"$USER\" dialout",
                                             0),
              0u)
        << PermissionAdvice(access);
    // Open to the group, but not to this process: the mode says so.
    ASSERT_EQ(chmod(device.c_str(), 0600), 0);
    EXPECT_EQ(PortOpenFailureText("COM1", device, EPERM),
              "cannot open COM1 (" + device + "): Operation not permitted (owner root, group dialout, mode 0600)");
}

TEST_F(OpenFailures, ALogFileNamesWhatStandsInTheWay)
{
    const struct
    {
        std::string path;
        int error;
        std::string reason;
    } cases[] = {
        {m_dir.File("folder"), EISDIR, "Is a directory"},
        {m_dir.File("no/folder.log"), ENOENT, "No such file or directory (no folder " + m_dir.File("no") + ")"},
        {m_dir.File("plain"), EACCES, "Permission denied (the file may not be written)"},
        {m_dir.File("folder/new.log"), EACCES,
         "Permission denied (no file may be made in " + m_dir.File("folder") + ")"},
        {m_dir.File("fifo"), ENXIO, "No such device or address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogOpenFailureText(c.path, c.error), "cannot open the log file " + c.path + ": " + c.reason);
}

}  // namespace
