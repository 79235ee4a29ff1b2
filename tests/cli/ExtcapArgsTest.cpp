// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's command line as Wireshark calls it: the request and the
// options each accepted form gives, the one line naming the fault of each form
// it refuses, and the option lines it gives Wireshark for found devices.
#include <gtest/gtest.h>

#include "cli/TExtcapArgs.h"
#include "cli/TExtcapTool.h"

namespace {

using Args = std::vector<std::string>;

const Args CAPTURE = {"--capture", "--extcap-interface", "tamrisk",   "--fifo",      "/tmp/f",
                      "--device1", "/dev/ttyUSB0",       "--device2", "/dev/ttyUSB1"};

Args With(Args args, const Args& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct GoodCase
{
    Args args;
    TExtcapRequest request;
};

TEST(ExtcapArgs, EachRequestOfWiresharkIsRecognised)
{
    const GoodCase cases[] = {
        {{"--extcap-interfaces"}, TExtcapRequest::Interfaces},
        {{"--extcap-interfaces", "--extcap-version=4.0"}, TExtcapRequest::Interfaces},
        {{"--extcap-interfaces", "--extcap-version", "4.2.1"}, TExtcapRequest::Interfaces},
        {{"--extcap-interface", "tamrisk", "--extcap-dlts"}, TExtcapRequest::Dlts},
        {{"--extcap-dlts", "--extcap-interface=tamrisk"}, TExtcapRequest::Dlts},
        {{"--extcap-config", "--extcap-interface", "tamrisk"}, TExtcapRequest::Config},
        {{"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-reload-option", "device2"},
         TExtcapRequest::ReloadOption},
        {CAPTURE, TExtcapRequest::Capture},
        // Control pipes are taken, though the program declares no controls.
        {With(CAPTURE, {"--extcap-control-in", "/tmp/in", "--extcap-control-out", "/tmp/out"}),
         TExtcapRequest::Capture},
    };
    for (const GoodCase& c : cases)
    {
        TExtcapOptions options;
        std::string error;
        ASSERT_TRUE(ParseExtcapArgs(c.args, options, error)) << error;
        EXPECT_EQ(options.request, c.request) << c.args[0];
    }
}

TEST(ExtcapArgs, ACaptureTakesTheFifoTheDevicesTheRateAndTheHandshakes)
{
    TExtcapOptions options;
    std::string error;
    ASSERT_TRUE(ParseExtcapArgs(CAPTURE, options, error)) << error;
    EXPECT_EQ(options.fifo, "/tmp/f");
    EXPECT_EQ(options.device[0], "/dev/ttyUSB0");
    EXPECT_EQ(options.device[1], "/dev/ttyUSB1");
    EXPECT_EQ(options.baudIndex, 4);  // 9600 unless given
    EXPECT_FALSE(options.rtsCts);
    EXPECT_FALSE(options.dtrDsr);

    ASSERT_TRUE(ParseExtcapArgs(With(CAPTURE, {"--baud", "1843200", "--rtscts", "--dtrdsr"}), options, error)) << error;
    EXPECT_EQ(options.baudIndex, 15);
    EXPECT_TRUE(options.rtsCts);
    EXPECT_TRUE(options.dtrDsr);
    ASSERT_TRUE(ParseExtcapArgs(With(CAPTURE, {"--baud=600"}), options, error)) << error;
    EXPECT_EQ(options.baudIndex, 0);
}

struct BadCase
{
    Args args;
    const char* error;  // a part of the one-line error
};

TEST(ExtcapArgs, RefusedCommandLinesNameTheirFault)
{
    const BadCase cases[] = {
        {{}, "nothing asked"},
        {{"--extcap-interface", "tamrisk"}, "nothing asked"},
        {{"--extcap-dlts"}, "no --extcap-interface"},
        {{"--extcap-config", "--extcap-interface", "ttyUSB0"},
         "no interface 'ttyUSB0': the one interface is 'tamrisk'"},
        {{"--extcap-interfaces", "--extcap-dlts"}, "one of --extcap-interfaces, --extcap-dlts"},
        {{"--extcap-interfaces", "--extcap-version"}, "'--extcap-version' needs a value"},
        {{"--extcap-interfaces", "--extcap-reload-option", "device1"}, "goes with --extcap-config"},
        {{"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-reload-option", "baud"},
         "takes device1 or device2, not 'baud'"},
        {{"--capture", "--extcap-interface", "tamrisk", "--device1", "a", "--device2", "b"}, "no --fifo"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device2", "b"}, "no device for port 1"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", "a"}, "no device for port 2"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", "a", "--device2", ""},
         "no device for port 2"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", "/dev/x", "--device2", "/dev/x"},
         "both ports are '/dev/x'"},
        {With(CAPTURE, {"--baud", "9601"}), "--baud takes one of 600, 1200"},
        {With(CAPTURE, {"--baud", ""}), "not ''"},
        {With(CAPTURE, {"--baud"}), "'--baud' needs a value"},
        {With(CAPTURE, {"--rtscts=true"}), "'--rtscts' takes no value"},
        {With(CAPTURE, {"--parity", "even"}), "unknown option '--parity'"},
        {With(CAPTURE, {"--extcap-capture-filter", "len > 4"}),
         "a capture filter ('len > 4') is not supported: use a display filter"},
        {With(CAPTURE, {"/dev/ttyS0"}), "unexpected argument '/dev/ttyS0'"},
        // What Wireshark passed is quoted on the one line, a line feed too.
        {With(CAPTURE, {"--baud", "96\n00"}), "not '96\\x0A00'"},
    };
    for (const BadCase& c : cases)
    {
        TExtcapOptions options;
        std::string error;
        EXPECT_FALSE(ParseExtcapArgs(c.args, options, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error << "\nexpected: " << c.error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(ExtcapArgs, HelpAndVersionNeedNothingElse)
{
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--version"}, Args{"--version", "--capture"}})
    {
        TExtcapOptions options;
        std::string error;
        EXPECT_TRUE(ParseExtcapArgs(args, options, error)) << args[0] << ": " << error;
        EXPECT_TRUE(options.help || options.version) << args[0];
    }
}

// The device values: the first found device is port 1's default, the second
// port 2's, and a brace in a description, which would end Wireshark's field
// early, does not reach it.
TEST(ExtcapConfig, FoundDevicesAreOfferedForBothPortsWithOneDefaultEach)
{
    const std::vector<TSerialDeviceChoice> devices = {
        {"/dev/serial/by-id/usb-FTDI_A-if00-port0", "FTDI {FT232R}"},
        {"/dev/ttyACM0", ""},
        {"/dev/ttyS0", "16550A UART"},
    };
    const std::string config = ExtcapConfigText(devices);
    EXPECT_NE(config.find("value {arg=0}{value=/dev/serial/by-id/usb-FTDI_A-if00-port0}{display=/dev/serial/by-id/"
                          "usb-FTDI_A-if00-port0 \xE2\x80\x94 FTDI (FT232R)}{default=true}\n"),
              std::string::npos)
        << config;
    EXPECT_NE(config.find("value {arg=0}{value=/dev/ttyACM0}{display=/dev/ttyACM0}\n"), std::string::npos) << config;
    EXPECT_NE(config.find("value {arg=1}{value=/dev/ttyACM0}{display=/dev/ttyACM0}{default=true}\n"), std::string::npos)
        << config;
    EXPECT_NE(config.find("value {arg=2}{value=9600}{display=9600}{default=true}\n"), std::string::npos) << config;
    EXPECT_EQ(ExtcapDeviceValuesText(1, devices).find("{arg=0}"), std::string::npos);
    // No device found: the options stand without values.
    const std::string empty = ExtcapConfigText({});
    EXPECT_EQ(empty.find("value {arg=0}"), std::string::npos) << empty;
    EXPECT_NE(empty.find("arg {number=0}{call=--device1}"), std::string::npos) << empty;
}

}  // namespace
