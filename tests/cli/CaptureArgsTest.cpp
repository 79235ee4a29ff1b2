// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's command line: what each accepted form asks for, and the
// one line naming the fault of each form it refuses.
#include <gtest/gtest.h>

#include "cli/TCaptureArgs.h"
#include "support/FuzzSeeds.h"

namespace {

using Args = std::vector<std::string>;

// Parses as the program does, and keeps the command line (and a --break text)
// as seeds of the fuzz targets.
bool Parse(const Args& args, TCaptureOptions& options, std::string& error)
{
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i)
    {
        joined += (i ? std::string(1, '\0') : std::string()) + args[i];
        if (args[i] == "--break" && i + 1 < args.size())
            KeepFuzzSeed("break_pattern", args[i + 1]);
    }
    KeepFuzzSeed("capture_args", joined);
    return ParseCaptureArgs(args, options, error);
}

struct BadCase
{
    Args args;
    const char* error;  // a part of the one-line error
};

TEST(CaptureArgs, RefusedCommandLinesNameTheirFault)
{
    const BadCase cases[] = {
        {{}, "no log file: -o LOG"},
        {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, "no log file"},
        {{"/dev/ttyUSB0", "-o", "x.log"}, "two devices or none, got 1"},
        {{"a", "b", "c", "-o", "x.log"}, "two devices or none, got 3"},
        {{"a", "b", "-o"}, "'-o' needs a value"},
        {{"a", "b", "-o", ""}, "an empty log file name"},
        {{"a", "b", "-o", "x", "--baud", "9601"}, "--baud takes one of 600, 1200"},
        {{"a", "b", "-o", "x", "--baud", "-9600"}, "not '-9600'"},
        {{"a", "b", "-o", "x", "--baud=115200x"}, "not '115200x'"},
        {{"a", "b", "-o", "x", "--duration", "0"}, "--duration takes a number of seconds above 0"},
        {{"a", "b", "-o", "x", "--duration", "1e3"}, "not '1e3'"},
        {{"a", "b", "-o", "x", "--duration", "99999999"}, "--duration"},
        {{"a", "b", "-o", "x", "--hex", "--bin"}, "--hex and --bin together"},
        {{"a", "b", "-o", "x", "--bin=yes"}, "'--bin' takes no value"},
        {{"a", "b", "-o", "x", "--speed", "9600"}, "unknown option '--speed'"},
        {{"a", "b", "-o", "x", "-x"}, "unknown option '-x'"},
        {{"COM1", "COM1", "-o", "x"}, "both devices are COM1"},
        {{"/dev/a", "COM1=/dev/b", "-o", "x"}, "both devices are COM1"},
        {{"COM3=", "b", "-o", "x"}, "no device after 'COM3='"},
        {{"", "b", "-o", "x"}, "an empty device name"},
        {{"a", "b", "-o", "x", "--break"}, "'--break' needs a value"},
        // pcapng has no text form and no line breaks to choose.
        {{"a", "b", "-o", "-", "--pcapng", "--bin"}, "--pcapng writes the bytes as they came, without --bin"},
        {{"a", "b", "-o", "-", "--hex", "--pcapng"}, "without --hex"},
        {{"a", "b", "-o", "-", "--pcapng", "--break", "$0D"}, "without --break"},
        {{"a", "b", "-o", "-", "--pcapng=yes"}, "'--pcapng' takes no value"},
        // What the user typed is quoted on the one line, a line feed too.
        {{"a", "b", "-o", "x", "--baud", "\xFF\n0"}, "not '\\xFF\\x0A0'"},
        {{"a", "b", "-o", "x", "--du\nration", "1"}, "unknown option '--du\\x0Aration'"},
    };
    for (const BadCase& c : cases)
    {
        std::string joined;
        for (const std::string& a : c.args)
            joined += " '" + a + "'";
        TCaptureOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << joined;
        EXPECT_NE(error.find(c.error), std::string::npos) << joined << " gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << joined;
    }
}

TEST(CaptureArgs, DevicesAreRowsPathsOrBoth)
{
    TCaptureOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"/dev/ttyUSB0", "/dev/ttyUSB1", "-o", "link.log"}, options, error)) << error;
    ASSERT_EQ(options.devices.size(), 2u);
    EXPECT_EQ(options.devices[0].row, 0u);
    EXPECT_EQ(options.devices[0].path, "/dev/ttyUSB0");
    EXPECT_EQ(options.devices[1].row, 1u);
    EXPECT_EQ(options.devices[1].path, "/dev/ttyUSB1");
    EXPECT_EQ(options.log, "link.log");
    EXPECT_TRUE(options.hex);

    ASSERT_TRUE(Parse({"COM20=/dev/serial/by-id/x=y", "COM3", "--output=l"}, options, error)) << error;
    EXPECT_EQ(options.devices[0].row, 19u);
    EXPECT_EQ(options.devices[0].path, "/dev/serial/by-id/x=y");
    EXPECT_EQ(options.devices[1].row, 2u);
    EXPECT_EQ(options.devices[1].path, "");

    // Not a row name: a path, whatever it looks like.
    ASSERT_TRUE(Parse({"COM21", "COM03", "-o", "l"}, options, error)) << error;
    EXPECT_EQ(options.devices[0].path, "COM21");
    EXPECT_EQ(options.devices[1].path, "COM03");

    // After "--" a leading dash is part of a path.
    ASSERT_TRUE(Parse({"-o", "l", "--", "-odd", "/dev/b"}, options, error)) << error;
    EXPECT_EQ(options.devices[0].path, "-odd");
}

TEST(CaptureArgs, OptionsInEitherForm)
{
    TCaptureOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"-o", "l", "--baud", "1843200", "--bin", "--rtscts", "--dtrdsr", "--break", "$0D$0A",
                       "--duration=2.5", "--events"},
                      options, error))
        << error;
    EXPECT_TRUE(options.markEvents);
    EXPECT_TRUE(options.devices.empty()) << "no devices: the settings file's ports";
    ASSERT_TRUE(options.baudIndex);
    EXPECT_EQ(*options.baudIndex, 15u);
    EXPECT_FALSE(options.hex);
    EXPECT_TRUE(options.rtsCts);
    EXPECT_TRUE(options.dtrDsr);
    EXPECT_EQ(options.breakText, "$0D$0A");
    EXPECT_EQ(options.durationSeconds, 2.5);

    ASSERT_TRUE(Parse({"-b", "600", "-d", "1", "-o", "l", "--hex", "--hex"}, options, error)) << error;
    EXPECT_EQ(*options.baudIndex, 0u);
    EXPECT_TRUE(options.hex);
    EXPECT_FALSE(options.markEvents) << "no event lines unless asked for";
    EXPECT_FALSE(options.pcapng) << "the text log unless asked for";

    ASSERT_TRUE(Parse({"a", "b", "--pcapng", "-o", "-", "--events"}, options, error)) << error;
    EXPECT_TRUE(options.pcapng);
    EXPECT_TRUE(options.markEvents);
    EXPECT_EQ(options.log, "-");

    // Help and version need nothing else.
    ASSERT_TRUE(Parse({"--help"}, options, error));
    EXPECT_TRUE(options.help);
    ASSERT_TRUE(Parse({"x", "--version"}, options, error));
    EXPECT_TRUE(options.version);
}

}  // namespace
