// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's command line as Wireshark calls it: the request and the
// options each accepted form gives, the one line naming the fault of each form
// it refuses, and the option lines it gives Wireshark for found devices, in
// the form of a Wireshark without an editable list (4.0) and of one with it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/TExtcapArgs.h"
#include "cli/TExtcapTool.h"

namespace {

using Args = std::vector<std::string>;

// The shortest capture line the tests use: interface, FIFO and two devices, with no line options.
// Cases that append to it differ from an accepted command line by just what they append, so a
// refusal can be laid to that addition.
const Args CAPTURE = {"--capture", "--extcap-interface", "tamrisk",   "--fifo",      "/tmp/f",
                      "--device1", "/dev/ttyUSB0",       "--device2", "/dev/ttyUSB1"};

// Takes its first argument by value, so the shared CAPTURE stays as it is. The additions go to the
// end, which means an option CAPTURE already holds then stands twice; the later one counts, as the
// case that gives --device2 a second time relies on.
Args With(Args args, const Args& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct GoodCase
{
    // Must hold at least one argument, because a failed check prints args[0].
    Args args;
    TExtcapRequest request;
};

TEST(ExtcapArgs, EachRequestOfWiresharkIsRecognised)
{
    // Values come both as "--name value" and as "--name=value", and the interface may stand before
    // or after the request it belongs to. --extcap-version accompanies a request without changing
    // which one it is.
    const GoodCase cases[] = {
        {{"--extcap-interfaces"}, TExtcapRequest::Interfaces},
        {{"--extcap-interfaces", "--extcap-version=4.0"}, TExtcapRequest::Interfaces},
        {{"--extcap-interfaces", "--extcap-version", "4.2.1"}, TExtcapRequest::Interfaces},
        {{"--extcap-interface", "tamrisk", "--extcap-dlts"}, TExtcapRequest::Dlts},
        {{"--extcap-dlts", "--extcap-interface=tamrisk"}, TExtcapRequest::Dlts},
        {{"--extcap-config", "--extcap-interface", "tamrisk"}, TExtcapRequest::Config},
        {{"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-version=4.2"}, TExtcapRequest::Config},
        {{"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-reload-option", "device2"},
         TExtcapRequest::ReloadOption},
        {CAPTURE, TExtcapRequest::Capture},
        // Control pipes are taken, though the program declares no controls.
        {With(CAPTURE, {"--extcap-control-in", "/tmp/in", "--extcap-control-out", "/tmp/out"}),
         TExtcapRequest::Capture},
    };
    for (const GoodCase& c : cases)
    {
        // Fresh for each case, so that a request or an error left by one case can't make the next
        // one pass.
        TExtcapOptions options;
        std::string error;
        // An assertion rather than an expectation: after a refusal the request in options would
        // say nothing about the case.
        ASSERT_TRUE(ParseExtcapArgs(c.args, options, error)) << error;
        EXPECT_EQ(options.request, c.request) << c.args[0];
    }
    // Every device option can be reloaded.
    for (unsigned port = 0; port < MAX_CAPTURE_PORTS; ++port)
    {
        TExtcapOptions options;
        std::string error;
        ASSERT_TRUE(ParseExtcapArgs({"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-reload-option",
                                     "device" + std::to_string(port + 1)},
                                    options, error))
            << error;
        // The option counts ports from 1 and reloadPort from 0: "device1" gives 0 and "device8"
        // gives 7.
        EXPECT_EQ(options.reloadPort, port);
    }
}

// Puts a port's whole setting into one string, so that comparing two vectors of strings checks the
// number of ports, their order and their settings at once, and a failure prints readably. A
// handshake is written just when it is on, so an expected "COM1 /dev/ttyUSB0 9600 8N1" also
// demands that both are off.
std::string Describe(const TPortConfig& port)
{
    return port.name + " " + port.path + " " + std::to_string(port.baudRate) + " " + FrameText(port.frame) +
           (port.rtsCts ? " rtscts" : "") + (port.dtrDsr ? " dtrdsr" : "");
}

TEST(ExtcapArgs, ACaptureTakesItsPortsWithTheirRatesFramesAndHandshakes)
{
    // Both "none" and an empty device leave a port out of the result. A port's name comes from its
    // option's number, not from its place in the list: --device1 and --device3 give two entries,
    // COM1 and COM3. What follows the @ of a device wins over the options for every port, even
    // where they come later: with "@300/7O1" and then --baud=50, COM2 runs at 300 and COM1 at 50.
    const struct
    {
        const char* what;
        Args args;
        std::vector<std::string> ports;  // Describe() of each
    } cases[] = {
        {"two devices at the defaults", CAPTURE, {"COM1 /dev/ttyUSB0 9600 8N1", "COM2 /dev/ttyUSB1 9600 8N1"}},
        {"one device, the others left as Wireshark leaves them",
         {"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", "/dev/a", "--device2", "none",
          "--device3", "", "--device8", "none"},
         {"COM1 /dev/a 9600 8N1"}},
        {"a gap: port 3 is COM3",
         {"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", "/dev/a", "--device3", "/dev/c"},
         {"COM1 /dev/a 9600 8N1", "COM3 /dev/c 9600 8N1"}},
        {"eight devices",
         {"--capture", "--extcap-interface", "tamrisk", "--fifo",    "f", "--device1", "a", "--device2",
          "b",         "--device3",          "c",       "--device4", "d", "--device5", "e", "--device6",
          "f",         "--device7",          "g",       "--device8", "h"},
         {"COM1 a 9600 8N1", "COM2 b 9600 8N1", "COM3 c 9600 8N1", "COM4 d 9600 8N1", "COM5 e 9600 8N1",
          "COM6 f 9600 8N1", "COM7 g 9600 8N1", "COM8 h 9600 8N1"}},
        {"the line for every port",
         With(CAPTURE, {"--baud", "1000000", "--data-bits", "7", "--parity", "even", "--stop-bits", "2", "--rtscts",
                        "--dtrdsr"}),
         {"COM1 /dev/ttyUSB0 1000000 7E2 rtscts dtrdsr", "COM2 /dev/ttyUSB1 1000000 7E2 rtscts dtrdsr"}},
        {"a device's own rate and frame",
         With(CAPTURE, {"--device2", "/dev/ttyUSB1@300/7O1", "--baud=50"}),
         {"COM1 /dev/ttyUSB0 50 8N1", "COM2 /dev/ttyUSB1 300 7O1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TExtcapOptions options;
        std::string error;
        ASSERT_TRUE(ParseExtcapArgs(c.args, options, error)) << error;
        // Compared as a whole vector, so a port too many, such as one for a device given as
        // "none", fails the case as surely as a wrong rate.
        std::vector<std::string> got;
        for (const TPortConfig& port : options.ports)
            got.push_back(Describe(port));
        EXPECT_EQ(got, c.ports);
    }

    // Parsed into twice: the first parse shows both switches off, so the second shows that
    // --events and --flush are what turn them on.
    TExtcapOptions options;
    std::string error;
    ASSERT_TRUE(ParseExtcapArgs(CAPTURE, options, error)) << error;
    EXPECT_EQ(options.fifo, "/tmp/f");
    EXPECT_FALSE(options.markEvents) << "no event packets unless asked for";
    EXPECT_FALSE(options.flush);
    ASSERT_TRUE(ParseExtcapArgs(With(CAPTURE, {"--events", "--flush"}), options, error)) << error;
    EXPECT_TRUE(options.markEvents);
    EXPECT_TRUE(options.flush);
}

struct BadCase
{
    Args args;
    // Matched anywhere in the message, so a case pins the words that matter and leaves the rest of
    // the wording free.
    const char* error;  // a part of the one-line error
};

TEST(ExtcapArgs, RefusedCommandLinesNameTheirFault)
{
    // Numbers are tried just past their limits: device0 and device9 around 1 to 8, a rate of 49
    // below 50, 9 data bits above 8. Port 1 can't be left out: giving just --device2, or "none" or
    // an empty text for --device1, is refused. --parity takes words, so 'N' is refused here
    // although a frame such as 8N1 is written with that letter.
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
         "takes device1 to device8, not 'baud'"},
        {{"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-reload-option", "device9"}, "not 'device9'"},
        {{"--extcap-config", "--extcap-interface", "tamrisk", "--extcap-reload-option", "device0"}, "not 'device0'"},
        {{"--capture", "--extcap-interface", "tamrisk", "--device1", "a", "--device2", "b"}, "no --fifo"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device2", "b"}, "no device for port 1"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", "none"}, "no device for port 1"},
        {{"--capture", "--extcap-interface", "tamrisk", "--fifo", "f", "--device1", ""}, "no device for port 1"},
        {With(CAPTURE, {"--device9", "/dev/x"}), "unknown option '--device9'"},
        {With(CAPTURE, {"--device3", "@9600"}), "no device in --device3 '@9600'"},
        {With(CAPTURE, {"--device2", "/dev/b@9600/8X1"}), "--device2 '/dev/b@9600/8X1': after @ comes a rate"},
        {With(CAPTURE, {"--baud", "49"}), "--baud takes a whole rate from 50 to 4000000, not '49'"},
        {With(CAPTURE, {"--baud", ""}), "not ''"},
        {With(CAPTURE, {"--baud"}), "'--baud' needs a value"},
        {With(CAPTURE, {"--data-bits", "9"}), "--data-bits takes 5, 6, 7 or 8, not '9'"},
        {With(CAPTURE, {"--parity", "N"}), "--parity takes none, odd, even, mark or space, not 'N'"},
        {With(CAPTURE, {"--stop-bits", "3"}), "--stop-bits takes 1, 1.5 or 2, not '3'"},
        {With(CAPTURE, {"--rtscts=true"}), "'--rtscts' takes no value"},
        {With(CAPTURE, {"--events=1"}), "'--events' takes no value"},
        {With(CAPTURE, {"--line", "8N1"}), "unknown option '--line'"},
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
        // The expected text labels a failure here, not args[0] as in the accepted cases: the first
        // case has no arguments, so there is no args[0] to print.
        EXPECT_FALSE(ParseExtcapArgs(c.args, options, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error << "\nexpected: " << c.error;
        // Holds for every refusal, but matters most for the rate "96\n00": its line feed must come
        // back as the four characters \x0A, or the message would break into two lines.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(ExtcapArgs, HelpAndVersionNeedNothingElse)
{
    // The last form joins --version to a --capture that lacks its interface, FIFO and device.
    // Alone that capture would be refused, so this shows that the checks of a request are skipped
    // once the version is asked for.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--version"}, Args{"--version", "--capture"}})
    {
        TExtcapOptions options;
        std::string error;
        EXPECT_TRUE(ParseExtcapArgs(args, options, error)) << args[0] << ": " << error;
        EXPECT_TRUE(options.help || options.version) << args[0];
    }
}

TEST(ExtcapArgs, AnEditableListFromWireshark42On)
{
    // The parts of a version compare as numbers: 4.10 has the minor 10, which is above 2, though
    // as text "4.10" sorts before "4.2". A version without a minor number ("4", "4."), one that
    // doesn't start with a digit, and an empty one count as having no editable list, which gives
    // them the older form.
    const struct
    {
        const char* version;
        bool editable;
    } cases[] = {
        {"", false},   {"4.0", false},  {"4.0.17", false}, {"3.6", false}, {"4.1", false},
        {"4.2", true}, {"4.2.1", true}, {"4.4", true},     {"4.10", true}, {"5.0", true},
        {"4", false},  {"4.", false},   {"v4.2", false},   {"x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WiresharkHasEditableList(c.version), c.editable) << "'" << c.version << "'";
}

// The config's lines by their first field: "arg" lines by call, "value"
// lines per arg number in their order.
struct TConfigLines
{
    // Keyed by call, so two lines for the same option would fall into one entry, and the tests'
    // count of 16 would then come out short.
    std::map<std::string, std::string> args;                 // call -> line
    std::map<std::string, std::vector<std::string>> values;  // arg number -> lines
};

// Splits the text into lines and files each by its first word. A line that is neither "arg" nor
// "value", an empty one included, fails the running test, but reading goes on so that the
// remaining lines are still filed.
TConfigLines ReadConfig(const std::string& config)
{
    TConfigLines lines;
    std::istringstream in(config);
    for (std::string line; std::getline(in, line);)
    {
        // Cuts out what stands between "{name=" and the next closing brace; the 2 covers the
        // opening brace and the equals sign. In "{arg=8}" at position 0 the value starts at 0 + 3
        // + 2 = 5, the brace is at 6, and 6 - 0 - 3 - 2 = 1 character, "8", is taken. A field that
        // is not there gives an empty string.
        const auto field = [&](const std::string& name) {
            const size_t at = line.find("{" + name + "=");
            return at == std::string::npos
                       ? std::string()
                       : line.substr(at + name.size() + 2, line.find('}', at) - at - name.size() - 2);
        };
        // rfind with position 0 can match at the start of the line and nowhere else, so this is a
        // test for a prefix.
        if (line.rfind("arg ", 0) == 0)
            lines.args[field("call")] = line;
        else if (line.rfind("value ", 0) == 0)
            lines.values[field("arg")].push_back(line);
        else
            ADD_FAILURE() << "a line Wireshark does not read: " << line;
    }
    return lines;
}

// One device has braces in its description, to show what becomes of them, and the other has no
// description, so that its display must be the bare path.
const std::vector<TSerialDeviceChoice> DEVICES = {
    {"/dev/serial/by-id/usb-FTDI_A-if00-port0", "FTDI {FT232R}"},
    {"/dev/ttyACM0", ""},
};

// Wireshark 4.0 (and a Wireshark that gives no version): lists to choose
// from, a rate to type, no promise of typing a device.
TEST(ExtcapConfig, Wireshark40GetsListsOfTheFoundDevices)
{
    for (const std::string version : {"4.0", ""})
    {
        SCOPED_TRACE("version '" + version + "'");
        const TConfigLines config = ReadConfig(ExtcapConfigText(DEVICES, version));
        // Arguments 0 to 7 are the devices, 8 the rate, 9 the data bits, 10 the parity and 11 the
        // stop bits; the values below are looked up by these numbers. Adding or moving an option
        // shifts them, and the expected lines with them.
        ASSERT_EQ(config.args.size(), 16u);
        EXPECT_EQ(config.args.at("--device1"),
                  "arg {number=0}{call=--device1}{display=Port 1 device (COM1)}{type=selector}{required=true}"
                  "{reload=true}{tooltip=The serial device of port 1, recorded as COM1}{group=Ports}");
        // Unlike port 1, this port is not marked required, and its tooltip explains the (none)
        // entry. The argument's number is the port's less one.
        EXPECT_EQ(config.args.at("--device8"),
                  "arg {number=7}{call=--device8}{display=Port 8 device (COM8)}{type=selector}{reload=true}"
                  "{tooltip=The serial device of port 8, recorded as COM8; (none) leaves the port unused}"
                  "{group=Ports}");
        for (const auto& [call, line] : config.args)
        {
            EXPECT_EQ(line.find("typed"), std::string::npos) << line;
            EXPECT_EQ(line.find("editselector"), std::string::npos) << line;
        }
        // In this form the limits and the default stand in the argument's own line, as there are
        // no value lines to carry a default.
        EXPECT_EQ(config.args.at("--baud"),
                  "arg {number=8}{call=--baud}{display=Baud rate}{type=unsigned}{range=50,4000000}{default=9600}"
                  "{required=true}{tooltip=The baud rate of the ports, any whole rate from 50 to 4000000}"
                  "{group=Line}");
        EXPECT_EQ(config.values.count("8"), 0u) << "a number to type has no values";
        EXPECT_NE(config.args.at("--events").find("{type=boolflag}{default=false}"), std::string::npos);
        EXPECT_NE(config.args.at("--flush").find("{type=boolflag}{default=false}"), std::string::npos);
    }
}

// From 4.2 on: the devices and the rate are lists a value can be typed into.
TEST(ExtcapConfig, Wireshark42GetsEditableListsOfDevicesAndRates)
{
    const TConfigLines config = ReadConfig(ExtcapConfigText(DEVICES, "4.2"));
    ASSERT_EQ(config.args.size(), 16u);
    for (unsigned port = 1; port <= MAX_CAPTURE_PORTS; ++port)
    {
        const std::string& line = config.args.at("--device" + std::to_string(port));
        EXPECT_NE(line.find("{type=editselector}"), std::string::npos) << line;
        EXPECT_NE(line.find("a device not in the list can be typed"), std::string::npos) << line;
        // Compares two truths, so it fails both when port 1 lacks the mark and when another port
        // has it.
        EXPECT_EQ(line.find("{required=true}") != std::string::npos, port == 1) << line;
    }
    // As a list, the rate has neither range nor default in this line: the limits are told in the
    // tooltip alone, and the default moves to the value line of 9600.
    EXPECT_EQ(config.args.at("--baud"),
              "arg {number=8}{call=--baud}{display=Baud rate}{type=editselector}{required=true}"
              "{tooltip=The baud rate of the ports, any whole rate from 50 to 4000000}{group=Line}");
    // The list offers common choices and is no limit: the parser takes whole rates from 50, below
    // the first entry here, up to 4000000, above the last.
    const std::vector<std::string>& rates = config.values.at("8");
    ASSERT_EQ(rates.size(), 16u);
    EXPECT_EQ(rates.front(), "value {arg=8}{value=600}{display=600}");
    EXPECT_EQ(rates[4], "value {arg=8}{value=9600}{display=9600}{default=true}");
    EXPECT_EQ(rates.back(), "value {arg=8}{value=1843200}{display=1843200}");
}

// In either form: port 1 defaults to the first device found, ports 2 to 8 to
// none, so that one device found is not the default of two ports; a brace in
// a description, which would end Wireshark's field early, does not reach it.
TEST(ExtcapConfig, OnlyPort1DefaultsToAFoundDevice)
{
    for (const std::string version : {"4.0", "4.2"})
    {
        SCOPED_TRACE(version);
        const TConfigLines config = ReadConfig(ExtcapConfigText(DEVICES, version));
        // The braces become parentheses in the display, while the value keeps the path exactly,
        // since that is what comes back as --device1. Port 1 has no "none" entry, because a
        // capture without it is refused. The escaped bytes are the UTF-8 form of the dash between
        // path and description.
        EXPECT_EQ(config.values.at("0"),
                  (std::vector<std::string>{"value {arg=0}{value=/dev/serial/by-id/usb-FTDI_A-if00-port0}{display=/dev/"
                                            "serial/by-id/usb-FTDI_A-if00-port0 \xE2\x80\x94 FTDI (FT232R)}"
                                            "{default=true}",
                                            "value {arg=0}{value=/dev/ttyACM0}{display=/dev/ttyACM0}"}));
        // Here port is the argument's number, so 1 to 7 stand for ports 2 to 8.
        for (unsigned port = 1; port < MAX_CAPTURE_PORTS; ++port)
        {
            const std::vector<std::string>& values = config.values.at(std::to_string(port));
            // "none" and the two devices. Asserted before the entries are indexed.
            ASSERT_EQ(values.size(), 3u);
            EXPECT_EQ(values[0], "value {arg=" + std::to_string(port) + "}{value=none}{display=(none)}{default=true}");
            for (size_t i = 1; i < values.size(); ++i)
                EXPECT_EQ(values[i].find("default"), std::string::npos) << values[i];
        }
        EXPECT_EQ(config.values.at("9").back(), "value {arg=9}{value=8}{display=8}{default=true}");
        EXPECT_EQ(config.values.at("10").front(), "value {arg=10}{value=none}{display=None}{default=true}");
        EXPECT_EQ(config.values.at("10").back(), "value {arg=10}{value=space}{display=Space}");
        EXPECT_EQ(config.values.at("11"), (std::vector<std::string>{"value {arg=11}{value=1}{display=1}{default=true}",
                                                                    "value {arg=11}{value=1.5}{display=1.5}",
                                                                    "value {arg=11}{value=2}{display=2}"}));
    }

    // One device found: it is port 1's, and no other port's, default.
    const TConfigLines one = ReadConfig(ExtcapConfigText({{"/dev/ttyUSB0", ""}}, "4.0"));
    EXPECT_NE(one.values.at("0")[0].find("{default=true}"), std::string::npos);
    // Index 1, because "none" comes first for every port but port 1. The whole line is compared,
    // so a default mark on it would fail.
    EXPECT_EQ(one.values.at("1")[1], "value {arg=1}{value=/dev/ttyUSB0}{display=/dev/ttyUSB0}");
    // No device found: the options stand, port 1 without values.
    const TConfigLines none = ReadConfig(ExtcapConfigText({}, "4.0"));
    // Asked with count, as at() would throw: ReadConfig makes an entry for an argument only when
    // it meets a value line of it.
    EXPECT_EQ(none.values.count("0"), 0u);
    EXPECT_EQ(none.args.count("--device1"), 1u);
    // A reload gives one option's values, the same as the config.
    const TConfigLines config = ReadConfig(ExtcapConfigText(DEVICES, "4.0"));
    // The whole lists are compared, so order and default marks must agree too. If they differed,
    // reloading a device list in Wireshark would change the choice offered first. The reload is
    // given no version, which fits because the device values are the same in both forms.
    for (unsigned port = 0; port < MAX_CAPTURE_PORTS; ++port)
        EXPECT_EQ(ReadConfig(ExtcapDeviceValuesText(port, DEVICES)).values.at(std::to_string(port)),
                  config.values.at(std::to_string(port)));
}

}  // namespace
