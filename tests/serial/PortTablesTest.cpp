// SPDX-License-Identifier: GPL-3.0-or-later
// The port and baud-rate tables: rows, display names, device paths and rates.
#include <gtest/gtest.h>

#include "serial/PortTables.h"

namespace {

// Checks the port and baud rate tables row by row against expected values, and the one change a
// row allows, a new device path. The port table is shared state: the override test writes to row 3
// and puts the old path back, which the tests that compare default paths rely on in whatever order
// they run.
struct PortCase
{
    unsigned index;
    const char* displayName;
    const char* devicePath;
};

class PortRows : public ::testing::TestWithParam<PortCase>
{};

TEST_P(PortRows, ShowsNameAndOpensDevice)
{
    const PortCase& c = GetParam();
    // Must stop the test, since the index is used on the table right below.
    ASSERT_LT(c.index, PORT_COUNT);
    EXPECT_EQ(PortNames[c.index].number, c.index);
    EXPECT_EQ(PortNames[c.index].displayName, wxString(c.displayName));
    EXPECT_STREQ(PortNames[c.index].devicePath, c.devicePath);
}

#ifdef _WIN32
// Bare names up to COM9; from COM10 on the device namespace, which CreateFileA
// needs for them.
INSTANTIATE_TEST_SUITE_P(Rows, PortRows,
                         ::testing::Values(PortCase{0, "COM1", "COM1"}, PortCase{8, "COM9", "COM9"},
                                           PortCase{9, "COM10", "\\\\.\\COM10"},
                                           PortCase{19, "COM20", "\\\\.\\COM20"}));
#else
// Display names count from one and device paths from zero: index 9 is COM10 but /dev/ttyS9.
INSTANTIATE_TEST_SUITE_P(Rows, PortRows,
                         ::testing::Values(PortCase{0, "COM1", "/dev/ttyS0"}, PortCase{8, "COM9", "/dev/ttyS8"},
                                           PortCase{9, "COM10", "/dev/ttyS9"}, PortCase{19, "COM20", "/dev/ttyS19"}));
#endif

TEST(PortTables, EveryRowInOrder)
{
    for (unsigned i = 0; i < PORT_COUNT; ++i)
    {
        EXPECT_TRUE(IsValidPortIndex(i));
        EXPECT_EQ(PortNames[i].number, i);
        EXPECT_EQ(PortNames[i].displayName, wxString::Format("COM%u", i + 1));
        // Holds only while no override is in force.
        EXPECT_EQ(std::string(PortNames[i].devicePath), DefaultPortDevicePath(i));
    }
    // An index is valid exactly when it names a row.
    EXPECT_FALSE(IsValidPortIndex(PORT_COUNT));
    EXPECT_FALSE(IsValidPortIndex(255));
}

TEST(PortTables, BaudRatesInOrder)
{
    // Written out by hand, so a rate that is changed, swapped or dropped in the table shows up
    // here.
    const uint32_t expected[BAUD_RATE_COUNT] = {600,   1200,   2400,   4800,   9600,   19200,  38400,  56000,
                                                57600, 115200, 128000, 230400, 250000, 460800, 921600, 1843200};
    for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
    {
        EXPECT_TRUE(IsValidBaudIndex(i));
        EXPECT_EQ(BaudRates[i].rate, expected[i]) << "row " << i;
        EXPECT_EQ(BaudRates[i].text, wxString::Format("%u", expected[i])) << "row " << i;
    }
    EXPECT_FALSE(IsValidBaudIndex(BAUD_RATE_COUNT));
}

TEST(PortTables, DevicePathOverride)
{
    // A copy of the text, because the override replaces the characters behind the row's pointer;
    // the pointer itself is kept to compare addresses later.
    const std::string original = PortNames[3].devicePath;
    const char* const pointer = PortNames[3].devicePath;

    EXPECT_TRUE(SetPortDevicePath(3, "/dev/ttyUSB0"));
    EXPECT_STREQ(PortNames[3].devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(PortNames[3].devicePath, pointer) << "a row's pointer never moves";
    EXPECT_EQ(PortNames[3].displayName, "COM4") << "display names never change";

    // Refused: nothing changes.
    EXPECT_FALSE(SetPortDevicePath(3, ""));
    // The explicit length of 8 keeps the zero byte inside the string; read as a C string, the path
    // would end at /dev/a.
    EXPECT_FALSE(SetPortDevicePath(3, std::string("/dev/a\0b", 8)));
    EXPECT_FALSE(SetPortDevicePath(3, std::string(4096, 'x')));
    EXPECT_FALSE(SetPortDevicePath(PORT_COUNT, "/dev/ttyUSB1"));
    EXPECT_STREQ(PortNames[3].devicePath, "/dev/ttyUSB0");

    // 5 + 4000 = 4005 characters, a long path that is still accepted, while 4096 was refused
    // above.
    const std::string longPath = "/dev/" + std::string(4000, 'p');
    EXPECT_TRUE(SetPortDevicePath(3, longPath));
    EXPECT_EQ(std::string(PortNames[3].devicePath), longPath);

    // The checks above do not end the test when they fail, so the row is restored even then.
    EXPECT_TRUE(SetPortDevicePath(3, original));
}

}  // namespace
