// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's pcapng stream, into a file here, and from a capture on
// another machine watched here: tshark runs Wireshark's sshdump, which logs
// in to an OpenSSH server (started by the test on a free port of this
// machine, with keys made for the test) and runs tamrisk-capture there with
// its pcapng stream on standard output. Every byte fed into two
// pseudo-terminals must reach tshark, per port and in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "logtool/RunProgram.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/PcapngReadBack.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string CAPTURE = TAMRISK_CAPTURE_EXECUTABLE;
const std::string SSHD = "/usr/sbin/sshd";

// A TCP port of the loopback interface that nobody listens on now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Whether something accepts connections on the loopback port.
bool Listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

// Every byte of each port's packets as tshark reads the file, in hex, by
// interface name.
std::map<std::string, std::string> BytesPerPort(const std::string& file, const std::vector<std::string>& environment)
{
    const TProgramRun read = RunProgram(
        {"tshark", "-r", file, "-T", "fields", "-e", "frame.interface_name", "-e", "data"}, environment, 60s);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    std::map<std::string, std::string> hex;
    std::istringstream lines(read.out);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << line;
        if (tab != std::string::npos)
            hex[line.substr(0, tab)] += line.substr(tab + 1);
    }
    return hex;
}

std::string UserName()
{
    const TProgramRun run = RunProgram({"id", "-un"}, {}, 10s);
    std::string name = run.out;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// An OpenSSH server of the test's own: its host key, one user key allowed to
// log in as the user running the test, on a free loopback port, in the
// foreground until the test ends.
class TSshServer
{
public:
    explicit TSshServer(const TTempDir& dir)
    {
        m_key = dir.File("user_key");
        const std::string hostKey = dir.File("host_key");
        for (const std::string& key : {hostKey, m_key})
        {
            const TProgramRun made = RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}, {}, 60s);
            if (!made.Succeeded())
            {
                m_error = "ssh-keygen: " + made.err + made.spawnError;
                return;
            }
        }
        std::filesystem::copy_file(m_key + ".pub", dir.File("authorized_keys"));
        // As root, sshd wants its privilege separation folder, which only a
        // running system service would have made.
        if (geteuid() == 0)
            mkdir("/run/sshd", 0755);
        m_port = FreePort();
        const std::vector<std::string> args{"-D", "-e",
                                            "-f", "/dev/null",
                                            "-o", "Port=" + std::to_string(m_port),
                                            "-o", "ListenAddress=127.0.0.1",
                                            "-o", "HostKey=" + hostKey,
                                            "-o", "AuthorizedKeysFile=" + dir.File("authorized_keys"),
                                            "-o", "PidFile=none",
                                            "-o", "StrictModes=no",
                                            "-o", "UsePAM=no",
                                            "-o", "PasswordAuthentication=no"};
        m_log = dir.File("sshd.log");
        m_server = std::make_unique<TCaptureProcess>(SSHD, args, m_log);
        if (!m_server->Started() || !WaitUntil([&] { return Listening(m_port); }, 30s))
            m_error = "sshd did not listen: " + ReadWholeFile(m_log);
    }

    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    const std::string& Key() const { return m_key; }
    std::string Log() const { return ReadWholeFile(m_log); }

    // tshark's arguments for a capture through sshdump from this server,
    // running `command` there, into `file`: the README's recipe.
    std::vector<std::string> TsharkArgs(const std::string& command, const std::string& file) const
    {
        return {"-i", "sshdump",
                "-o", "extcap.sshdump.remotehost:127.0.0.1",
                "-o", "extcap.sshdump.remoteport:" + std::to_string(m_port),
                "-o", "extcap.sshdump.remoteusername:" + UserName(),
                "-o", "extcap.sshdump.sshkey:" + m_key,
                "-o", "extcap.sshdump.remotecapturecommandselect:other",
                "-o", "extcap.sshdump.remotecapturecommand:" + command,
                "-w", file};
    }

private:
    std::string m_key;
    std::string m_log;
    std::string m_error;
    int m_port = -1;
    std::unique_ptr<TCaptureProcess> m_server;
};

// Two pseudo-terminals, an OpenSSH server and a scratch folder whose home
// and configuration folders tshark takes for its own.
class SshCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        ASSERT_TRUE(m_port1.IsOpen() && m_port2.IsOpen());
        m_server.emplace(m_dir);
        ASSERT_EQ(m_server->Error(), "");
        std::filesystem::create_directories(m_dir.File("home"));
    }

    // The command the README gives, run by sshdump on the "other" machine;
    // its own messages go to a file there.
    std::string RemoteCommand() const
    {
        return CAPTURE + " --pcapng -o - --baud 115200 COM1=" + m_port1.SlavePath() + " COM2=" + m_port2.SlavePath() +
               " 2>" + m_dir.File("remote.err");
    }

    std::vector<std::string> Environment() const
    {
        return {"HOME=" + m_dir.File("home"), "XDG_CONFIG_HOME=" + m_dir.File("config")};
    }

    // The remote capture once it holds both ports (0 if it never does).
    pid_t WaitForRemoteCapture()
    {
        pid_t capture = 0;
        WaitUntil(
            [&] {
                capture = HolderOf(m_port1.SlavePath());
                return capture != 0 && HolderOf(m_port2.SlavePath()) == capture;
            },
            60s);
        return capture != 0 && HolderOf(m_port2.SlavePath()) == capture ? capture : 0;
    }

    std::string RemoteErrors() const { return ReadWholeFile(m_dir.File("remote.err")); }

    TTempDir m_dir{"tamrisk-ssh"};
    TPtyPair m_port1;
    TPtyPair m_port2;
    std::optional<TSshServer> m_server;
};

TEST_F(SshCapture, TsharkThroughSshdumpGetsEveryBytePerPortInOrder)
{
    const std::string file = m_dir.File("remote.pcapng");
    std::vector<std::string> args{"tshark"};
    for (const std::string& arg : m_server->TsharkArgs(RemoteCommand(), file))
        args.push_back(arg);
    TProgramRun run;
    std::thread tshark([&] { run = RunProgram(args, Environment(), 120s); });
    const pid_t capture = WaitForRemoteCapture();
    // A request on port 1, its answer on port 2, five times; each waits until
    // the capture has read it.
    const std::vector<uint8_t> first = FeedBytes(3000, 1);
    const std::vector<uint8_t> second = FeedBytes(2000, 2);
    if (capture != 0)
    {
        for (size_t piece = 0; piece < 5; ++piece)
        {
            EXPECT_TRUE(m_port1.Send(first.data() + piece * 600, 600));
            EXPECT_TRUE(WaitUntil([&] { return m_port1.Waiting() == 0; }, 10s));
            EXPECT_TRUE(m_port2.Send(second.data() + piece * 400, 400));
            EXPECT_TRUE(WaitUntil([&] { return m_port2.Waiting() == 0; }, 10s));
        }
        // Stopped as a user stops it there; it writes everything it holds,
        // ends, and with it sshdump and tshark.
        kill(capture, SIGTERM);
    }
    tshark.join();
    ASSERT_NE(capture, 0) << run.err << RemoteErrors() << m_server->Log();
    ASSERT_TRUE(run.started) << run.spawnError;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(RemoteErrors().find("tamrisk-capture: cannot"), std::string::npos);

    const std::map<std::string, std::string> hex = BytesPerPort(file, Environment());
    EXPECT_EQ(hex.size(), 2u);
    EXPECT_EQ(hex.count("COM1") ? hex.at("COM1") : "", Hex(first));
    EXPECT_EQ(hex.count("COM2") ? hex.at("COM2") : "", Hex(second));
    const TPcapngStream stream = ReadPcapngStream(ReadWholeFile(file));
    ASSERT_TRUE(stream.ok) << stream.error;
    for (const uint16_t linkType : stream.linkTypes)
        EXPECT_EQ(linkType, 250);
}

// Wireshark stops a capture by stopping sshdump, which closes the connection:
// SSH hangs the capture on the far side up, which ends it and frees the ports.
TEST_F(SshCapture, StoppingTsharkEndsTheRemoteCapture)
{
    // The child takes this process's environment.
    for (const std::string& variable : Environment())
    {
        const size_t equals = variable.find('=');
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    TCaptureProcess tshark("/usr/bin/tshark", m_server->TsharkArgs(RemoteCommand(), m_dir.File("stopped.pcapng")),
                           m_dir.File("tshark.err"));
    ASSERT_TRUE(tshark.Started());
    ASSERT_NE(WaitForRemoteCapture(), 0) << ReadWholeFile(m_dir.File("tshark.err")) << m_server->Log();
    EXPECT_TRUE(m_port1.Send(std::string("before the stop")));
    EXPECT_TRUE(WaitUntil([&] { return m_port1.Waiting() == 0; }, 10s));

    tshark.Signal(SIGINT);  // Ctrl-C, or Wireshark's stop button
    EXPECT_NE(tshark.Wait(60s), -1) << "tshark did not end";
    EXPECT_TRUE(
        WaitUntil([&] { return HolderOf(m_port1.SlavePath()) == 0 && HolderOf(m_port2.SlavePath()) == 0; }, 20s))
        << "the remote capture still holds the ports";
    // SSH hangs the command up; it stops as on Ctrl-C, and says nothing of a
    // fault.
    EXPECT_EQ(RemoteErrors().find("cannot"), std::string::npos) << RemoteErrors();
}

// The same stream into a file here: tshark reads every byte back.
TEST(PcapngCapture, AFileHoldsEveryBytePerPortInOrder)
{
    TTempDir dir("tamrisk-pcapng");
    ASSERT_TRUE(dir.IsValid()) << dir.Error();
    TPtyPair port1;
    TPtyPair port2;
    ASSERT_TRUE(port1.IsOpen() && port2.IsOpen());
    const std::string file = dir.File("capture.pcapng");
    TCaptureProcess capture(CAPTURE, {"--pcapng", "--baud", "921600", "-o", file, port1.SlavePath(), port2.SlavePath()},
                            dir.File("stderr.txt"));
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(port1.SlavePath()) && capture.Holds(port2.SlavePath()); }, 30s))
        << ReadWholeFile(dir.File("stderr.txt"));
    const std::vector<uint8_t> first = FeedBytes(5000, 3);
    const std::vector<uint8_t> second = FeedBytes(7000, 4);
    std::thread feeder([&] { EXPECT_TRUE(port1.Send(first)); });
    EXPECT_TRUE(port2.Send(second));
    feeder.join();
    EXPECT_TRUE(WaitUntil([&] { return port1.Waiting() == 0 && port2.Waiting() == 0; }, 20s));
    capture.Signal(SIGTERM);
    EXPECT_EQ(capture.Wait(30s), 0) << ReadWholeFile(dir.File("stderr.txt"));

    std::filesystem::create_directories(dir.File("home"));
    const std::map<std::string, std::string> hex =
        BytesPerPort(file, {"HOME=" + dir.File("home"), "XDG_CONFIG_HOME=" + dir.File("config")});
    EXPECT_EQ(hex.size(), 2u);
    EXPECT_EQ(hex.count("COM1") ? hex.at("COM1") : "", Hex(first));
    EXPECT_EQ(hex.count("COM2") ? hex.at("COM2") : "", Hex(second));
    const TPcapngStream stream = ReadPcapngStream(ReadWholeFile(file));
    ASSERT_TRUE(stream.ok) << stream.error;
    EXPECT_NE(ReadWholeFile(file).find("tamrisk-capture "), std::string::npos) << "the section names its writer";
}

}  // namespace
