// SPDX-License-Identifier: GPL-3.0-or-later
// The ports tamrisk-capture captures: the devices of its command line
// completed from Tamrisk.ini (the device of a bare COMn, the rate where none
// is given, its frame where none is given, its ports where no device is).
#include <gtest/gtest.h>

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
        const std::vector<TPortConfig> resolved = ResolvePorts(options, m_ini);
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

    // Each case's command line resolves to its ports.
    struct TCase
    {
        const char* what;
        std::vector<std::string> args;  // the devices are files of the fixture's folder
        std::vector<std::string> ports;
    };
    void ExpectResolved(const std::vector<TCase>& cases)
    {
        for (const TCase& c : cases)
        {
            SCOPED_TRACE(c.what);
            std::vector<std::string> ports;
            std::string error;
            ASSERT_TRUE(Resolve(c.args, ports, error)) << error;
            EXPECT_EQ(ports, c.ports);
        }
    }

    TTempDir m_dir{"tamrisk-ports"};
    TIniPorts m_ini;
};

TEST_F(CapturePorts, TheSettingsFileFillsInWhatTheCommandLineLeavesOpen)
{
    const std::vector<TCase> cases = {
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
    ExpectResolved(cases);
}

// A settings file with a frame of its own (a Modbus bus at 8E1) and port 2
// none: its frame goes to every device whose frame the command line leaves
// open, and without devices only its one port is captured.
TEST_F(CapturePorts, TheSettingsFilesFrameAndItsOnePort)
{
    m_ini.names = {"COM3"};
    m_ini.frame = *ParseFrame("8E1");
    const std::vector<TCase> cases = {
        {"no devices: its one port in its frame", {}, {"COM3 ttyA 115200 8E1"}},
        {"no devices, the command line's frame", {"--line", "7O2"}, {"COM3 ttyA 115200 7O2"}},
        {"no devices, a part of the frame builds on 8N1", {"--parity", "even"}, {"COM3 ttyA 115200 8E1"}},
        {"devices without a frame take its frame",
         {m_dir.File("ttyC"), "COM4"},
         {"COM1 ttyC 115200 8E1", "COM4 ttyB 115200 8E1"}},
        {"a device's own frame before the settings'",
         {m_dir.File("ttyC") + "@8N2", "COM4"},
         {"COM1 ttyC 115200 8N2", "COM4 ttyB 115200 8E1"}},
        {"the command line's frame before the settings'", {"COM4", "--data-bits", "7"}, {"COM4 ttyB 115200 7N1"}},
    };
    ExpectResolved(cases);
}

}  // namespace
