// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap run for real: by tshark from a personal extcap folder of the
// test's own (the interface listed, a live capture of two fed pseudo-terminals,
// one of a single port with its event packets, the error form of bad
// options), and by the test itself as Wireshark runs it (its stops, a stop
// whose FIFO takes no more, and the blocks of tamrisk-log pcapng for the same
// records).
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "logtool/LogToolTestSupport.h"
#include "logtool/RunProgram.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/PcapngReadBack.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string PROGRAM = TAMRISK_EXTCAP_EXECUTABLE;
const std::string LOG_TOOL = TAMRISK_LOG_EXECUTABLE;

class ExtcapProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        ASSERT_TRUE(m_port1.IsOpen() && m_port2.IsOpen());
        // tshark's personal folders live here, its extcap folder holding a
        // link to the built program, as the README tells users to make it.
        const std::string folder = m_dir.File("config/wireshark/extcap");
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(m_dir.File("home"));
        std::filesystem::create_symlink(PROGRAM, folder + "/tamrisk-extcap");
        m_environment = {"HOME=" + m_dir.File("home"), "XDG_CONFIG_HOME=" + m_dir.File("config")};
    }

    TProgramRun Tshark(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"tshark"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(all, m_environment, 120s);
    }

    std::vector<std::string> Ports(const std::string& device1, const std::string& device2)
    {
        return {"-o", "extcap.tamrisk.device1:" + device1, "-o", "extcap.tamrisk.device2:" + device2};
    }

    TTempDir m_dir{"tamrisk-extcap"};
    TPtyPair m_port1;
    TPtyPair m_port2;
    std::vector<std::string> m_environment;
};

TEST_F(ExtcapProgram, TsharkListsTheInterface)
{
    const TProgramRun run = Tshark({"-D"});
    ASSERT_TRUE(run.started) << run.spawnError;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(". tamrisk (Tamrisk: serial ports)\n"), std::string::npos) << run.out;
}

TEST_F(ExtcapProgram, ALiveCaptureInTsharkGivesTheFedBytesPerPortInOrder)
{
    const std::string file = m_dir.File("live.pcapng");
    std::vector<std::string> args = Ports(m_port1.SlavePath(), m_port2.SlavePath());
    args.insert(args.begin(), {"-i", "tamrisk", "-o", "extcap.tamrisk.baud:115200", "-a", "duration:15"});
    args.insert(args.end(), {"-w", file});
    TProgramRun run;
    std::thread tshark([&] { run = Tshark(args); });
    const bool held =
        WaitUntil([&] { return HolderOf(m_port1.SlavePath()) != 0 && HolderOf(m_port2.SlavePath()) != 0; }, 60s);
    // Pieces of both ports, interleaved, each port's in its own order.
    const std::vector<uint8_t> first = FeedBytes(3000, 1);
    const std::vector<uint8_t> second = FeedBytes(2000, 2);
    if (held)
    {
        for (size_t piece = 0; piece < 5; ++piece)
        {
            EXPECT_TRUE(m_port1.Send(first.data() + piece * 600, 600));
            EXPECT_TRUE(m_port2.Send(second.data() + piece * 400, 400));
        }
    }
    tshark.join();
    ASSERT_TRUE(held) << run.err;
    ASSERT_TRUE(run.started) << run.spawnError;
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // tshark reads back what it captured: the interfaces' names, the RTAC
    // serial link type and every byte of each port.
    const TProgramRun read = Tshark({"-r", file, "-T", "fields", "-e", "frame.interface_name", "-e", "data"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::map<std::string, std::string> hex;
    std::istringstream lines(read.out);
    std::string line;
    size_t packets = 0;
    while (std::getline(lines, line))
    {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        hex[line.substr(0, tab)] += line.substr(tab + 1);
        ++packets;
    }
    EXPECT_GE(packets, 2u);
    EXPECT_EQ(hex.size(), 2u) << read.out;
    EXPECT_EQ(hex["COM1"], Hex(first));
    EXPECT_EQ(hex["COM2"], Hex(second));

    const TPcapngStream stream = ReadPcapngStream(ReadWholeFile(file));
    ASSERT_TRUE(stream.ok) << stream.error;
    ASSERT_FALSE(stream.linkTypes.empty());
    for (const uint16_t linkType : stream.linkTypes)
        EXPECT_EQ(linkType, 250);
    // The capture has ended with tshark: the ports are free again.
    EXPECT_TRUE(
        WaitUntil([&] { return HolderOf(m_port1.SlavePath()) == 0 && HolderOf(m_port2.SlavePath()) == 0; }, 30s));
}

// One device, the others left unused as Wireshark's options leave them, with
// the event packets asked for: tshark gets the port's start as an event
// packet, live, before its data.
TEST_F(ExtcapProgram, OneDeviceWithEventsGivesWiresharkEventPackets)
{
    const std::string file = m_dir.File("events.pcapng");
    TProgramRun run;
    std::thread tshark([&] {
        run = Tshark({"-i", "tamrisk", "-o", "extcap.tamrisk.device1:" + m_port1.SlavePath(), "-o",
                      "extcap.tamrisk.events:true", "-a", "duration:8", "-w", file});
    });
    const bool held = WaitUntil([&] { return HolderOf(m_port1.SlavePath()) != 0; }, 60s);
    // Once the capture reads (its reader and writer threads run, which start
    // once Wireshark has opened the FIFO), a request comes.
    const bool reading =
        held && WaitUntil(
                    [&] {
                        const pid_t pid = HolderOf(m_port1.SlavePath());
                        std::error_code error;
                        const auto tasks =
                            std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
                        return pid != 0 && !error && std::distance(tasks, std::filesystem::directory_iterator()) >= 3;
                    },
                    60s);
    if (reading)
    {
        EXPECT_TRUE(m_port1.Send(std::string("AT\r")));
    }
    tshark.join();
    ASSERT_TRUE(held) << run.err;
    ASSERT_TRUE(reading) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(HolderOf(m_port2.SlavePath()) != 0);

    std::vector<std::vector<std::string>> frames;
    std::string error;
    ASSERT_TRUE(
        TsharkFields(file, {"frame.interface_name", "rtacser.eventtype", "frame.comment", "data"}, frames, error))
        << error;
    for (auto& frame : frames)
        frame.resize(4);
    using TFields = std::vector<std::string>;
    std::string shown;
    for (const auto& frame : frames)
        shown += frame[0] + "|" + frame[1] + "|" + frame[2] + "|" + frame[3] + "\n";
    ASSERT_GE(frames.size(), 2u) << shown << run.err;
    EXPECT_EQ(frames[0], (TFields{"COM1", "0x00", "capture started", ""}));
    EXPECT_EQ(frames[1], (TFields{"COM1", "0x02", "", "41540d"}));
    for (size_t i = 2; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], (TFields{"COM1", "0x06", "capture stopped", ""})) << "only the stop may follow";
}

struct BadOptions
{
    const char* name;
    std::vector<std::string> options;  // after those of two good devices
    std::string message;               // the program's own line
};

// tshark shows the program's one line on standard error, as "Error by extcap
// pipe: ...", and captures nothing.
TEST_F(ExtcapProgram, BadOptionsGiveWiresharksErrorForm)
{
    const std::string missing = m_dir.File("no-such-device");
    const BadOptions cases[] = {
        {"a device that does not open", Ports(m_port1.SlavePath(), missing),
         "cannot open COM2 (" + missing + "): No such file or directory"},
        {"a baud rate no port takes",
         {"-o", "extcap.tamrisk.baud:4000001"},
         "--baud takes a whole rate from 50 to 4000000, not '4000001'"},
        {"one device for both ports", Ports(m_port1.SlavePath(), m_port1.SlavePath()),
         "COM1 and COM2 are both '" + m_port1.SlavePath() + "': give each port a device of its own"},
    };
    for (const BadOptions& c : cases)
    {
        std::vector<std::string> args = Ports(m_port1.SlavePath(), m_port2.SlavePath());
        args.insert(args.begin(), {"-i", "tamrisk", "-a", "duration:20"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const TProgramRun run = Tshark(args);
        ASSERT_TRUE(run.started) << run.spawnError;
        EXPECT_NE(run.err.find("tshark: Error by extcap pipe: tamrisk-extcap: " + c.message + "\n"), std::string::npos)
            << c.name << ":\n"
            << run.err;
        EXPECT_NE(run.err.find("0 packets captured"), std::string::npos) << c.name << ":\n" << run.err;
        // Nothing is left holding a port.
        EXPECT_TRUE(WaitUntil([&] { return HolderOf(m_port1.SlavePath()) == 0; }, 30s)) << c.name;
    }
}

// The program as Wireshark runs it, with a FIFO the test reads.
class ExtcapRun : public ExtcapProgram
{
protected:
    std::vector<std::string> CaptureArgs(const std::string& fifo)
    {
        return {"--capture",         "--extcap-interface", "tamrisk",           "--fifo", fifo,    "--device1",
                m_port1.SlavePath(), "--device2",          m_port2.SlavePath(), "--baud", "115200"};
    }

    // Reads what the FIFO has until `done` holds for it or the writer has
    // gone; false on the time-out.
    bool ReadFifo(int fd, std::string& data, const std::function<bool()>& done, bool toEnd = false)
    {
        return WaitUntil(
            [&] {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10) > 0)
                {
                    char buffer[65536];
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n > 0)
                        data.append(buffer, static_cast<size_t>(n));
                    if (n == 0 && toEnd)
                        return true;
                }
                return !toEnd && done();
            },
            60s);
    }
};

enum class Stop
{
    Terminate,
    Interrupt,
    FifoClosed,
};

class ExtcapStop : public ExtcapRun, public ::testing::WithParamInterface<Stop>
{};

// Wireshark stops a capture by closing the FIFO and sending SIGTERM: each
// alone ends the program with status 0, and what it had read before a signal
// reaches the FIFO.
TEST_P(ExtcapStop, TheProgramEndsCleanly)
{
    const std::string fifo = m_dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open without waiting, so that a program that never opens it fails the
    // test instead of hanging it.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string err = m_dir.File("stderr.txt");
    TCaptureProcess capture(PROGRAM, CaptureArgs(fifo), err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(m_port1.SlavePath()) && capture.Holds(m_port2.SlavePath()); }))
        << ReadWholeFile(err);

    const std::vector<uint8_t> first = FeedBytes(20000, 3);
    const std::vector<uint8_t> second = FeedBytes(10000, 4);
    ASSERT_TRUE(m_port1.Send(first));
    ASSERT_TRUE(m_port2.Send(second));
    std::string data;
    // Live: the records reach the FIFO while the capture goes on.
    ASSERT_TRUE(ReadFifo(fd, data, [&] {
        const auto ports = ReadPcapngStream(data).Ports();
        return ports.count("COM1") && ports.count("COM2") && ports.at("COM1").size() == first.size() &&
               ports.at("COM2").size() == second.size();
    })) << ReadWholeFile(err);

    if (GetParam() == Stop::FifoClosed)
        close(fd);
    else
    {
        capture.Signal(GetParam() == Stop::Terminate ? SIGTERM : SIGINT);
        EXPECT_TRUE(ReadFifo(fd, data, nullptr, true));
        close(fd);
    }
    EXPECT_EQ(capture.Wait(30s), 0) << ReadWholeFile(err);
    EXPECT_EQ(ReadWholeFile(err), "");
    const TPcapngStream stream = ReadPcapngStream(data);
    ASSERT_TRUE(stream.ok) << stream.error;
    EXPECT_EQ(stream.Ports().at("COM1"), first);
    EXPECT_EQ(stream.Ports().at("COM2"), second);
    for (const TPcapngPacket& packet : stream.packets)
        EXPECT_EQ(packet.event, 0x02);  // received data
    EXPECT_TRUE(DeviceIsFree(m_port1.SlavePath()));
}

INSTANTIATE_TEST_SUITE_P(Stops, ExtcapStop, ::testing::Values(Stop::Terminate, Stop::Interrupt, Stop::FifoClosed),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return info.param == Stop::Terminate   ? "Terminate"
                                    : info.param == Stop::Interrupt ? "Interrupt"
                                                                    : "FifoClosed";
                         });

// A FIFO whose reader holds it open and reads nothing more: the stop gives
// up on what it holds, says so, and the status is not 0.
TEST_F(ExtcapRun, AStopWhoseFifoTakesNoMoreEndsWithStatus3)
{
    const std::string fifo = m_dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string err = m_dir.File("stderr.txt");
    TCaptureProcess capture(PROGRAM,
                            {"--capture", "--extcap-interface", "tamrisk", "--fifo", fifo, "--device1",
                             m_port1.SlavePath(), "--baud", "921600"},
                            err);
    ASSERT_TRUE(capture.Started());
    std::string data;
    // The stream has begun (its section header); then far more than the FIFO
    // holds comes, and nothing more is read.
    ASSERT_TRUE(ReadFifo(fd, data, [&] { return !data.empty(); })) << ReadWholeFile(err);
    ASSERT_TRUE(m_port1.Send(FeedBytes(400000, 9)));
    capture.Signal(SIGTERM);
    EXPECT_EQ(capture.Wait(30s), 3) << ReadWholeFile(err);
    EXPECT_EQ(ReadWholeFile(err), "tamrisk-extcap: the FIFO takes no more; what it did not take is lost\n");
    close(fd);
}

// Wireshark may give up before it opens its end of the FIFO: SIGTERM then
// still ends the program, and nothing was read from the ports.
TEST_F(ExtcapRun, SigtermBeforeTheFifoIsOpenedEndsTheProgram)
{
    const std::string fifo = m_dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string waiting = "waiting before the capture";
    ASSERT_TRUE(m_port1.Send(waiting));
    ASSERT_TRUE(m_port1.WaitForWaiting(static_cast<int>(waiting.size()), 10s));
    const std::string err = m_dir.File("stderr.txt");
    TCaptureProcess capture(PROGRAM, CaptureArgs(fifo), err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(m_port1.SlavePath()) && capture.Holds(m_port2.SlavePath()); }))
        << ReadWholeFile(err);

    capture.Signal(SIGTERM);
    EXPECT_EQ(capture.Wait(30s), 0) << ReadWholeFile(err);
    EXPECT_EQ(ReadWholeFile(err), "");
    EXPECT_EQ(m_port1.Waiting(), static_cast<int>(waiting.size())) << "the capture never began";
    EXPECT_TRUE(DeviceIsFree(m_port1.SlavePath()));
}

// A capture that cannot begin writes nothing and takes nothing: the stream's
// file keeps what it held, and bytes waiting on the ports are there for the
// next capture. Each refusal names its fault in one line.
TEST_F(ExtcapRun, ARefusedCaptureTouchesNeitherTheStreamNorThePorts)
{
    const std::string stream = m_dir.File("stream.pcapng");
    const std::string before = "a file that already holds something";
    {
        std::ofstream(stream, std::ios::binary) << before;
    }
    const std::string waiting1 = "waiting on port 1";
    const std::string waiting2 = "waiting on port 2!";
    ASSERT_TRUE(m_port1.Send(waiting1));
    ASSERT_TRUE(m_port2.Send(waiting2));
    ASSERT_TRUE(m_port1.WaitForWaiting(static_cast<int>(waiting1.size()), 10s));
    ASSERT_TRUE(m_port2.WaitForWaiting(static_cast<int>(waiting2.size()), 10s));
    const std::string missing = m_dir.File("no-such-device");
    const std::string noFolder = m_dir.File("no/fifo");
    const std::string port1 = m_port1.SlavePath();
    const std::string port2 = m_port2.SlavePath();
    const struct
    {
        const char* name;
        std::string device1, device2, baud, fifo;
        std::string error;  // after "tamrisk-extcap: "; empty: a refused option, with its own line
    } cases[] = {
        {"device 1 missing", missing, port2, "115200", stream,
         "cannot open COM1 (" + missing + "): No such file or directory"},
        {"device 2 missing", port1, missing, "115200", stream,
         "cannot open COM2 (" + missing + "): No such file or directory"},
        {"one device twice", port1, port1, "115200", stream, ""},
        {"a rate no port takes", port1, port2, "4000001", stream, ""},
        {"a stream that cannot be made", port1, port2, "115200", noFolder, "cannot open the FIFO " + noFolder},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string err = m_dir.File("stderr.txt");
        TCaptureProcess capture(PROGRAM,
                                {"--capture", "--extcap-interface", "tamrisk", "--fifo", c.fifo, "--device1", c.device1,
                                 "--device2", c.device2, "--baud", c.baud},
                                err);
        ASSERT_TRUE(capture.Started());
        EXPECT_NE(capture.Wait(30s), 0);
        const std::string said = ReadWholeFile(err);
        if (c.error.empty())
        {
            EXPECT_EQ(said.rfind("tamrisk-extcap: ", 0), 0u) << said;
        }
        else
        {
            EXPECT_EQ(said.rfind("tamrisk-extcap: " + c.error, 0), 0u) << said;
        }
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(ReadWholeFile(stream), before);
        EXPECT_FALSE(std::filesystem::exists(noFolder));
        EXPECT_EQ(m_port1.Waiting(), static_cast<int>(waiting1.size()));
        EXPECT_EQ(m_port2.Waiting(), static_cast<int>(waiting2.size()));
        EXPECT_TRUE(DeviceIsFree(port1));
        EXPECT_TRUE(DeviceIsFree(port2));
    }
}

// The stream holds, after its section header, the very blocks that
// tamrisk-log pcapng writes for a log of the same records: the interfaces in
// the order the ports first spoke, the RTAC serial header, the stamps.
TEST_F(ExtcapRun, TheStreamIsWhatTamriskLogWritesForTheSameRecords)
{
    const std::string file = m_dir.File("stream.pcapng");
    const std::string err = m_dir.File("stderr.txt");
    TCaptureProcess capture(PROGRAM, CaptureArgs(file), err);
    ASSERT_TRUE(capture.Started());
    // The stream begins once every port is open and what waited in its driver
    // was counted: a burst sent before that would stand behind an event line
    // as waiting from before the capture.
    ASSERT_TRUE(WaitUntil([&] {
        return capture.Holds(m_port1.SlavePath()) && capture.Holds(m_port2.SlavePath()) && !ReadWholeFile(file).empty();
    })) << ReadWholeFile(err);
    // Port 2 speaks first; each burst waits for the one before to be written,
    // so that each is a record of its own.
    const std::vector<std::pair<TPtyPair*, std::string>> bursts = {
        {&m_port2, "\x01\x03\x00\x00"},
        {&m_port1, "OK\r\n"},
        {&m_port2, std::string(1, '\0') + "\xFF"},
        {&m_port2, "again"},
        {&m_port1, "\x7F{}"},
    };
    // The wall-clock time in milliseconds before each burst was sent and after
    // its packet was seen: its stamp lies between.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::pair<int64_t, int64_t>> windows;
    for (const auto& [port, bytes] : bursts)
    {
        const int64_t sent = now();
        ASSERT_TRUE(port->Send(bytes));
        ASSERT_TRUE(WaitUntil([&] {
            return ReadPcapngStream(ReadWholeFile(file)).packets.size() == windows.size() + 1;
        })) << ReadWholeFile(err);
        windows.emplace_back(sent, now());
    }
    capture.Signal(SIGTERM);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(err);

    const std::string stream = ReadWholeFile(file);
    const TPcapngStream read = ReadPcapngStream(stream);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.packets.size(), bursts.size());
    // The log of the same records, its times in UTC, the zone tamrisk-log is
    // given, and the ports' line, which both name in each interface.
    std::string log;
    char date[16] = {};
    for (size_t i = 0; i < read.packets.size(); ++i)
    {
        const TPcapngPacket& packet = read.packets[i];
        const std::string fed = bursts[i].second;
        EXPECT_EQ(std::string(packet.bytes.begin(), packet.bytes.end()), fed) << i;
        EXPECT_EQ(packet.port, bursts[i].first == &m_port1 ? "COM1" : "COM2") << i;
        EXPECT_GE(packet.epochMs, windows[i].first) << i;
        EXPECT_LE(packet.epochMs, windows[i].second) << i;
        const time_t seconds = static_cast<time_t>(packet.epochMs / 1000);
        std::tm tm{};
        gmtime_r(&seconds, &tm);
        if (i == 0)
            std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(packet.epochMs % 1000));
        log += "\n" + packet.port + " " + stamp + ": ";
        char hex[4];
        for (const uint8_t b : packet.bytes)
        {
            std::snprintf(hex, sizeof hex, "%02X ", b);
            log += hex;
        }
    }
    std::ofstream(m_dir.File("same.log"), std::ios::binary) << log;
    const TProgramRun convert = RunProgram({LOG_TOOL, "pcapng", m_dir.File("same.log"), "-o", m_dir.File("same.pcapng"),
                                            "--date", date, "--baud", "115200", "--line", "8N1"},
                                           {"TZ=UTC"}, 60s);
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    const std::string converted = ReadWholeFile(m_dir.File("same.pcapng"));
    const TPcapngStream convertedRead = ReadPcapngStream(converted);
    ASSERT_TRUE(convertedRead.ok) << convertedRead.error;
    EXPECT_EQ(stream.substr(read.sectionHeaderSize), converted.substr(convertedRead.sectionHeaderSize));
}

}  // namespace
