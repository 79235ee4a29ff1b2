// SPDX-License-Identifier: GPL-3.0-or-later
// The list of serial devices: the rules on a table of recorded device reports
// (USB adapters with and without stable links, an ACM modem, real and unused
// on-board UARTs, virtual terminals), the discovery on this machine, checked
// against what sysfs says without libudev, and the latency timer read from a
// sysfs tree made for the test.
#include <gtest/gtest.h>

#include <stdlib.h>
#ifdef __linux__
#include <sys/stat.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "serial/SerialDevices.h"
#ifdef __linux__
#include "support/PtyPair.h"
#include "support/TempDir.h"
#endif

namespace {

// Checks which serial devices are offered, under which path and text, and in which order. The
// builders fill in one report per kind of device, and the rule tests pass these to
// ChooseSerialDevices and compare the choices with written-out expectations, so they need no
// hardware. On Linux, FindSerialDevices then runs on the real machine and its answer is held
// against a separate reading of /sys/class/tty. The last tests call ReadLatencyTimer, first on a
// temporary tree built by a fixture, then on a pseudo-terminal.
TSerialDeviceReport UsbAdapter(const std::string& name, const std::string& serial, const std::string& byIdLink)
{
    TSerialDeviceReport r;
    r.name = name;
    r.node = "/dev/" + name;
    r.nodePresent = true;
    r.byIdLink = byIdLink;
    r.hasParent = true;
    r.onUsb = true;
    r.vendor = "FTDI";
    r.model = "FT232R USB UART";
    r.serial = serial;
    r.driver = "ftdi_sio";
    return r;
}

// The name carries the serial number and no ttyUSB number, so it stays the same whichever node the
// adapter gets.
std::string FtdiLink(const std::string& serial)
{
    return "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
}

// The vendor contains a comma, which the expected description keeps as it is, while the link's
// name has underscores in its place.
TSerialDeviceReport AcmModem()
{
    TSerialDeviceReport r;
    r.name = "ttyACM0";
    r.node = "/dev/ttyACM0";
    r.nodePresent = true;
    r.byIdLink = "/dev/serial/by-id/usb-Sierra_Wireless__Incorporated_EM7455_LF71234567-if02";
    r.hasParent = true;
    r.onUsb = true;
    r.vendor = "Sierra Wireless, Incorporated";
    r.model = "EM7455";
    r.serial = "LF71234567";
    r.driver = "cdc_acm";
    return r;
}

// Neither a link nor vendor and model are filled in, so the description can come only from the
// type and the driver: type 4 is expected as "16550A UART", type 32 as "UART (uart-pl011)".
TSerialDeviceReport Uart(const std::string& name, int type, const std::string& driver)
{
    TSerialDeviceReport r;
    r.name = name;
    r.node = "/dev/" + name;
    r.nodePresent = true;
    r.hasParent = true;
    r.uartType = type;
    r.driver = driver;
    return r;
}

// The node is present but hasParent keeps its default, so a device left out here is not left out
// for want of a node.
TSerialDeviceReport VirtualTerminal(const std::string& name)
{
    TSerialDeviceReport r;
    r.name = name;
    r.node = "/dev/" + name;
    r.nodePresent = true;
    return r;
}

struct ReportCase
{
    const char* what;
    TSerialDeviceReport report;
    // Empty when the device must be left out; otherwise the exact path and description expected.
    std::optional<TSerialDeviceChoice> offered;
};

TEST(SerialDeviceRules, EachRecordedDeviceIsOfferedOrLeftOut)
{
    // With no link to offer, the path expected is the node itself.
    TSerialDeviceReport noLink = UsbAdapter("ttyUSB0", "A1B2C3", "");
    TSerialDeviceReport bareUsb = UsbAdapter("ttyUSB3", "", "");
    // With vendor and serial both empty, the model must stand alone, without a stray space or an
    // empty serial part.
    bareUsb.vendor.clear();
    bareUsb.model = "USB device 1a86:7523";
    TSerialDeviceReport gone = UsbAdapter("ttyUSB1", "A1B2C4", "");
    // The rest of the report is that of an adapter that is offered, so only the missing node can
    // keep it out.
    gone.nodePresent = false;
    TSerialDeviceReport modelNamesVendor = UsbAdapter("ttyUSB2", "0001", "");
    // Vendor and model both begin with "Prolific"; the description expected is the model alone, so
    // that the name does not appear twice.
    modelNamesVendor.vendor = "Prolific Technology Inc.";
    modelNamesVendor.model = "Prolific USB-Serial Controller";
    // The type is as unknown as that of ttyS2 in the table, but the driver differs: mxser is
    // offered, serial8250 is not.
    TSerialDeviceReport multiport = Uart("ttyMI0", UART_TYPE_UNKNOWN, "mxser");
    TSerialDeviceReport defaultLatency = UsbAdapter("ttyUSB0", "A1B2C3", FtdiLink("A1B2C3"));
    // The timer is expected at the end of the description: after the serial number here, and
    // directly after the model for the next report, which has none.
    defaultLatency.latencyTimerMs = 16;
    TSerialDeviceReport lowLatency = UsbAdapter("ttyUSB1", "", "");
    lowLatency.latencyTimerMs = 1;

    const ReportCase cases[] = {
        {"USB adapter with a stable link", UsbAdapter("ttyUSB0", "A1B2C3", FtdiLink("A1B2C3")),
         TSerialDeviceChoice{FtdiLink("A1B2C3"), "FTDI FT232R USB UART, serial A1B2C3"}},
        {"USB adapter without a udev daemon", noLink,
         TSerialDeviceChoice{"/dev/ttyUSB0", "FTDI FT232R USB UART, serial A1B2C3"}},
        {"USB adapter without strings", bareUsb, TSerialDeviceChoice{"/dev/ttyUSB3", "USB device 1a86:7523"}},
        {"adapter whose driver states its latency timer", defaultLatency,
         TSerialDeviceChoice{FtdiLink("A1B2C3"), "FTDI FT232R USB UART, serial A1B2C3, latency timer 16 ms"}},
        {"adapter in low latency, without a serial number", lowLatency,
         TSerialDeviceChoice{"/dev/ttyUSB1", "FTDI FT232R USB UART, latency timer 1 ms"}},
        {"model that names its vendor", modelNamesVendor,
         TSerialDeviceChoice{"/dev/ttyUSB2", "Prolific USB-Serial Controller, serial 0001"}},
        {"ACM modem", AcmModem(),
         TSerialDeviceChoice{AcmModem().byIdLink, "Sierra Wireless, Incorporated EM7455, serial LF71234567"}},
        {"real 16550A UART", Uart("ttyS0", 4, "serial"), TSerialDeviceChoice{"/dev/ttyS0", "16550A UART"}},
        {"PCI card UART", Uart("ttyS4", 10, "serial"), TSerialDeviceChoice{"/dev/ttyS4", "16C950 UART"}},
        {"UART of a kind without a name here", Uart("ttyAMA0", 32, "uart-pl011"),
         TSerialDeviceChoice{"/dev/ttyAMA0", "UART (uart-pl011)"}},
        {"serial device of another driver", multiport, TSerialDeviceChoice{"/dev/ttyMI0", "serial device (mxser)"}},
        {"unused legacy port", Uart("ttyS1", 0, "serial8250"), std::nullopt},
        {"legacy port whose type cannot be read", Uart("ttyS2", UART_TYPE_UNKNOWN, "serial8250"), std::nullopt},
        {"node missing from /dev", gone, std::nullopt},
        {"virtual terminal", VirtualTerminal("tty1"), std::nullopt},
        {"console", VirtualTerminal("console"), std::nullopt},
    };
    for (const ReportCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One report at a time gives no choice or one, so a failure points at a single device; the
        // order of several is left to the next test.
        const std::vector<TSerialDeviceChoice> choices = ChooseSerialDevices({c.report});
        if (!c.offered)
        {
            // The message is evaluated only when the check fails, that is when there is a first
            // choice, so front() is not called on an empty list.
            EXPECT_TRUE(choices.empty()) << choices.front().path;
            continue;
        }
        // Must be an ASSERT, as the lines below index the first choice; a failure ends the whole
        // test, with the remaining cases not run.
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].path, c.offered->path);
        EXPECT_EQ(choices[0].description, c.offered->description);
    }
}

// Drops the descriptions, so that a test of the order does not also depend on their wording.
std::vector<std::string> Paths(const std::vector<TSerialDeviceChoice>& choices)
{
    std::vector<std::string> paths;
    for (const TSerialDeviceChoice& choice : choices)
        paths.push_back(choice.path);
    return paths;
}

// Numbers in names count by value: ttyUSB9 comes before ttyUSB10 and ttyS2 before ttyS10, where
// comparing plain text would swap them. The FTDI link precedes the Sierra one although ttyACM0
// would sort before ttyUSB0, so links are ordered by their own text and not by the node behind
// them. Of the nine reports, tty0 and the typeless ttyS1 drop out, which leaves seven.
TEST(SerialDeviceRules, UsbAdaptersFirstThenUartsThenTheRestWhateverTheOrderReported)
{
    std::vector<TSerialDeviceReport> reports = {
        VirtualTerminal("tty0"),
        Uart("ttyS10", 4, "serial"),
        Uart("ttyMI0", UART_TYPE_UNKNOWN, "mxser"),
        Uart("ttyS1", 0, "serial8250"),
        AcmModem(),
        Uart("ttyS2", 4, "serial"),
        UsbAdapter("ttyUSB0", "A1B2C3", FtdiLink("A1B2C3")),
        UsbAdapter("ttyUSB10", "", ""),
        UsbAdapter("ttyUSB9", "", ""),
    };
    const std::vector<std::string> expected = {
        FtdiLink("A1B2C3"), AcmModem().byIdLink, "/dev/ttyUSB9", "/dev/ttyUSB10",
        "/dev/ttyS2",       "/dev/ttyS10",       "/dev/ttyMI0",
    };
    EXPECT_EQ(Paths(ChooseSerialDevices(reports)), expected);
    std::reverse(reports.begin(), reports.end());
    EXPECT_EQ(Paths(ChooseSerialDevices(reports)), expected);
    // The reversed list is turned to begin at its fifth entry, the ACM modem, which gives a third
    // order that is neither the first nor its mirror image.
    std::rotate(reports.begin(), reports.begin() + 4, reports.end());
    EXPECT_EQ(Paths(ChooseSerialDevices(reports)), expected);
}

TEST(SerialDeviceRules, TwoIdenticalAdaptersKeepTheirPlacesWhicheverWasPluggedInFirst)
{
    // The kernel numbers ttyUSB nodes in plug-in order; the stable links carry
    // the serial number, so the list is the same either way.
    const std::vector<TSerialDeviceReport> firstWay = {
        UsbAdapter("ttyUSB0", "AB0CDE12", FtdiLink("AB0CDE12")),
        UsbAdapter("ttyUSB1", "AB0CDE13", FtdiLink("AB0CDE13")),
    };
    // The same two serial numbers with their nodes swapped.
    const std::vector<TSerialDeviceReport> otherWay = {
        UsbAdapter("ttyUSB1", "AB0CDE12", FtdiLink("AB0CDE12")),
        UsbAdapter("ttyUSB0", "AB0CDE13", FtdiLink("AB0CDE13")),
    };
    // Whole choices are compared, so neither the path nor the description may let a node's number
    // through.
    const std::vector<TSerialDeviceChoice> expected = {
        {FtdiLink("AB0CDE12"), "FTDI FT232R USB UART, serial AB0CDE12"},
        {FtdiLink("AB0CDE13"), "FTDI FT232R USB UART, serial AB0CDE13"},
    };
    EXPECT_EQ(ChooseSerialDevices(firstWay), expected);
    EXPECT_EQ(ChooseSerialDevices(otherWay), expected);

    // Without a udev daemon there are no links: the nodes are offered, told
    // apart by the serial numbers in their descriptions.
    const std::vector<TSerialDeviceChoice> bare =
        ChooseSerialDevices({UsbAdapter("ttyUSB1", "AB0CDE12", ""), UsbAdapter("ttyUSB0", "AB0CDE13", "")});
    // Here the order follows the nodes, so AB0CDE13 comes first because it sits on ttyUSB0; with
    // the nodes swapped, the two would change places.
    const std::vector<TSerialDeviceChoice> expectedBare = {
        {"/dev/ttyUSB0", "FTDI FT232R USB UART, serial AB0CDE13"},
        {"/dev/ttyUSB1", "FTDI FT232R USB UART, serial AB0CDE12"},
    };
    EXPECT_EQ(bare, expectedBare);
}

TEST(SerialDeviceRules, LabelShowsPathAndDescription)
{
    EXPECT_EQ(SerialDeviceLabel({"/dev/ttyS0", "16550A UART"}), "/dev/ttyS0 \xE2\x80\x94 16550A UART");
    // An empty description drops the separator too, leaving the bare path.
    EXPECT_EQ(SerialDeviceLabel({"/dev/ttyS0", ""}), "/dev/ttyS0");
}

// Windows reports its ports with a name of the platform's own (SetupAPI's
// friendly name): shown as it is, USB adapters first, COM2 before \\.\COM10.
TEST(SerialDeviceRules, PlatformDescriptionShownAsItIs)
{
    const auto port = [](const std::string& name, const std::string& node, const std::string& description, bool usb) {
        TSerialDeviceReport r;
        r.name = name;
        r.node = node;
        r.nodePresent = true;
        r.hasParent = true;
        r.onUsb = usb;
        // Filled in on purpose: this text must not turn up in any choice, which shows that a given
        // description replaces the one made from the model.
        r.model = "ignored when the platform names the device";
        r.description = description;
        return r;
    };
    const std::vector<TSerialDeviceChoice> choices = ChooseSerialDevices({
        port("COM10", "\\\\.\\COM10", "Communications Port (COM10)", false),
        port("COM2", "COM2", "Communications Port (COM2)", false),
        port("COM5", "COM5", "USB Serial Device (COM5)", true),
    });
    const std::vector<TSerialDeviceChoice> expected = {
        {"COM5", "USB Serial Device (COM5)"},
        {"COM2", "Communications Port (COM2)"},
        {"\\\\.\\COM10", "Communications Port (COM10)"},
    };
    EXPECT_EQ(choices, expected);
}

#ifdef __linux__
// What sysfs says about one terminal device, read without libudev.
struct SysfsTty
{
    std::string name;
    bool hasDevice = false;        // a "device" link: a real parent
    std::optional<long> uartType;  // the "type" attribute, where there is one
};

// Taking an error_code, the iterator yields an empty range when the directory cannot be opened, so
// a system without it gives an empty list instead of an exception.
std::vector<SysfsTty> ReadSysfsTtys()
{
    std::vector<SysfsTty> ttys;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error))
    {
        SysfsTty tty;
        tty.name = entry.path().filename().string();
        // exists() follows the link, so a link that leads nowhere counts as no device.
        tty.hasDevice = std::filesystem::exists(entry.path() / "device", error);
        std::ifstream type(entry.path() / "type");
        long value = 0;
        // A missing or unreadable attribute fails the extraction and leaves uartType empty, which
        // keeps "no type stated" apart from type 0, a port without a UART.
        if (type >> value)
            tty.uartType = value;
        ttys.push_back(tty);
    }
    return ttys;
}

// stat follows links, and a path that is missing or empty gives false.
bool IsCharacterDevice(const std::string& path)
{
    struct stat info
    {};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Gives the path with all links followed, or an empty string when it cannot be resolved;
// IsCharacterDevice then fails on that empty string.
std::string Resolved(const std::string& path)
{
    char target[PATH_MAX];
    return realpath(path.c_str(), target) ? std::string(target) : std::string();
}

TEST(SerialDeviceDiscovery, FindsWhatSysfsShowsAndNoLegacyPortWithoutUart)
{
    const std::vector<TSerialDeviceChoice> choices = FindSerialDevices();
    std::vector<std::string> offeredNodes;
    for (const TSerialDeviceChoice& choice : choices)
    {
        SCOPED_TRACE(choice.path);
        EXPECT_FALSE(choice.description.empty());
        // A choice may be a by-id link while sysfs knows only kernel names. Resolving it to the
        // node makes the two comparable, and shows a device offered both by link and by node as a
        // duplicate.
        const std::string node = Resolved(choice.path);
        EXPECT_TRUE(IsCharacterDevice(node)) << "resolves to " << node;
        offeredNodes.push_back(node);
    }
    // Sorted as a copy because std::unique finds only neighbouring duplicates.
    std::vector<std::string> unique = offeredNodes;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "a device offered twice";

    auto offered = [&](const std::string& node) {
        return std::find(offeredNodes.begin(), offeredNodes.end(), node) != offeredNodes.end();
    };
    const std::vector<SysfsTty> ttys = ReadSysfsTtys();
    for (const SysfsTty& tty : ttys)
    {
        SCOPED_TRACE(tty.name);
        const std::string node = "/dev/" + tty.name;
        const bool present = IsCharacterDevice(node);
        // Without a parent device the terminal must not be offered, whether or not its node
        // exists.
        if (!tty.hasDevice)
        {
            EXPECT_FALSE(offered(node)) << "no device stands behind it";
        }
        else if (tty.uartType)
        {
            // Checked in both directions: a node with type 4 must be offered, while type 0 or a
            // missing node must keep the port out.
            EXPECT_EQ(offered(node), present && *tty.uartType != 0) << "UART type " << *tty.uartType;
        }
        else if (tty.name.rfind("ttyUSB", 0) == 0 || tty.name.rfind("ttyACM", 0) == 0)
        {
            // These drivers state no UART type, so the node alone decides. Other names with a
            // device but no type are not checked, as sysfs gives no simple answer for them here.
            EXPECT_EQ(offered(node), present);
        }
    }
    // Only printed, so that the log shows what the machine had; a machine without serial devices
    // passes too.
    std::string seen;
    for (const TSerialDeviceChoice& choice : choices)
        seen += "\n  " + SerialDeviceLabel(choice);
    std::cout << "sysfs lists " << ttys.size() << " terminal devices; offered:" << (seen.empty() ? " none" : seen)
              << "\n";
}

// A sysfs tree laid out as the kernel lays it out for an FTDI adapter (the
// terminal's "device" is a link to the USB serial port, which holds
// latency_timer) and for an ACM device (no such attribute), with device nodes
// and a stable link beside it. The nodes are plain files: the latency is read
// from sysfs alone, never from the device.
class LatencyTimerTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running on a tree that was not built.
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        namespace fs = std::filesystem;
        const fs::path root(m_dir.Path());
        // These come first because neither opening a file for writing nor making a link creates
        // missing parent directories.
        for (const char* dir : {"sys/class/tty", "sys/bus/usb-serial/devices", "dev/serial/by-id"})
            fs::create_directories(root / dir);
        AddUsbSerialPort("ttyUSB0", "16\n");
        AddUsbSerialPort("ttyUSB1", "1\n");
        // This one and the next have the attribute, but no number in it, unlike the ACM device,
        // where the file itself is absent.
        AddUsbSerialPort("ttyUSB2", "fast\n");
        AddUsbSerialPort("ttyUSB3", "");
        fs::create_directories(root / "sys/class/tty/ttyACM0/device");
        std::ofstream(root / "dev/ttyACM0").put('\n');
        // A relative target counts from the link's own directory: two levels up from
        // dev/serial/by-id is dev, so it leads to dev/ttyUSB0 inside the tree.
        fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    }

    void AddUsbSerialPort(const std::string& name, const std::string& latency)
    {
        namespace fs = std::filesystem;
        const fs::path root(m_dir.Path());
        const fs::path port = root / "sys/bus/usb-serial/devices" / name;
        fs::create_directories(port);
        std::ofstream(port / "latency_timer") << latency;
        fs::create_directories(root / "sys/class/tty" / name);
        // From sys/class/tty/ttyUSB0, three levels up is sys, so the target is
        // sys/bus/usb-serial/devices/ttyUSB0, the directory that holds latency_timer. Being
        // relative, it never leaves the temporary tree.
        fs::create_directory_symlink("../../../bus/usb-serial/devices/" + name,
                                     root / "sys/class/tty" / name / "device");
        std::ofstream(root / "dev" / name).put('\n');
    }

    std::string Sysfs() const { return m_dir.File("sys"); }
    std::string Dev(const std::string& name) const { return m_dir.File("dev/" + name); }

    TTempDir m_dir{"tamrisk-sysfs"};
};

TEST_F(LatencyTimerTree, TheAdaptersTimerIsReadWhereItsDriverStatesIt)
{
    struct Case
    {
        const char* what;
        std::string path;
        // Empty when no latency may be reported, whatever the reason.
        std::optional<int> latency;
    };
    // The by-id case passes only if the link is resolved first, since sys/class/tty has an entry
    // for ttyUSB0 but none under the link's name.
    const Case cases[] = {
        {"FTDI adapter at its default", Dev("ttyUSB0"), 16},
        {"the same adapter by its stable link", Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"), 16},
        {"FTDI adapter in low latency", Dev("ttyUSB1"), 1},
        {"attribute that is no number", Dev("ttyUSB2"), std::nullopt},
        {"empty attribute", Dev("ttyUSB3"), std::nullopt},
        {"ACM device: no latency timer", Dev("ttyACM0"), std::nullopt},
        {"node that does not exist", Dev("ttyUSB9"), std::nullopt},
        {"no path", "", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadLatencyTimer(c.path, Sysfs()), c.latency);
    }
    // The same node that gave 16 above gives nothing under a root that does not exist, so the
    // value comes from the root passed in.
    EXPECT_EQ(ReadLatencyTimer(Dev("ttyUSB0"), m_dir.File("no-sysfs")), std::nullopt);
}

TEST(SerialDeviceLatency, PseudoTerminalStatesNoLatencyInTheRealSysfs)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    // Called without a root, the function looks in the machine's own sysfs.
    EXPECT_EQ(ReadLatencyTimer(pty.SlavePath()), std::nullopt);
    // The same wording ends the descriptions expected in the table of recorded devices.
    EXPECT_EQ(LatencyTimerText(16), "latency timer 16 ms");
}

#endif  // __linux__

}  // namespace
