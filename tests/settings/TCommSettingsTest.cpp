// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store on real files beside the test executable: loading the
// indexes (with malformed and out-of-range values), the device paths of the
// port rows, saving, and what a save keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/sstream.h>

#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"
#include "serial/TSerialPort.h"
#include "settings/TCommSettings.h"
#include "support/LogReadBack.h"
#ifndef _WIN32
#include "support/PtyPair.h"
#endif
#include "support/SettingsFileFixture.h"
#include "support/TempDir.h"
#include "support/WxBaseEnvironment.h"

namespace {

// Each test uses its own file name beside the executable and puts the port
// rows back to their default devices afterwards.
class SettingsStore : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (unsigned i = 0; i < PORT_COUNT; ++i)
            SetPortDevicePath(i, DefaultPortDevicePath(i));
    }

    static std::string FileName()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("SettingsTest_") + info->test_suite_name() + "_" + info->name() + ".ini";
        for (char& c : name)
            if (c == '/')
                c = '_';
        return name;
    }

    // Reads a saved file back as the toolkit parses it.
    static std::unique_ptr<wxFileConfig> Parse(const std::string& text)
    {
        wxStringInputStream in(wxString::FromUTF8(text));
        return std::make_unique<wxFileConfig>(in);
    }

    // The whole shut-down sequence of the main window.
    static void SaveAndDestroy(std::unique_ptr<TCommSettings>& settings)
    {
        settings->Save(false);
        settings->Save(true);
        settings.reset();
    }
};

struct LoadCase
{
    const char* name;
    std::optional<std::string> file;
    unsigned comm1;
    unsigned comm2;
    unsigned baud;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsLoad : public SettingsStore, public ::testing::WithParamInterface<LoadCase>
{};

TEST_P(SettingsLoad, Indexes)
{
    const LoadCase& c = GetParam();
    TSettingsFileFixture file(c.file, FileName());

    TCommSettings settings(FileName());

    EXPECT_EQ(settings.m_comm1Port, c.comm1);
    EXPECT_EQ(settings.m_comm2Port, c.comm2);
    EXPECT_EQ(settings.m_baudRateIndex, c.baud);
    EXPECT_EQ(std::string(settings.m_settingsPath.utf8_str()), file.Path());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(LoadCase{"NoFile", std::nullopt, 0, 0, 0}, LoadCase{"EmptyFile", "", 0, 0, 0},
                      LoadCase{"AsWritten", "[Connection]\nComm1Port=0\nComm2Port=1\nBaudRate=4\n", 0, 1, 4},
                      LoadCase{"NineTwoSix", "[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n", 9, 2, 6},
                      LoadCase{"LastRows", "[Connection]\nComm1Port=19\nComm2Port=18\nBaudRate=15\n", 19, 18, 15},
                      LoadCase{"NotNumbers", "[Connection]\nComm1Port=12abc\nComm2Port=\nBaudRate=abc\n", 0, 0, 0},
                      LoadCase{"NotDecimal", "[Connection]\nComm1Port=0x10\nComm2Port=3\nBaudRate=5\n", 0, 3, 5},
                      LoadCase{"Overflow", "[Connection]\nComm1Port=99999999999999999999\nComm2Port=4\n", 0, 4, 0},
                      // The low 8 bits: 258 is 2, 275 is 19.
                      LoadCase{"LowEightBits", "[Connection]\nComm1Port=275\nComm2Port=258\nBaudRate=270\n", 19, 2, 14},
                      // Out of the tables once reduced to 8 bits: 300 is 44, -1 is 255.
                      LoadCase{"OutOfRange", "[Connection]\nComm1Port=20\nComm2Port=25\nBaudRate=16\n", 0, 0, 0},
                      LoadCase{"OutOfRangeLowBits", "[Connection]\nComm1Port=300\nComm2Port=-1\nBaudRate=-1\n", 0, 0,
                               0},
                      LoadCase{"OtherEntriesKeep", "[Connection]\nComm1Port=7\nComm2Port=99\nBaudRate=9\n", 7, 0, 9},
                      LoadCase{"WrongGroup", "Comm1Port=5\n[Other]\nComm2Port=6\nBaudRate=7\n", 0, 0, 0},
                      LoadCase{"Utf8Bom", "\xEF\xBB\xBF[Connection]\nComm1Port=5\nComm2Port=6\nBaudRate=7\n", 5, 6, 7},
                      LoadCase{"Spaces", "[Connection]\nComm1Port = 11\nComm2Port=\t12\nBaudRate=13\n", 11, 12, 13}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct SwitchCase
{
    const char* name;
    std::string file;
    bool on;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class MarkEventsLoad : public SettingsStore, public ::testing::WithParamInterface<SwitchCase>
{};

// The event lines are on only for a number other than 0; a file from before
// the switch, or one that says anything else, leaves the log as it was. The
// value saved reads back the same.
TEST_P(MarkEventsLoad, OnOnlyForANumberOtherThanZeroAndSavedAsRead)
{
    const SwitchCase& c = GetParam();
    TSettingsFileFixture file(c.file, FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    EXPECT_EQ(settings->m_markEvents, c.on);
    EXPECT_EQ(settings->m_comm1Port, 5) << "the other settings read as before";
    SaveAndDestroy(settings);

    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Log/MarkEvents", ""), c.on ? "1" : "0");
    TCommSettings reloaded(FileName());
    EXPECT_EQ(reloaded.m_markEvents, c.on);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkEventsLoad,
    ::testing::Values(SwitchCase{"FileFromBefore", "[Connection]\nComm1Port=5\n", false},
                      SwitchCase{"On", "[Connection]\nComm1Port=5\n[Log]\nMarkEvents=1\n", true},
                      SwitchCase{"Off", "[Connection]\nComm1Port=5\n[Log]\nMarkEvents=0\n", false},
                      SwitchCase{"OtherNumber", "[Connection]\nComm1Port=5\n[Log]\nMarkEvents=-3\n", true},
                      SwitchCase{"Word", "[Connection]\nComm1Port=5\n[Log]\nMarkEvents=yes\n", false},
                      SwitchCase{"Empty", "[Connection]\nComm1Port=5\n[Log]\nMarkEvents=\n", false},
                      SwitchCase{"WrongGroup", "[Connection]\nComm1Port=5\nMarkEvents=1\n", false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsStore, IndexesSelectTableRows)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n"), FileName());
    TCommSettings settings(FileName());

    EXPECT_EQ(PortNames[settings.m_comm1Port].displayName, "COM10");
    EXPECT_EQ(PortNames[settings.m_comm2Port].displayName, "COM3");
    EXPECT_EQ(BaudRates[settings.m_baudRateIndex].rate, 38400u);
}

// An editor may save the file as UTF-16 with a byte order mark: it is read,
// and written back as UTF-8, which the next start reads the same, rather than
// as UTF-16 without the mark, which no start could read.
TEST_F(SettingsStore, AUtf16FileIsReadAndSavedAsUtf8)
{
    const std::string text = "[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n[Devices]\nCOM4=/dev/ttyUSB7\n";
    for (const bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
        std::string utf16 = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : text)
            utf16 += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        TSettingsFileFixture file(utf16, FileName());
        auto settings = std::make_unique<TCommSettings>(FileName());
        EXPECT_EQ(settings->m_comm1Port, 9);
        EXPECT_EQ(settings->m_comm2Port, 2);
        EXPECT_EQ(settings->m_baudRateIndex, 6);
        SaveAndDestroy(settings);

        const std::string saved = file.Read();
        EXPECT_EQ(saved.rfind("[Connection]\nComm1Port=9\n", 0), 0u) << "not UTF-8: " << saved.substr(0, 16);
        TCommSettings again(FileName());
        EXPECT_EQ(again.m_comm1Port, 9);
        EXPECT_EQ(again.m_comm2Port, 2);
        EXPECT_EQ(again.m_baudRateIndex, 6);
        EXPECT_EQ(PortNames[3].devicePath, std::string("/dev/ttyUSB7"));
    }
}

TEST_F(SettingsStore, FirstShutDownWritesTheFile)
{
    TSettingsFileFixture file(std::nullopt, FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    EXPECT_FALSE(file.Exists()) << "nothing is written before shut-down";

    EXPECT_TRUE(settings->Save(false));
    EXPECT_TRUE(settings->Save(true));
    settings.reset();

    ASSERT_TRUE(file.Exists());
    const std::string text = file.Read();
    EXPECT_EQ(text.rfind("[Connection]\nComm1Port=0\nComm2Port=0\nBaudRate=0\n", 0), 0u) << text;

    auto saved = Parse(text);
    for (unsigned i = 0; i < PORT_COUNT; ++i)
    {
        const wxString key = wxString::Format("/Devices/COM%u", i + 1);
        EXPECT_EQ(saved->Read(key, "missing"), wxString(DefaultPortDevicePath(i))) << key;
    }
}

TEST_F(SettingsStore, SaveWritesCurrentIndexes)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n"), FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    settings->m_comm1Port = 3;
    settings->m_comm2Port = 19;
    settings->m_baudRateIndex = 15;
    SaveAndDestroy(settings);

    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "3");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "19");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "15");

    TCommSettings reloaded(FileName());
    EXPECT_EQ(reloaded.m_comm1Port, 3);
    EXPECT_EQ(reloaded.m_comm2Port, 19);
    EXPECT_EQ(reloaded.m_baudRateIndex, 15);
}

TEST_F(SettingsStore, OutOfRangeValuesAreRewrittenAsZero)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=25\nComm2Port=-1\nBaudRate=16\n"), FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    SaveAndDestroy(settings);

    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "0");
}

TEST_F(SettingsStore, FlushOnlyWritesNoIndexes)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n"), FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    settings->m_comm1Port = 3;
    EXPECT_TRUE(settings->Save(true));
    settings.reset();

    TCommSettings reloaded(FileName());
    EXPECT_EQ(reloaded.m_comm1Port, 9);
}

TEST_F(SettingsStore, SaveWithoutConfigObjectFails)
{
    TSettingsFileFixture file(std::nullopt, FileName());
    TCommSettings settings(FileName());
    delete settings.m_config;
    settings.m_config = nullptr;

    EXPECT_FALSE(settings.Save(false));
    EXPECT_FALSE(settings.Save(true));
    EXPECT_FALSE(file.Exists());
}

TEST_F(SettingsStore, UnknownGroupsAndEntriesSurvive)
{
    TSettingsFileFixture file(std::string("# written by hand\n"
                                          "[Connection]\nComm1Port=1\nComm2Port=2\nBaudRate=3\nExtra=keep me\n"
                                          "[Other]\nKey=value with spaces\n[Other/Sub]\nDeep=1\n"),
                              FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    settings->m_baudRateIndex = 4;
    SaveAndDestroy(settings);

    const std::string text = file.Read();
    EXPECT_NE(text.find("# written by hand"), std::string::npos) << text;
    auto saved = Parse(text);
    EXPECT_EQ(saved->Read("/Connection/Extra", ""), "keep me");
    EXPECT_EQ(saved->Read("/Other/Key", ""), "value with spaces");
    EXPECT_EQ(saved->Read("/Other/Sub/Deep", ""), "1");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "4");
}

TEST_F(SettingsStore, DevicesGroupPointsRowsAtOtherDevices)
{
    TSettingsFileFixture file(std::string("[Devices]\nCOM5=/dev/ttyUSB0\nCOM20=/dev/serial/by-id/usb-x\n"
                                          "COM3=\nCOM21=/dev/ttyUSB9\n"),
                              FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());

    EXPECT_STREQ(PortNames[4].devicePath, "/dev/ttyUSB0");
    EXPECT_STREQ(PortNames[19].devicePath, "/dev/serial/by-id/usb-x");
    EXPECT_EQ(std::string(PortNames[2].devicePath), DefaultPortDevicePath(2)) << "an empty path keeps the default";
    EXPECT_EQ(std::string(PortNames[0].devicePath), DefaultPortDevicePath(0)) << "a missing key keeps the default";
    EXPECT_EQ(PortNames[4].displayName, "COM5") << "display names never change";

    SaveAndDestroy(settings);
    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Devices/COM5", ""), "/dev/ttyUSB0");
    EXPECT_EQ(saved->Read("/Devices/COM20", ""), "/dev/serial/by-id/usb-x");
    EXPECT_EQ(saved->Read("/Devices/COM3", ""), wxString(DefaultPortDevicePath(2)));
    EXPECT_EQ(saved->Read("/Devices/COM1", ""), wxString(DefaultPortDevicePath(0)));
}

// Pseudo-terminals are Linux's; on Windows the capture's reader is not
// ported yet.
#ifndef _WIN32
TEST_F(SettingsStore, DevicesEntryIsWhatAReaderOpens)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    TSettingsFileFixture file(
        "[Connection]\nComm1Port=11\nComm2Port=0\nBaudRate=4\n[Devices]\nCOM12=" + pty.SlavePath() + "\n", FileName());
    TCommSettings settings(FileName());

    TCaptureEngine engine;
    SetPortRow(engine, 0, settings.m_comm1Port);
    SetBaudRow(engine, settings.m_baudRateIndex);
    ASSERT_TRUE(engine.Start());
    const TPortSnapshot port = engine.Snapshot().port[0];
    EXPECT_EQ(port.name, "COM12");
    EXPECT_EQ(port.path, wxString(pty.SlavePath()));
    ASSERT_TRUE(engine.OpenPort(0));

    // The reader holds that very device: nobody else can open it now.
    EXPECT_FALSE(DeviceIsFree(pty.SlavePath()));
    engine.ClosePort(0);
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
}
#endif

TEST_F(SettingsStore, WorkingDirectoryPlaysNoPart)
{
    const TTempDir scratch("tamrisk-cwd");
    ASSERT_TRUE(scratch.IsValid()) << scratch.Error();
    const std::string decoyPath = scratch.File(FileName());
    const std::string decoyText = "[Connection]\nComm1Port=7\nComm2Port=7\nBaudRate=7\n";
    {
        std::ofstream decoy(decoyPath, std::ios::binary);
        decoy << decoyText;
        ASSERT_TRUE(decoy.flush()) << "cannot write " << decoyPath;
    }
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=1\nComm2Port=2\nBaudRate=3\n"), FileName());

    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    auto settings = std::make_unique<TCommSettings>(FileName());
    const unsigned comm1 = settings->m_comm1Port;
    settings->m_comm1Port = 4;
    SaveAndDestroy(settings);
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_EQ(comm1, 1u);
    EXPECT_EQ(ReadWholeFile(decoyPath), decoyText);
    EXPECT_EQ(Parse(file.Read())->Read("/Connection/Comm1Port", ""), "4");
}

}  // namespace
