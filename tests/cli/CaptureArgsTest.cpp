// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's command line: what each accepted form asks for (the ports
// with their names, devices, rates and frames), and the one line naming the
// fault of each form it refuses.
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

std::string Joined(const Args& args)
{
    std::string joined;
    for (const std::string& a : args)
        joined += " '" + a + "'";
    return joined;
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
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "-o", "x.log"}, "at most 8 devices, got 9"},
        {{"a", "b", "-o"}, "'-o' needs a value"},
        {{"a", "b", "-o", ""}, "an empty log file name"},
        {{"a", "-o", "x", "--baud", "49"}, "--baud takes a whole rate from 50 to 4000000, not '49'"},
        {{"a", "-o", "x", "--baud", "4000001"}, "not '4000001'"},
        {{"a", "-o", "x", "--baud", "-9600"}, "not '-9600'"},
        {{"a", "-o", "x", "--baud=115200x"}, "not '115200x'"},
        {{"a", "-o", "x", "--baud", "9600.5"}, "not '9600.5'"},
        {{"a", "-o", "x", "--baud", ""}, "not ''"},
        {{"a", "-o", "x", "--line", "8E"}, "--line takes a frame such as 8N1 or 7E1"},
        {{"a", "-o", "x", "--line", "9N1"}, "not '9N1'"},
        {{"a", "-o", "x", "--line", "8X1"}, "not '8X1'"},
        {{"a", "-o", "x", "--line", "8N3"}, "not '8N3'"},
        {{"a", "-o", "x", "--data-bits", "4"}, "--data-bits takes 5, 6, 7 or 8, not '4'"},
        {{"a", "-o", "x", "--parity", "E"}, "--parity takes none, odd, even, mark or space, not 'E'"},
        {{"a", "-o", "x", "--stop-bits", "1,5"}, "--stop-bits takes 1, 1.5 or 2, not '1,5'"},
        {{"a", "-o", "x", "--line", "7E1", "--parity", "odd"}, "--line and --parity together"},
        {{"a", "-o", "x", "--duration", "0"}, "--duration takes a number of seconds above 0"},
        {{"a", "-o", "x", "--duration", "1e3"}, "not '1e3'"},
        {{"a", "-o", "x", "--duration", "99999999"}, "--duration"},
        {{"a", "-o", "x", "--hex", "--bin"}, "--hex and --bin together"},
        {{"a", "-o", "x", "--bin=yes"}, "'--bin' takes no value"},
        {{"a", "-o", "x", "--flush=1"}, "'--flush' takes no value"},
        {{"a", "-o", "x", "--speed", "9600"}, "unknown option '--speed'"},
        {{"a", "-o", "x", "-x"}, "unknown option '-x'"},
        {{"a", "-o", "x", "--break"}, "'--break' needs a value"},
        // Port names: within the window's rows, each once.
        {{"COM99=/dev/x", "-o", "x"}, "'COM99' is no port name: the ports are COM1 to COM20"},
        {{"COM0=/dev/x", "-o", "x"}, "'COM0' is no port name"},
        {{"COM21", "-o", "x"}, "'COM21' is no port name"},
        {{"COM03", "-o", "x"}, "'COM03' is no port name"},
        {{"COM3x", "-o", "x"}, "'COM3x' is no port name"},
        {{"COM1", "COM1", "-o", "x"}, "two devices named COM1"},
        {{"/dev/a", "COM1=/dev/b", "-o", "x"}, "two devices named COM1: give each its own name"},
        {{"COM2=/dev/a", "/dev/b", "-o", "x"}, "two devices named COM2"},
        {{"COM3=", "b", "-o", "x"}, "no device in 'COM3='"},
        {{"COM3=@9600", "-o", "x"}, "no device in 'COM3=@9600'"},
        {{"@9600", "-o", "x"}, "no device in '@9600'"},
        {{"", "b", "-o", "x"}, "an empty device name"},
        // A device's own line settings.
        {{"/dev/a@49", "-o", "x"}, "'/dev/a@49': the rate is a whole number from 50 to 4000000"},
        {{"/dev/a@9600/8X1", "-o", "x"}, "'/dev/a@9600/8X1': after @ comes a rate, a frame or both"},
        {{"/dev/a@9600/", "-o", "x"}, "after @ comes a rate, a frame or both"},
        {{"/dev/a@96k", "-o", "x"}, "after @ comes a rate, a frame or both"},
        {{"/dev/a@8E1/9600", "-o", "x"}, "after @ comes a rate, a frame or both"},
        {{"COM3@x@9600", "-o", "x"}, "a device after a port name follows '='"},
        // pcapng has no text form and no line breaks to choose.
        {{"a", "b", "-o", "-", "--pcapng", "--bin"}, "--pcapng writes the bytes as they came, without --bin"},
        {{"a", "b", "-o", "-", "--hex", "--pcapng"}, "without --hex"},
        {{"a", "b", "-o", "-", "--pcapng", "--break", "$0D"}, "without --break"},
        {{"a", "b", "-o", "-", "--pcapng=yes"}, "'--pcapng' takes no value"},
        // What the user typed is quoted on the one line, a line feed too.
        {{"a", "b", "-o", "x", "--baud", "\xFF\n0"}, "not '\\xFF\\x0A0'"},
        {{"a", "b", "-o", "x", "--du\nration", "1"}, "unknown option '--du\\x0Aration'"},
        {{"/dev/a@9600/8\nE1", "-o", "x"}, "'/dev/a@9600/8\\x0AE1'"},
    };
    for (const BadCase& c : cases)
    {
        TCaptureOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, options, error)) << Joined(c.args);
        EXPECT_NE(error.find(c.error), std::string::npos) << Joined(c.args) << " gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << Joined(c.args);
    }
}

// One port as the parser gives it: name, device (empty for the settings'
// own), rate (0: none given, Tamrisk.ini's) and frame.
struct PortCase
{
    std::string name;
    std::string path;
    uint32_t rate;
    std::string frame;
};

struct GoodCase
{
    const char* what;
    Args args;
    std::vector<PortCase> ports;
};

TEST(CaptureArgs, DevicesBecomePortsWithTheirNamesRatesAndFrames)
{
    const GoodCase cases[] = {
        {"one device", {"/dev/ttyUSB0", "-o", "l"}, {{"COM1", "/dev/ttyUSB0", 0, "8N1"}}},
        {"two plain paths, named in order",
         {"/dev/ttyUSB0", "/dev/ttyUSB1", "-o", "l"},
         {{"COM1", "/dev/ttyUSB0", 0, "8N1"}, {"COM2", "/dev/ttyUSB1", 0, "8N1"}}},
        {"eight devices",
         {"a", "b", "c", "d", "e", "f", "g", "h", "-o", "l"},
         {{"COM1", "a", 0, "8N1"},
          {"COM2", "b", 0, "8N1"},
          {"COM3", "c", 0, "8N1"},
          {"COM4", "d", 0, "8N1"},
          {"COM5", "e", 0, "8N1"},
          {"COM6", "f", 0, "8N1"},
          {"COM7", "g", 0, "8N1"},
          {"COM8", "h", 0, "8N1"}}},
        {"named devices and a bare name",
         {"COM20=/dev/serial/by-id/x=y", "COM3", "--output=l"},
         {{"COM20", "/dev/serial/by-id/x=y", 0, "8N1"}, {"COM3", "", 0, "8N1"}}},
        {"a plain path takes its place's name beside named ones",
         {"COM5=/dev/a", "/dev/b", "-o", "l"},
         {{"COM5", "/dev/a", 0, "8N1"}, {"COM2", "/dev/b", 0, "8N1"}}},
        {"--baud and --line for every port",
         {"a", "b", "-b", "250000", "--line", "7e2", "-o", "l"},
         {{"COM1", "a", 250000, "7E2"}, {"COM2", "b", 250000, "7E2"}}},
        {"the frame's parts build on 8N1",
         {"a", "--parity", "mark", "--stop-bits", "1.5", "-o", "l"},
         {{"COM1", "a", 0, "8M1.5"}}},
        {"a device's own rate and frame beat the options",
         {"/dev/ttyUSB2@9600/8E1", "COM5=/dev/x@50", "COM6@5N2", "c", "--baud", "4000000", "--line", "7O1", "-o", "l"},
         {{"COM1", "/dev/ttyUSB2", 9600, "8E1"},
          {"COM5", "/dev/x", 50, "7O1"},
          {"COM6", "", 4000000, "5N2"},
          {"COM4", "c", 4000000, "7O1"}}},
        {"an @ without a digit after it is part of the path",
         {"/tmp/a@b", "/tmp/c@@8N1", "-o", "l"},
         {{"COM1", "/tmp/a@b", 0, "8N1"}, {"COM2", "/tmp/c@", 0, "8N1"}}},
        {"a name as the text of a path after '=' or '--'",
         {"COM1=COM21", "-o", "l", "--", "-odd@1200"},
         {{"COM1", "COM21", 0, "8N1"}, {"COM2", "-odd", 1200, "8N1"}}},
        {"lower case is no name", {"com3", "-o", "l"}, {{"COM1", "com3", 0, "8N1"}}},
    };
    for (const GoodCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TCaptureOptions options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, options, error)) << Joined(c.args) << ": " << error;
        ASSERT_EQ(options.devices.size(), c.ports.size());
        for (size_t i = 0; i < c.ports.size(); ++i)
        {
            const TDeviceChoice& got = options.devices[i];
            EXPECT_EQ(got.port.name, c.ports[i].name) << i;
            EXPECT_EQ(got.port.path, c.ports[i].path) << i;
            EXPECT_EQ(got.rateGiven, c.ports[i].rate != 0) << i;
            if (c.ports[i].rate != 0)
            {
                EXPECT_EQ(got.port.baudRate, c.ports[i].rate) << i;
            }
            EXPECT_EQ(FrameText(got.port.frame), c.ports[i].frame) << i;
        }
    }
}

TEST(CaptureArgs, OptionsInEitherForm)
{
    TCaptureOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"-o", "l", "--baud", "1843200", "--bin", "--rtscts", "--dtrdsr", "--break", "$0D$0A",
                       "--duration=2.5", "--events", "--flush", "--line=8E1"},
                      options, error))
        << error;
    EXPECT_TRUE(options.markEvents);
    EXPECT_TRUE(options.flush);
    EXPECT_TRUE(options.devices.empty()) << "no devices: the settings file's ports";
    EXPECT_EQ(options.baudRate, 1843200u);
    EXPECT_EQ(FrameText(options.frame), "8E1") << "the frame of the settings file's ports";
    EXPECT_FALSE(options.hex);
    EXPECT_TRUE(options.rtsCts);
    EXPECT_TRUE(options.dtrDsr);
    EXPECT_EQ(options.breakText, "$0D$0A");
    EXPECT_EQ(options.durationSeconds, 2.5);

    ASSERT_TRUE(Parse({"-b", "50", "-d", "1", "-o", "l", "--hex", "--hex", "a", "--rtscts"}, options, error)) << error;
    EXPECT_EQ(options.baudRate, 50u);
    EXPECT_TRUE(options.hex);
    EXPECT_FALSE(options.markEvents) << "no event lines unless asked for";
    EXPECT_FALSE(options.pcapng) << "the text log unless asked for";
    EXPECT_FALSE(options.flush) << "what waited is kept unless asked for";
    ASSERT_EQ(options.devices.size(), 1u);
    EXPECT_TRUE(options.devices[0].port.rtsCts) << "a handshake given after the device is the device's too";
    EXPECT_FALSE(options.devices[0].port.dtrDsr);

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
