// SPDX-License-Identifier: GPL-3.0-or-later
// TSerialPort with the Linux layer on real pseudo-terminals: the slave side is
// the port the handle opens, the master side plays the remote device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PtyTermios2.h"
#include "serial/PortTables.h"
#include "serial/TSerialPort.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t CHUNK = 4000;  // what the reader thread asks for

TSerialParams ParamsWithRate(int32_t baudIndex, bool rtsCts = false, bool dtrDsr = false)
{
    TSerialParams p;
    p.baudRate = baudIndex >= 0 && IsValidBaudIndex(static_cast<unsigned>(baudIndex)) ? BaudRates[baudIndex].rate : 0;
    p.rtsCtsFlow = rtsCts;
    p.dtrDsrFlow = dtrDsr;
    return p;
}

std::unique_ptr<TSerialPort> OpenPort(const std::string& path, int32_t baudIndex = 4)
{
    auto port = std::make_unique<TSerialPort>(path.c_str());
    const TSerialParams params = ParamsWithRate(baudIndex);
    port->SetParams(&params);
    port->Open();
    return port;
}

// Reads chunk after chunk until `count` bytes have arrived or the time is up.
std::vector<unsigned char> ReadAtLeast(TSerialPort& port, size_t count, milliseconds timeout)
{
    std::vector<unsigned char> got;
    std::vector<unsigned char> buffer(CHUNK);
    const auto deadline = TClock::now() + timeout;
    while (got.size() < count && TClock::now() < deadline)
    {
        const int32_t n = port.Read(buffer.data(), CHUNK);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    return got;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs `body` in a child process and returns its exit status (-1 if it died).
int RunInChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The slave starts with the kernel's cooked defaults, so that the tests see
// what the handle changes.
class SerialPortPty : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.IsOpen()) << pty.Error(); }

    TPtyPair pty{TPtyPair::TSlaveMode::Cooked};
};

TEST_F(SerialPortPty, OpensReadsAndCloses)
{
    auto port = OpenPort(pty.SlavePath());
    ASSERT_TRUE(port->IsOpen());
    ASSERT_TRUE(pty.Send("hello", 5));
    const std::vector<unsigned char> got = ReadAtLeast(*port, 5, milliseconds(5000));
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");

    port->Close();
    EXPECT_FALSE(port->IsOpen());
    ASSERT_TRUE(pty.Send("more", 4));
    char buffer[8];
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
}

TEST_F(SerialPortPty, LongPathReachesTheDeviceWhole)
{
    // Far beyond any fixed-size name buffer, still one valid path to the pty.
    std::string path = "/dev/";
    for (int i = 0; i < 1500; ++i)
        path += "./";
    path += pty.SlavePath().substr(std::strlen("/dev/"));
    ASSERT_GT(path.size(), 3000u);

    auto port = OpenPort(path);
    ASSERT_TRUE(port->IsOpen());
    EXPECT_EQ(std::string(port->DeviceName()), path);
    ASSERT_TRUE(pty.Send("x", 1));
    EXPECT_EQ(ReadAtLeast(*port, 1, milliseconds(5000)).size(), 1u);
}

TEST(SerialPortRefused, WhatIsNotAnExistingTerminal)
{
    const TTempDir scratch("tamrisk-serial");
    ASSERT_TRUE(scratch.IsValid()) << scratch.Error();
    const std::string dir = scratch.Path();
    const std::string missing = scratch.File("ttyMissing");
    const std::string regular = scratch.File("plain-file");
    {
        const int fd = open(regular.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "data", 4), 4);
        close(fd);
    }

    for (const std::string& path : {missing, regular, dir, std::string("/dev/null"), std::string("")})
    {
        SCOPED_TRACE(path);
        auto port = OpenPort(path);
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(port->Handle(), INVALID_SERIAL_HANDLE);
        char buffer[8];
        EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    }
    // Nothing was created, nothing was changed.
    struct stat st;
    EXPECT_NE(stat(missing.c_str(), &st), 0);
    ASSERT_EQ(stat(regular.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(SerialPortPty, SecondHandleFailsWhileTheFirstHoldsTheDevice)
{
    auto first = OpenPort(pty.SlavePath());
    ASSERT_TRUE(first->IsOpen());
    auto second = OpenPort(pty.SlavePath());
    EXPECT_FALSE(second->IsOpen());

    // Released by Close...
    first->Close();
    EXPECT_TRUE(second->Open());
    // ...and by destruction, at once.
    EXPECT_FALSE(first->Open());
    second.reset();
    EXPECT_TRUE(first->Open());
}

TEST_F(SerialPortPty, OtherProcessesAreKeptOutUntilClose)
{
    const std::string path = pty.SlavePath();
    auto tryOurOpen = [&path] { return OpenPort(path)->IsOpen() ? 0 : 1; };

    auto port = OpenPort(path);
    ASSERT_TRUE(port->IsOpen());
    EXPECT_EQ(RunInChild(tryOurOpen), 1) << "another process opened a held device";
    port->Close();
    EXPECT_EQ(RunInChild(tryOurOpen), 0);
}

TEST_F(SerialPortPty, ProgramThatDoesNotLockIsKeptOutUntilClose)
{
    // A terminal program without flock still meets TIOCEXCL, which only
    // binds users without privileges: run it as nobody.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(fchmod(pty.Slave(), 0666), 0);
    const std::string path = pty.SlavePath();
    auto plainOpenAsNobody = [&path] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 3;
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            return 0;
        return errno == EBUSY ? 1 : 2;
    };

    auto port = OpenPort(path);
    ASSERT_TRUE(port->IsOpen());
    EXPECT_EQ(RunInChild(plainOpenAsNobody), 1);
    port.reset();
    EXPECT_EQ(RunInChild(plainOpenAsNobody), 0);
}

// Every rate of the table reaches the device, including those without a B constant.
class SerialPortRates : public SerialPortPty, public ::testing::WithParamInterface<int32_t>
{};

TEST_P(SerialPortRates, IsProgrammed)
{
    const int32_t index = GetParam();
    auto port = OpenPort(pty.SlavePath(), index);
    ASSERT_TRUE(port->IsOpen());
    uint32_t inputRate = 0, outputRate = 0;
    ASSERT_TRUE(ReadProgrammedRates(pty.Slave(), &inputRate, &outputRate));
    EXPECT_EQ(outputRate, BaudRates[index].rate);
    EXPECT_EQ(inputRate, BaudRates[index].rate);
}

INSTANTIATE_TEST_SUITE_P(AllRows, SerialPortRates, ::testing::Range(0, int32_t(BAUD_RATE_COUNT)));

TEST_F(SerialPortPty, InvalidRateIndexLeavesTheDeviceAlone)
{
    auto bad = OpenPort(pty.SlavePath(), 16);
    EXPECT_FALSE(bad->IsOpen());
    auto good = OpenPort(pty.SlavePath(), 4);
    EXPECT_TRUE(good->IsOpen());
}

TEST_F(SerialPortPty, NewParamsReachTheDeviceAtTheNextOpen)
{
    auto port = OpenPort(pty.SlavePath(), 4);
    ASSERT_TRUE(port->IsOpen());
    const TSerialParams faster = ParamsWithRate(12);
    port->SetParams(&faster);
    uint32_t in = 0, out = 0;
    ASSERT_TRUE(ReadProgrammedRates(pty.Slave(), &in, &out));
    EXPECT_EQ(out, 9600u);

    ASSERT_TRUE(port->Open());
    ASSERT_TRUE(ReadProgrammedRates(pty.Slave(), &in, &out));
    EXPECT_EQ(out, 250000u);
}

struct HandshakeCase
{
    bool rtsCts;
    bool dtrDsr;
};

class SerialPortHandshakes : public SerialPortPty, public ::testing::WithParamInterface<HandshakeCase>
{};

// A pty has no modem lines: it answers ENOTTY, and the port opens all the same.
TEST_P(SerialPortHandshakes, MapToHardwareFlowControl)
{
    const HandshakeCase& c = GetParam();
    TSerialPort port(pty.SlavePath().c_str());
    const TSerialParams params = ParamsWithRate(9, c.rtsCts, c.dtrDsr);
    port.SetParams(&params);
    ASSERT_TRUE(port.Open());
    termios t;
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
}

INSTANTIATE_TEST_SUITE_P(Switches, SerialPortHandshakes,
                         ::testing::Values(HandshakeCase{false, false}, HandshakeCase{true, false},
                                           HandshakeCase{false, true}, HandshakeCase{true, true}));

TEST_F(SerialPortPty, CookedTerminalBecomesRaw)
{
    termios before;
    ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON) << "the fixture should start from a cooked terminal";

    auto port = OpenPort(pty.SlavePath());
    ASSERT_TRUE(port->IsOpen());
    termios t;
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK),
              0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL), CS8 | CREAD | CLOCAL);
}

TEST_F(SerialPortPty, EveryByteValueArrivesUnchanged)
{
    auto port = OpenPort(pty.SlavePath());
    ASSERT_TRUE(port->IsOpen());
    // CR, LF, XON, XOFF, ^C, ^D, ^Z, DEL and 0xFF among them, then once more
    // backwards so that each special byte also follows every other kind.
    std::vector<unsigned char> sent;
    for (int i = 0; i < 256; ++i)
        sent.push_back(static_cast<unsigned char>(i));
    for (int i = 255; i >= 0; --i)
        sent.push_back(static_cast<unsigned char>(i));
    ASSERT_TRUE(pty.Send(sent));

    const std::vector<unsigned char> got = ReadAtLeast(*port, sent.size(), milliseconds(5000));
    EXPECT_EQ(got, sent);
}

TEST_F(SerialPortPty, LargeRandomBlockArrivesUnchanged)
{
    auto port = OpenPort(pty.SlavePath(), 15);
    ASSERT_TRUE(port->IsOpen());
    std::vector<unsigned char> sent(64 * 1024);
    std::mt19937 random(20240607);
    for (unsigned char& b : sent)
        b = static_cast<unsigned char>(random());

    // The pty holds only a few KiB: the remote side writes while we read.
    bool sentAll = false;
    std::thread writer([&] { sentAll = pty.Send(sent); });
    const std::vector<unsigned char> got = ReadAtLeast(*port, sent.size(), milliseconds(20000));
    writer.join();
    EXPECT_TRUE(sentAll);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the block arrived altered";
}

// Timing: bounds are generous, the machine is shared. Only "not before 100 ms"
// is tight, because the read waits for a deadline of its own.
class SerialPortTiming : public SerialPortPty
{
protected:
    void SetUp() override
    {
        SerialPortPty::SetUp();
        port = OpenPort(pty.SlavePath(), 9);
        ASSERT_TRUE(port->IsOpen());
    }

    // Runs one Read of a full chunk; returns its result and how long it took.
    int32_t TimedRead(milliseconds* took)
    {
        const auto start = TClock::now();
        const int32_t n = port->Read(buffer.data(), CHUNK);
        *took = std::chrono::duration_cast<milliseconds>(TClock::now() - start);
        return n;
    }

    std::unique_ptr<TSerialPort> port;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(CHUNK);
};

TEST_F(SerialPortTiming, SilenceReturnsNothingAfterTheTimeout)
{
    milliseconds took{};
    EXPECT_EQ(TimedRead(&took), 0);
    EXPECT_GE(took.count(), 95);
    EXPECT_LT(took.count(), 2000);
}

// Counts the first-bytes notices of the reads it is handed to.
struct CountingListener : TReadListener
{
    void OnFirstBytes() override { ++notices; }
    int notices = 0;
};

TEST_F(SerialPortTiming, FewBytesEndTheReadOnceTheLineIsQuiet)
{
    // At 115200 baud the line counts as quiet after 1 ms. A read that waited
    // for its 100 ms deadline would take that long every time; the best of
    // three tries is far below it even on a busy machine.
    milliseconds fastest{100000};
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ASSERT_TRUE(pty.Send("0123456789", 10));
        ASSERT_TRUE(pty.WaitForWaiting(10, milliseconds(5000)));
        CountingListener listener;
        const auto start = TClock::now();
        ASSERT_EQ(port->Read(buffer.data(), CHUNK, &listener), 10);
        fastest = std::min(fastest, std::chrono::duration_cast<milliseconds>(TClock::now() - start));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789");
        EXPECT_EQ(listener.notices, 1);
    }
    EXPECT_LT(fastest.count(), 50);
}

TEST_F(SerialPortTiming, SilenceTellsTheListenerNothing)
{
    CountingListener listener;
    EXPECT_EQ(port->Read(buffer.data(), CHUNK, &listener), 0);
    EXPECT_EQ(listener.notices, 0);
}

TEST_F(SerialPortTiming, APseudoTerminalKeepsNoLineErrorCounters)
{
    TLineErrorCounts counts;
    EXPECT_FALSE(port->LineErrors(&counts));
}

TEST_F(SerialPortTiming, BytesWithinTheGapStayInOneRead)
{
    // At 600 baud the gap is 59 ms: a pause of 5 ms between two pieces does
    // not end the read. Three tries, so that one far end held up by the
    // machine for longer than the gap does not decide.
    port.reset();  // the device is opened exclusively
    port = OpenPort(pty.SlavePath(), 0);
    ASSERT_TRUE(port->IsOpen());
    int whole = 0;
    for (int attempt = 0; attempt < 3 && whole == 0; ++attempt)
    {
        std::thread farEnd([this] {
            EXPECT_TRUE(pty.Send("abc", 3));
            std::this_thread::sleep_for(milliseconds(5));
            EXPECT_TRUE(pty.Send("def", 3));
        });
        std::string got;
        std::vector<int32_t> sizes;
        for (int reads = 0; reads < 50 && got.size() < 6; ++reads)
        {
            const int32_t n = port->Read(buffer.data(), CHUNK);
            if (n > 0)
            {
                sizes.push_back(n);
                got.append(buffer.begin(), buffer.begin() + n);
            }
        }
        farEnd.join();
        EXPECT_EQ(got, "abcdef");
        if (sizes == std::vector<int32_t>{6})
            ++whole;
    }
    EXPECT_EQ(whole, 1) << "every try split the pieces into two reads";
}

TEST_F(SerialPortTiming, FullChunkReturnsAtOnce)
{
    // A read that waited for its deadline would take 100 ms every time; the
    // best of three tries is far below that even on a busy machine.
    std::vector<unsigned char> block(CHUNK);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i * 7);
    milliseconds fastest{100000};
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        ASSERT_TRUE(pty.Send(block));
        ASSERT_TRUE(pty.WaitForWaiting(CHUNK, milliseconds(5000)));
        milliseconds took{};
        ASSERT_EQ(TimedRead(&took), CHUNK);
        EXPECT_EQ(buffer, block);
        fastest = std::min(fastest, took);
    }
    EXPECT_LT(fastest.count(), 50);
}

TEST_F(SerialPortTiming, HungUpDeviceFailsWithoutSpinning)
{
    pty.CloseMaster();
    int calls = 0;
    const double cpuBefore = ThreadCpuSeconds();
    const auto start = TClock::now();
    while (TClock::now() - start < std::chrono::seconds(1))
    {
        ++calls;
        ASSERT_EQ(port->Read(buffer.data(), CHUNK), READ_FAILED);
        ASSERT_LE(calls, 12) << "reads on a hung-up device return at once";
    }
    // Waiting, not polling in a loop inside each read: a spinning reader would
    // use most of the second.
    EXPECT_LT(ThreadCpuSeconds() - cpuBefore, 0.25);
    EXPECT_TRUE(port->IsOpen());
    // Closing a hung-up device works like any other close.
    port->Close();
    EXPECT_FALSE(port->IsOpen());
}

}  // namespace
