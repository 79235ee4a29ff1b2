// SPDX-License-Identifier: GPL-3.0-or-later
// The ports tamrisk-capture captures: the devices of its command line
// completed from Tamrisk.ini (the device of a bare COMn, the rate where none
// is given, its two ports where no device is), and two ports on one device
// refused, also under two names of the device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/TCaptureArgs.h"
#include "cli/TCaptureTool.h"
#include "support/TempDir.h"

namespace {

// Tamrisk.ini capturing COM3 and COM4 at 115200, COM3 and COM4 opening
// devices of the fixture's folder.
class CapturePorts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        for (const char* name : {"ttyA", "ttyB", "ttyC"})
            std::ofstream(m_dir.File(name)) << name;
        std::filesystem::create_symlink(m_dir.File("ttyA"), m_dir.File("by-id-A"));
        m_ini.names = {"COM3", "COM4"};
        m_ini.baudRate = 115200;
        m_ini.deviceOf = [this](const std::string& name) {
            return name == "COM3" ? m_dir.File("ttyA") : name == "COM4" ? m_dir.File("ttyB") : m_dir.File("other");
        };
    }

    // The ports of `args` (and "-o log"), as "NAME PATH RATE FRAME" lines.
    bool Resolve(std::vector<std::string> args, std::vector<std::string>& ports, std::string& error)
    {
        args.insert(args.end(), {"-o", "log"});
        TCaptureOptions options;
        if (!ParseCaptureArgs(args, options, error))
            return false;
        std::vector<TPortConfig> resolved;
        if (!ResolvePorts(options, m_ini, resolved, error))
            return false;
        ports.clear();
        for (const TPortConfig& port : resolved)
        {
            std::string path = port.path;
            if (path.rfind(m_dir.Path(), 0) == 0)
                path = path.substr(m_dir.Path().size() + 1);
            ports.push_back(port.name + " " + path + " " + std::to_string(port.baudRate) + " " + FrameText(port.frame) +
                            (port.rtsCts ? " rtscts" : ""));
        }
        return true;
    }

    TTempDir m_dir{"tamrisk-ports"};
    TIniPorts m_ini;
};

TEST_F(CapturePorts, TheSettingsFileFillsInWhatTheCommandLineLeavesOpen)
{
    const struct
    {
        const char* what;
        std::vector<std::string> args;  // the devices are files of the fixture's folder
        std::vector<std::string> ports;
    } cases[] = {
        {"no devices: its two ports at its rate", {}, {"COM3 ttyA 115200 8N1", "COM4 ttyB 115200 8N1"}},
        {"no devices, the command line's rate, frame and handshake",
         {"-b", "300", "--line", "7E1", "--rtscts"},
         {"COM3 ttyA 300 7E1 rtscts", "COM4 ttyB 300 7E1 rtscts"}},
        {"a bare name: the device it gives that name", {"COM4"}, {"COM4 ttyB 115200 8N1"}},
        {"a bare name with its own rate", {"COM4@1200/8O1"}, {"COM4 ttyB 1200 8O1"}},
        {"a path and a bare name at the command line's rate",
         {m_dir.File("ttyC"), "COM3", "-b", "57600"},
         {"COM1 ttyC 57600 8N1", "COM3 ttyA 57600 8N1"}},
        {"a path with its own rate beside one at the settings' rate",
         {m_dir.File("ttyC") + "@2400", "COM3"},
         {"COM1 ttyC 2400 8N1", "COM3 ttyA 115200 8N1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ports;
        std::string error;
        ASSERT_TRUE(Resolve(c.args, ports, error)) << error;
        EXPECT_EQ(ports, c.ports);
    }
}

// The same device twice is refused by the device, not by the text naming
// it: a link and its node, or a bare name whose device another names.
TEST_F(CapturePorts, TwoPortsOnOneDeviceAreRefused)
{
    const struct
    {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"one path twice", {m_dir.File("ttyC"), m_dir.File("ttyC")}, "COM1 and COM2 are both '" + m_dir.File("ttyC")},
        {"a link and its node", {m_dir.File("by-id-A"), m_dir.File("ttyA")}, "COM1 and COM2 are both"},
        {"a bare name and the path of its device", {"COM3", "COM5=" + m_dir.File("by-id-A")}, "COM3 and COM5"},
        {"the third of three", {m_dir.File("ttyB"), m_dir.File("ttyC"), "COM4"}, "COM1 and COM4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ports;
        std::string error;
        EXPECT_FALSE(Resolve(c.args, ports, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_NE(error.find(": give each port a device of its own"), std::string::npos) << error;
    }
    // Two devices that merely look alike are two.
    std::vector<std::string> ports;
    std::string error;
    EXPECT_TRUE(Resolve({m_dir.File("ttyA"), m_dir.File("ttyA") + "x"}, ports, error)) << error;
}

}  // namespace
