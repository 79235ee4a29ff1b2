// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store on real files beside the test executable: loading the
// indexes (with malformed and out-of-range values), the rate, the frame and
// the switches of the line, files of older versions and what an older version
// makes of a newer one, the device paths of the port rows, the ports as
// values, saving, and what a save keeps.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/sstream.h>

#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"
#include "serial/TPortConfig.h"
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

// These files have none of the newer keys, as an older version writes them:
// they read as they always did, 8N1 on both ports, nothing dropped.
TEST_P(SettingsLoad, Indexes)
{
    const LoadCase& c = GetParam();
    TSettingsFileFixture file(c.file, FileName());

    TCommSettings settings(FileName());

    EXPECT_EQ(settings.m_comm1Port, c.comm1);
    EXPECT_EQ(settings.m_comm2Port, c.comm2);
    EXPECT_EQ(settings.BaudRateRow(), c.baud);
    EXPECT_EQ(settings.BaudRate(), BaudRates[c.baud].rate);
    EXPECT_EQ(std::string(settings.m_settingsPath.utf8_str()), file.Path());
    EXPECT_FALSE(settings.m_comm2None);
    EXPECT_EQ(settings.m_frame, TLineFrame());
    EXPECT_FALSE(settings.m_flushOnOpen);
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

// The switches of the line, which older files lack: read as the event lines'
// switch is, and written back as read.
struct LineSwitch
{
    const char* entry;  // under [Connection]
    bool TCommSettings::*field;
};

class LineSwitchLoad : public SettingsStore,
                       public ::testing::WithParamInterface<std::tuple<LineSwitch, std::pair<const char*, bool>>>
{};

TEST_P(LineSwitchLoad, OnOnlyForANumberOtherThanZeroAndSavedAsRead)
{
    const auto& [line, value] = GetParam();
    const auto& [text, on] = value;
    std::string entries = "[Connection]\nComm1Port=5\n";
    if (text != nullptr)
        entries += std::string(line.entry) + "=" + text + "\n";
    TSettingsFileFixture file(entries, FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    EXPECT_EQ(settings.get()->*line.field, on);
    EXPECT_EQ(settings->m_comm1Port, 5) << "the other settings read as before";
    SaveAndDestroy(settings);

    EXPECT_EQ(Parse(file.Read())->Read(wxString("/Connection/") + line.entry, ""), on ? "1" : "0");
    TCommSettings reloaded(FileName());
    EXPECT_EQ(reloaded.*line.field, on);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSwitchLoad,
                         ::testing::Combine(::testing::Values(LineSwitch{"Comm2None", &TCommSettings::m_comm2None},
                                                              LineSwitch{"FlushOnOpen", &TCommSettings::m_flushOnOpen}),
                                            ::testing::Values(std::pair<const char*, bool>{nullptr, false},
                                                              std::pair{"1", true}, std::pair{"0", false},
                                                              std::pair{"-3", true}, std::pair{"yes", false},
                                                              std::pair{"", false})),
                         [](const auto& info) {
                             const char* text = std::get<1>(info.param).first;
                             std::string name = std::string(std::get<0>(info.param).entry) + "_";
                             if (text == nullptr)
                                 return name + "Missing";
                             if (*text == '\0')
                                 return name + "Empty";
                             for (const char c : std::string(text))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : 'm';
                             return name;
                         });

TLineFrame Frame(const char* text)
{
    const std::optional<TLineFrame> frame = ParseFrame(text);
    EXPECT_TRUE(frame.has_value()) << text;
    return frame.value_or(TLineFrame());
}

#ifdef _WIN32
constexpr const char* FIVE_ONE_AND_HALF = "5N1.5";
#else
// Linux' termios has no 1.5 stop bits to ask for.
constexpr const char* FIVE_ONE_AND_HALF = "5N1";
#endif

struct FrameCase
{
    const char* name;
    const char* entries;  // under [Connection]
    const char* frame;    // as read, in its short form
};

void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameLoad : public SettingsStore, public ::testing::WithParamInterface<FrameCase>
{};

// Each of the frame's entries reads on its own: one that is missing or not
// one this platform takes is that part of 8N1, whatever the others say. The
// frame read is written back in the file's own words and reads back the same.
TEST_P(FrameLoad, EachEntryOnItsOwnAndSavedAsRead)
{
    const FrameCase& c = GetParam();
    const TLineFrame expected = Frame(c.frame);
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=5\n") + c.entries, FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    EXPECT_EQ(FrameText(settings->m_frame), c.frame);
    EXPECT_EQ(settings->m_comm1Port, 5) << "the other settings read as before";
    SaveAndDestroy(settings);

    const char* const parityWords[] = {"None", "Odd", "Even", "Mark", "Space"};
    const char* const stopBitsWords[] = {"1", "1.5", "2"};
    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/DataBits", ""), wxString::Format("%u", expected.dataBits));
    EXPECT_EQ(saved->Read("/Connection/Parity", ""), parityWords[expected.parity]);
    EXPECT_EQ(saved->Read("/Connection/StopBits", ""), stopBitsWords[expected.stopBits]);
    TCommSettings reloaded(FileName());
    EXPECT_EQ(FrameText(reloaded.m_frame), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLoad,
    ::testing::Values(
        FrameCase{"FileFromBefore", "", "8N1"},
        FrameCase{"SevenEvenOne", "DataBits=7\nParity=Even\nStopBits=1\n", "7E1"},
        FrameCase{"FiveOddTwo", "DataBits=5\nParity=Odd\nStopBits=2\n", "5O2"},
        FrameCase{"SixMark", "DataBits=6\nParity=Mark\n", "6M1"},
        FrameCase{"AnyCase", "Parity=sPACE\nStopBits=2\n", "8S2"},
        FrameCase{"Spaces", "DataBits = 7 \nParity =\tEven \nStopBits= 2\t\n", "7E2"},
        FrameCase{"TooFewDataBits", "DataBits=4\nParity=Even\n", "8E1"},
        FrameCase{"TooManyDataBits", "DataBits=9\nStopBits=2\n", "8N2"},
        FrameCase{"DataBitsNotANumber", "DataBits=7 bits\nParity=Odd\n", "8O1"},
        FrameCase{"DataBitsSigned", "DataBits=+7\n", "8N1"}, FrameCase{"DataBitsHuge", "DataBits=4294967303\n", "8N1"},
        FrameCase{"ParityLetter", "DataBits=7\nParity=E\n", "7N1"},
        FrameCase{"ParityUnknown", "DataBits=7\nParity=Evens\n", "7N1"}, FrameCase{"ParityNumber", "Parity=2\n", "8N1"},
        FrameCase{"StopBitsThree", "DataBits=7\nStopBits=3\n", "7N1"}, FrameCase{"StopBitsZero", "StopBits=0\n", "8N1"},
        FrameCase{"StopBitsLonger", "StopBits=1.50\n", "8N1"},
        FrameCase{"OneAndAHalf", "DataBits=5\nStopBits=1.5\n", FIVE_ONE_AND_HALF},
        FrameCase{"WrongGroup", "[Other]\nDataBits=7\nParity=Even\nStopBits=2\n", "8N1"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Every frame this platform takes is written and read back as it was; one
// set out of range is written as that part of 8N1, as a file would read.
TEST_F(SettingsStore, EveryFrameRoundTrips)
{
    TSettingsFileFixture file(std::nullopt, FileName());
    unsigned frames = 0;
    for (uint8_t dataBits = 4; dataBits <= 9; ++dataBits)
        for (uint8_t parity = 0; parity <= LINE_PARITY_SPACE + 1; ++parity)
            for (uint8_t stopBits = 0; stopBits <= STOP_BITS_TWO + 1; ++stopBits)
            {
                const TLineFrame frame{dataBits, parity, stopBits};
                SCOPED_TRACE(::testing::Message()
                             << unsigned(dataBits) << "/" << unsigned(parity) << "/" << unsigned(stopBits));
                auto settings = std::make_unique<TCommSettings>(FileName());
                settings->m_frame = frame;
                SaveAndDestroy(settings);
                TCommSettings reloaded(FileName());
                TLineFrame expected = frame;
                if (dataBits < 5 || dataBits > 8)
                    expected.dataBits = 8;
                if (parity > LINE_PARITY_SPACE)
                    expected.parity = LINE_PARITY_NONE;
#ifdef _WIN32
                if (stopBits > STOP_BITS_TWO)
#else
                if (stopBits > STOP_BITS_TWO || stopBits == STOP_BITS_ONE_AND_HALF)
#endif
                    expected.stopBits = STOP_BITS_ONE;
                EXPECT_EQ(FrameText(reloaded.m_frame), FrameText(expected));
                EXPECT_TRUE(IsFrameOfThisPlatform(reloaded.m_frame));
                frames += expected == frame;
            }
#ifdef _WIN32
    EXPECT_EQ(frames, 4u * 5u * 3u);
#else
    EXPECT_EQ(frames, 4u * 5u * 2u);
#endif
}

TEST(NearestBaudRow, ByRatio)
{
    for (uint8_t row = 0; row < BAUD_RATE_COUNT; ++row)
        EXPECT_EQ(NearestBaudRow(BaudRates[row].rate), row) << BaudRates[row].rate;
    const std::pair<uint32_t, uint8_t> cases[] = {
        {50, 0},        // below the list
        {848, 0},       // 848 / 600 < 1200 / 848
        {870, 1},       // nearer 600 by difference, nearer 1200 by ratio
        {31250, 6},     // MIDI: 38400
        {56500, 7},     // between 56000 and 57600, nearer the first
        {57000, 8},     // and nearer the second
        {1000000, 14},  // 921600
        {4000000, 15},  // above the list
    };
    for (const auto& [rate, row] : cases)
        EXPECT_EQ(NearestBaudRow(rate), row) << rate;
}

struct RateCase
{
    const char* name;
    const char* entries;  // under [Connection]
    uint32_t rate;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

class RateLoad : public SettingsStore, public ::testing::WithParamInterface<RateCase>
{};

// A typed rate stands beside the row nearest to it. It counts only while the
// row still is that one: an older version changes the row, not the typed
// rate, when its user picks another rate.
TEST_P(RateLoad, TypedRateStandsWhileItsRowDoes)
{
    const RateCase& c = GetParam();
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=5\n") + c.entries, FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    EXPECT_EQ(settings->BaudRate(), c.rate);
    EXPECT_EQ(settings->m_comm1Port, 5) << "the other settings read as before";
    SaveAndDestroy(settings);

    // Written back so that an older version finds the row nearest the rate.
    auto saved = Parse(file.Read());
    const uint8_t row = NearestBaudRow(c.rate);
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), wxString::Format("%u", row));
    EXPECT_EQ(saved->Read("/Connection/BaudRateValue", ""), wxString::Format("%u", c.rate));
    TCommSettings reloaded(FileName());
    EXPECT_EQ(reloaded.BaudRate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLoad,
    ::testing::Values(RateCase{"ListedRow", "BaudRate=9\n", 115200},
                      RateCase{"Typed", "BaudRate=6\nBaudRateValue=31250\n", 31250},
                      RateCase{"RowChangedByAnOlderVersion", "BaudRate=4\nBaudRateValue=31250\n", 9600},
                      RateCase{"BadRowTyped", "BaudRate=abc\nBaudRateValue=31250\n", 600},
                      RateCase{"Lowest", "BaudRate=0\nBaudRateValue=50\n", 50},
                      RateCase{"Highest", "BaudRate=15\nBaudRateValue=4000000\n", 4000000},
                      RateCase{"BelowTheRange", "BaudRate=0\nBaudRateValue=49\n", 600},
                      RateCase{"AboveTheRange", "BaudRate=15\nBaudRateValue=4000001\n", 1843200},
                      RateCase{"Zero", "BaudRate=0\nBaudRateValue=0\n", 600},
                      RateCase{"Negative", "BaudRate=6\nBaudRateValue=-31250\n", 38400},
                      RateCase{"WithAUnit", "BaudRate=6\nBaudRateValue=31250 baud\n", 38400},
                      RateCase{"Fraction", "BaudRate=6\nBaudRateValue=31250.5\n", 38400},
                      RateCase{"Empty", "BaudRate=6\nBaudRateValue=\n", 38400},
                      RateCase{"Huge", "BaudRate=15\nBaudRateValue=99999999999999999999\n", 1843200},
                      RateCase{"WrapsToAValidRate", "BaudRate=6\nBaudRateValue=4294998546\n", 38400},
                      RateCase{"Spaces", "BaudRate=6\nBaudRateValue= 31250 \n", 31250},
                      RateCase{"ListedRateTyped", "BaudRate=4\nBaudRateValue=9600\n", 9600},
                      // Of an entry written twice by hand, the last counts,
                      // also once it has been saved.
                      RateCase{"TwiceLastCounts", "BaudRate=6\nBaudRateValue=31250\nBaudRateValue=38400\n", 38400},
                      RateCase{"WrongGroup", "BaudRate=6\n[Other]\nBaudRateValue=31250\n", 38400}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// Any rate of the range is kept, beside the listed row nearest to it.
TEST_F(SettingsStore, SetBaudRateKeepsAnyRateOfTheRange)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {50, "0"},      {600, "0"},      {31250, "6"},    {115200, "9"},
        {300000, "12"}, {1000000, "14"}, {1843200, "15"}, {4000000, "15"},
    };
    for (const auto& [rate, row] : cases)
    {
        SCOPED_TRACE(rate);
        TSettingsFileFixture file(std::string("[Connection]\nComm1Port=5\nBaudRate=6\nBaudRateValue=31250\n"),
                                  FileName());
        auto settings = std::make_unique<TCommSettings>(FileName());
        ASSERT_TRUE(settings->SetBaudRate(rate));
        EXPECT_EQ(settings->BaudRate(), rate);
        SaveAndDestroy(settings);

        auto saved = Parse(file.Read());
        EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), row);
        EXPECT_EQ(saved->Read("/Connection/BaudRateValue", ""), wxString::Format("%u", rate));
        TCommSettings reloaded(FileName());
        EXPECT_EQ(reloaded.BaudRate(), rate);
    }
}

TEST_F(SettingsStore, SetBaudRateRefusesRatesOutOfTheRange)
{
    TSettingsFileFixture file(std::string("[Connection]\nBaudRate=6\nBaudRateValue=31250\n"), FileName());
    TCommSettings settings(FileName());
    for (const uint32_t rate : {0u, 49u, 4000001u, 0xFFFFFFFFu})
    {
        EXPECT_FALSE(settings.SetBaudRate(rate)) << rate;
        EXPECT_EQ(settings.BaudRate(), 31250u) << rate;
    }
}

// What an older version makes of a newer file: it reads the row of the
// typed rate, and the port row of port 2 when port 2 is none. After it saved
// its user's other choice of rate, that choice stands; after it saved the
// same, the typed rate is still there.
TEST_F(SettingsStore, AFileThroughAnOlderVersion)
{
    TSettingsFileFixture file(std::nullopt, FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    ASSERT_TRUE(settings->SetBaudRate(31250));
    settings->m_comm2Port = 11;
    settings->m_comm2None = true;
    SaveAndDestroy(settings);

    const std::string newer = file.Read();
    auto saved = Parse(newer);
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "6") << "38400 for an older version";
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "11") << "COM12 for an older version";

    // The older version saves its indexes and leaves the entries it does not
    // know as they are.
    const auto olderSave = [&](const char* baudRow) {
        std::string text = newer;
        const std::string entry = "\nBaudRate=6\n";
        text.replace(text.find(entry), entry.size(), std::string("\nBaudRate=") + baudRow + "\n");
        return text;
    };
    ASSERT_TRUE(file.Write(olderSave("6")));
    EXPECT_EQ(TCommSettings(FileName()).BaudRate(), 31250u);
    ASSERT_TRUE(file.Write(olderSave("9")));
    TCommSettings again(FileName());
    EXPECT_EQ(again.BaudRate(), 115200u);
    EXPECT_TRUE(again.m_comm2None);
    EXPECT_EQ(again.m_comm2Port, 11);
}

// Hand-edited values that mean nothing are written back as the defaults.
TEST_F(SettingsStore, BadNewerValuesAreRewrittenAsDefaults)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=1\nComm2Port=2\nBaudRate=9\nBaudRateValue=5\n"
                                          "Comm2None=maybe\nDataBits=12\nParity=Even?\nStopBits=1.5x\n"
                                          "FlushOnOpen=on\n"),
                              FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    SaveAndDestroy(settings);

    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "9");
    EXPECT_EQ(saved->Read("/Connection/BaudRateValue", ""), "115200");
    EXPECT_EQ(saved->Read("/Connection/Comm2None", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/DataBits", ""), "8");
    EXPECT_EQ(saved->Read("/Connection/Parity", ""), "None");
    EXPECT_EQ(saved->Read("/Connection/StopBits", ""), "1");
    EXPECT_EQ(saved->Read("/Connection/FlushOnOpen", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "2");
}

// The window's ports as values: each row's name and device, the store's
// rate and frame, the handshakes given; port 2 left out when it is none.
TEST_F(SettingsStore, PortsAsValues)
{
    for (const bool none : {false, true})
    {
        SCOPED_TRACE(none ? "port 2 none" : "both ports");
        TSettingsFileFixture file("[Connection]\nComm1Port=2\nComm2Port=11\nBaudRate=6\nBaudRateValue=31250\n"
                                  "DataBits=7\nParity=Odd\nStopBits=2\nComm2None=" +
                                      std::string(none ? "1" : "0") + "\n[Devices]\nCOM3=/dev/ttyUSB0\n",
                                  FileName());
        TCommSettings settings(FileName());

        const TPortConfig port1{"COM3", "/dev/ttyUSB0", 31250, Frame("7O2"), true, false};
        const TPortConfig port2{"COM12", DefaultPortDevicePath(11), 31250, Frame("7O2"), true, false};
        const std::vector<TPortConfig> expected =
            none ? std::vector<TPortConfig>{port1} : std::vector<TPortConfig>{port1, port2};
        const std::vector<TPortConfig> ports = settings.Ports(true, false);
        ASSERT_EQ(ports.size(), expected.size());
        for (size_t i = 0; i < ports.size(); ++i)
        {
            EXPECT_EQ(ports[i].name, expected[i].name);
            EXPECT_EQ(ports[i].path, expected[i].path);
            EXPECT_EQ(ports[i].baudRate, expected[i].baudRate);
            EXPECT_EQ(FrameText(ports[i].frame), FrameText(expected[i].frame));
            EXPECT_EQ(ports[i].rtsCts, expected[i].rtsCts);
            EXPECT_EQ(ports[i].dtrDsr, expected[i].dtrDsr);
        }
        const std::vector<TPortConfig> dtrDsr = settings.Ports(false, true);
        ASSERT_FALSE(dtrDsr.empty());
        EXPECT_FALSE(dtrDsr[0].rtsCts);
        EXPECT_TRUE(dtrDsr[0].dtrDsr);

        // What the store holds now, not what it read: port 2 used again.
        settings.m_comm2None = false;
        settings.m_comm1Port = 0;
        ASSERT_TRUE(settings.SetBaudRate(9600));
        const std::vector<TPortConfig> changed = settings.Ports();
        ASSERT_EQ(changed.size(), 2u);
        EXPECT_EQ(changed[0].name, "COM1");
        EXPECT_EQ(changed[0].path, DefaultPortDevicePath(0));
        EXPECT_EQ(changed[1].name, "COM12");
        EXPECT_EQ(changed[1].baudRate, 9600u);
        EXPECT_FALSE(changed[1].rtsCts || changed[1].dtrDsr);
    }
}

// A first start: COM1 for both ports, 600 baud, 8N1, nothing dropped.
TEST_F(SettingsStore, FirstStartPorts)
{
    TSettingsFileFixture file(std::nullopt, FileName());
    TCommSettings settings(FileName());
    const std::vector<TPortConfig> ports = settings.Ports();
    ASSERT_EQ(ports.size(), 2u);
    for (const TPortConfig& port : ports)
    {
        EXPECT_EQ(port.name, "COM1");
        EXPECT_EQ(port.path, DefaultPortDevicePath(0));
        EXPECT_EQ(port.baudRate, 600u);
        EXPECT_EQ(FrameText(port.frame), "8N1");
    }
    EXPECT_FALSE(settings.m_flushOnOpen);
}

TEST_F(SettingsStore, IndexesSelectTableRows)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n"), FileName());
    TCommSettings settings(FileName());

    EXPECT_EQ(PortNames[settings.m_comm1Port].displayName, "COM10");
    EXPECT_EQ(PortNames[settings.m_comm2Port].displayName, "COM3");
    EXPECT_EQ(settings.BaudRate(), 38400u);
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
        EXPECT_EQ(settings->BaudRate(), 38400u);
        SaveAndDestroy(settings);

        const std::string saved = file.Read();
        EXPECT_EQ(saved.rfind("[Connection]\nComm1Port=9\n", 0), 0u) << "not UTF-8: " << saved.substr(0, 16);
        TCommSettings again(FileName());
        EXPECT_EQ(again.m_comm1Port, 9);
        EXPECT_EQ(again.m_comm2Port, 2);
        EXPECT_EQ(again.BaudRate(), 38400u);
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
    // The newer keys, at what a file without them means.
    EXPECT_EQ(saved->Read("/Connection/Comm2None", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/DataBits", ""), "8");
    EXPECT_EQ(saved->Read("/Connection/Parity", ""), "None");
    EXPECT_EQ(saved->Read("/Connection/StopBits", ""), "1");
    EXPECT_EQ(saved->Read("/Connection/FlushOnOpen", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/BaudRateValue", ""), "600");
}

TEST_F(SettingsStore, SaveWritesCurrentIndexes)
{
    TSettingsFileFixture file(std::string("[Connection]\nComm1Port=9\nComm2Port=2\nBaudRate=6\n"), FileName());
    auto settings = std::make_unique<TCommSettings>(FileName());
    settings->m_comm1Port = 3;
    settings->m_comm2Port = 19;
    ASSERT_TRUE(settings->SetBaudRate(1843200));
    SaveAndDestroy(settings);

    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "3");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "19");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "15");

    TCommSettings reloaded(FileName());
    EXPECT_EQ(reloaded.m_comm1Port, 3);
    EXPECT_EQ(reloaded.m_comm2Port, 19);
    EXPECT_EQ(reloaded.BaudRate(), 1843200u);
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
    ASSERT_TRUE(settings->SetBaudRate(9600));
    SaveAndDestroy(settings);

    const std::string text = file.Read();
    EXPECT_NE(text.find("# written by hand"), std::string::npos) << text;
    auto saved = Parse(text);
    EXPECT_EQ(saved->Read("/Connection/Extra", ""), "keep me");
    EXPECT_EQ(saved->Read("/Other/Key", ""), "value with spaces");
    EXPECT_EQ(saved->Read("/Other/Sub/Deep", ""), "1");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "4");
}

// An entry a hand edit left twice, or marked with '!' (which the toolkit
// keeps as a second entry that ignores writes): which of the two it reads
// may depend on the group's other entries, which a save adds to. A save
// writes the entry so that the file reads back as it was read, and a change
// made afterwards is kept, also for a reader of the file that is not the
// store (an older version).
TEST_F(SettingsStore, AnEntryTwiceReadsBackAsSaved)
{
    const char* const files[] = {
        "[Connection]\nComm1Port=3\nComm1Port=4\n",
        "[Connection]\ncomm1port=3\nComm1Port=4\n",
        "[Connection]\nComm1Port=3\n!Comm1Port=4\n",
        "[Connection]\n!Comm1Port=4\n",
        "[Connection]\nComm1Port=7[Connection]\n!Comm1Port=4\nBaudRate=12\n",
    };
    for (const char* text : files)
    {
        SCOPED_TRACE(text);
        TSettingsFileFixture file(std::string(text), FileName());
        auto settings = std::make_unique<TCommSettings>(FileName());
        const unsigned read = settings->m_comm1Port;
        SaveAndDestroy(settings);
        EXPECT_EQ(TCommSettings(FileName()).m_comm1Port, read);

        settings = std::make_unique<TCommSettings>(FileName());
        settings->m_comm1Port = 9;
        SaveAndDestroy(settings);
        EXPECT_EQ(TCommSettings(FileName()).m_comm1Port, 9u);
        EXPECT_EQ(Parse(file.Read())->Read("/Connection/Comm1Port", ""), "9") << file.Read();
    }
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
// The store's ports as values are what the engine opens: the row's device,
// and the typed rate, which the pseudo-terminal's driver takes as asked.
TEST_F(SettingsStore, DevicesEntryIsWhatAReaderOpens)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    TSettingsFileFixture file("[Connection]\nComm1Port=11\nComm2Port=0\nComm2None=1\nBaudRate=6\n"
                              "BaudRateValue=31250\n[Devices]\nCOM12=" +
                                  pty.SlavePath() + "\n",
                              FileName());
    TCommSettings settings(FileName());
    const std::vector<TPortConfig> ports = settings.Ports();
    ASSERT_EQ(ports.size(), 1u);

    TCaptureEngine engine;
    ASSERT_TRUE(engine.SetPortCount(1));
    engine.SetPort(0, ports[0]);
    ASSERT_TRUE(engine.Start());
    const TPortSnapshot port = engine.Snapshot().port[0];
    EXPECT_EQ(port.name, "COM12");
    EXPECT_EQ(port.path, wxString(pty.SlavePath()));
    ASSERT_TRUE(engine.OpenPort(0));
    EXPECT_EQ(engine.Snapshot().port[0].lastOpen.actualRate, 31250u);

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
