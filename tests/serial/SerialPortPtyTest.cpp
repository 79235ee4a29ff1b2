// SPDX-License-Identifier: GPL-3.0-or-later
// TSerialPort with the Linux layer on real pseudo-terminals: the slave side is
// the port the handle opens, the master side plays the remote device. A pty
// forces 8 data bits and no parity bit whatever it is asked, so the data bits
// and the parity are checked through the recording layer (SerialPortTest);
// here the rates, the stop bits, the parity check and its marks, and the
// reasons of a failed open.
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
#include "serial/TSerialPort.h"
#include "support/OrdinaryUser.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t CHUNK = 4000;  // what the reader thread asks for

TSerialParams MakeParams(uint32_t rate, const char* frame = "8N1", bool rtsCts = false, bool dtrDsr = false)
{
    TSerialParams p;
    p.baudRate = rate;
    p.frame = ParseFrame(frame).value_or(TLineFrame{0, 0, 0});
    p.rtsCtsFlow = rtsCts;
    p.dtrDsrFlow = dtrDsr;
    return p;
}

std::unique_ptr<TSerialPort> OpenPort(const std::string& path, uint32_t rate = 9600, const char* frame = "8N1")
{
    auto port = std::make_unique<TSerialPort>(path.c_str());
    const TSerialParams params = MakeParams(rate, frame);
    port->SetParams(&params);
    port->Open();
    return port;
}

// One Read's record and the bytes of it the driver marked bad.
struct TRecordRead
{
    std::string bytes;
    uint32_t marked = 0;
};

// Reads records until `count` bytes have arrived or the time is up.
std::vector<TRecordRead> ReadRecords(TSerialPort& port, size_t count, milliseconds timeout)
{
    std::vector<TRecordRead> records;
    std::vector<char> buffer(CHUNK);
    size_t total = 0;
    const auto deadline = TClock::now() + timeout;
    while (total < count && TClock::now() < deadline)
    {
        const int32_t n = port.Read(buffer.data(), CHUNK);
        if (n <= 0)
            continue;
        records.push_back({std::string(buffer.data(), static_cast<size_t>(n)), port.MarkedInLastRead()});
        total += static_cast<size_t>(n);
    }
    return records;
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

    const struct
    {
        std::string path;
        int error;
    } cases[] = {
        {missing, ENOENT}, {regular, ENOTTY}, {dir, EISDIR}, {"/dev/null", ENOTTY}, {"", ENOENT},
    };
    for (const auto& c : cases)
    {
        const std::string& path = c.path;
        SCOPED_TRACE(path);
        auto port = OpenPort(path);
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(port->OpenFailure(), TOpenFailure::Device);
        EXPECT_EQ(port->SystemError(), c.error) << port->SystemErrorText();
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

// A device the user may not open: the system's own words, for the front
// ends to show. Root opens anything, so the open runs as an ordinary user.
TEST_F(SerialPortPty, DeviceWithoutPermissionSaysPermissionDenied)
{
    ASSERT_EQ(fchmod(pty.Slave(), 0), 0);
    const std::string path = pty.SlavePath();
    const int status = RunInChild([&path] {
        if (!ordinary_user::Become())
            return 3;
        auto port = OpenPort(path);
        if (port->IsOpen())
            return 1;
        return port->OpenFailure() == TOpenFailure::Device && port->SystemError() == EACCES &&
                       port->SystemErrorText() == "Permission denied"
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0) << "1: opened; 2: another reason; 3: could not become an ordinary user";
}

TEST_F(SerialPortPty, SecondHandleFailsWhileTheFirstHoldsTheDevice)
{
    auto first = OpenPort(pty.SlavePath());
    ASSERT_TRUE(first->IsOpen());
    auto second = OpenPort(pty.SlavePath());
    EXPECT_FALSE(second->IsOpen());
    EXPECT_EQ(second->OpenFailure(), TOpenFailure::Device);
    EXPECT_EQ(second->SystemError(), EBUSY);
    EXPECT_EQ(second->SystemErrorText(), "Device or resource busy");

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

// A rate as typed reaches the device, with its B constant where it has one
// and through BOTHER otherwise, and the handle keeps what the kernel set.
class SerialPortRates : public SerialPortPty, public ::testing::WithParamInterface<uint32_t>
{};

TEST_P(SerialPortRates, IsProgrammedAsTyped)
{
    const uint32_t rate = GetParam();
    auto port = OpenPort(pty.SlavePath(), rate);
    ASSERT_TRUE(port->IsOpen()) << SystemErrorText(port->SystemError());
    TProgrammedLine line;
    ASSERT_TRUE(ReadProgrammedLine(pty.Master(), &line));
    EXPECT_EQ(line.outputRate, rate);
    EXPECT_EQ(line.inputRate, rate);
    EXPECT_EQ(port->ActualBaudRate(), rate);
    EXPECT_FALSE(RateDiffers(rate, port->ActualBaudRate()));
    // The rates without a constant of their own.
    const bool hasConstant =
        rate != 10400 && rate != 31250 && rate != 56000 && rate != 74880 && rate != 250000 && rate != 1843200;
    EXPECT_EQ(line.otherRate, !hasConstant);
}

INSTANTIATE_TEST_SUITE_P(Typed, SerialPortRates,
                         ::testing::Values(50u, 300u, 9600u, 10400u, 31250u, 56000u, 74880u, 115200u, 250000u, 500000u,
                                           1000000u, 1843200u, 2000000u, 3000000u, 4000000u));

TEST_F(SerialPortPty, RefusedRateOrFrameLeavesTheDeviceAlone)
{
    for (const TSerialParams& params : {MakeParams(0), MakeParams(49), MakeParams(4000001), MakeParams(9600, "9N1")})
    {
        TSerialPort bad(pty.SlavePath().c_str());
        bad.SetParams(&params);
        EXPECT_FALSE(bad.Open());
        EXPECT_EQ(bad.OpenFailure(), TOpenFailure::Params);
        EXPECT_EQ(bad.SystemError(), 0);
    }
    // Never opened: the terminal is as cooked as before, and free.
    termios t;
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    auto good = OpenPort(pty.SlavePath(), 9600);
    EXPECT_TRUE(good->IsOpen());
}

TEST_F(SerialPortPty, NewParamsReachTheDeviceAtTheNextOpen)
{
    auto port = OpenPort(pty.SlavePath(), 9600);
    ASSERT_TRUE(port->IsOpen());
    const TSerialParams faster = MakeParams(250000, "8N2");
    port->SetParams(&faster);
    TProgrammedLine line;
    ASSERT_TRUE(ReadProgrammedLine(pty.Master(), &line));
    EXPECT_EQ(line.outputRate, 9600u);
    EXPECT_FALSE(line.twoStopBits);

    ASSERT_TRUE(port->Open());
    ASSERT_TRUE(ReadProgrammedLine(pty.Master(), &line));
    EXPECT_EQ(line.outputRate, 250000u);
    EXPECT_TRUE(line.twoStopBits);
}

// The stop bits and the parity check as the kernel holds them. A pty keeps
// CSTOPB and the input flags but forces CS8 and clears PARENB: the handle
// reads that back, and still ends records by the gap of the frame asked for,
// which is the line's.
struct FrameOnPtyCase
{
    const char* frame;
    uint32_t rate;
    bool twoStopBits;
    bool parityCheck;
    const char* actualFrame;
    uint32_t gapMs;
};

void PrintTo(const FrameOnPtyCase& c, std::ostream* os)
{
    *os << c.frame << " at " << c.rate;
}

class SerialPortFrames : public SerialPortPty, public ::testing::WithParamInterface<FrameOnPtyCase>
{};

TEST_P(SerialPortFrames, StopBitsAndParityCheckReachTheDevice)
{
    const FrameOnPtyCase& c = GetParam();
    auto port = OpenPort(pty.SlavePath(), c.rate, c.frame);
    ASSERT_TRUE(port->IsOpen()) << SystemErrorText(port->SystemError());
    TProgrammedLine line;
    ASSERT_TRUE(ReadProgrammedLine(pty.Master(), &line));
    EXPECT_EQ(line.outputRate, c.rate);
    EXPECT_EQ(line.twoStopBits, c.twoStopBits);
    EXPECT_EQ(line.parityCheck, c.parityCheck);
    // Marked where checked, so that a bad byte is kept; never dropped.
    EXPECT_EQ(line.parityMarks, c.parityCheck);
    EXPECT_FALSE(line.ignoreBad);
    EXPECT_EQ(line.dataBits, 8u) << "a pty forces 8 data bits";
    EXPECT_FALSE(line.parityBit) << "a pty has no parity bit";
    EXPECT_EQ(FrameText(port->ActualFrame()), c.actualFrame);
    EXPECT_EQ(port->RecordGap(), std::chrono::microseconds(milliseconds(c.gapMs)));
}

INSTANTIATE_TEST_SUITE_P(Frames, SerialPortFrames,
                         ::testing::Values(FrameOnPtyCase{"8N1", 9600, false, false, "8N1", 4},
                                           FrameOnPtyCase{"8E1", 9600, false, true, "8N1", 5},
                                           FrameOnPtyCase{"7E1", 9600, false, true, "8N1", 4},
                                           FrameOnPtyCase{"8N2", 9600, true, false, "8N2", 5},
                                           FrameOnPtyCase{"7O2", 1200, true, true, "8N2", 33},
                                           FrameOnPtyCase{"8S2", 115200, true, true, "8N2", 1},
                                           FrameOnPtyCase{"5M1", 50, false, true, "8N1", 560}));

// termios has no 1.5 stop bits: the request is refused before the device is
// opened, so that its lines never move, and nobody holds it.
TEST_F(SerialPortPty, OneAndAHalfStopBitsAreRefusedBeforeTheDeviceIsOpened)
{
    for (const char* frame : {"8N1.5", "5N1.5"})
    {
        SCOPED_TRACE(frame);
        auto port = OpenPort(pty.SlavePath(), 9600, frame);
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(port->OpenFailure(), TOpenFailure::Params);
        EXPECT_EQ(port->SystemError(), 0) << "the layer's refusal, no system error";
        EXPECT_EQ(port->Handle(), INVALID_SERIAL_HANDLE);
        EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
    }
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
    const TSerialParams params = MakeParams(115200, "8N1", c.rtsCts, c.dtrDsr);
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
    EXPECT_EQ(t.c_iflag &
                  (IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK),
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

// With parity checked the kernel marks, and so doubles every FF of the line;
// the layer undoes that: every byte value arrives as it was sent, and none
// counts as bad.
TEST_F(SerialPortPty, EveryByteValueArrivesUnchangedWithParityChecked)
{
    auto port = OpenPort(pty.SlavePath(), 9600, "8E1");
    ASSERT_TRUE(port->IsOpen());
    TProgrammedLine line;
    ASSERT_TRUE(ReadProgrammedLine(pty.Master(), &line));
    ASSERT_TRUE(line.parityMarks);
    std::string sent;
    for (int i = 0; i < 256; ++i)
        sent += static_cast<char>(i);
    sent += std::string(300, '\xff');  // FFs in a row, whatever the reads cut
    for (int i = 255; i >= 0; --i)
        sent += static_cast<char>(i);
    ASSERT_TRUE(pty.Send(sent));

    std::string got;
    uint32_t marked = 0;
    for (const TRecordRead& record : ReadRecords(*port, sent.size(), milliseconds(5000)))
    {
        got += record.bytes;
        marked += record.marked;
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(marked, 0u);
}

// The bytes that waited in the kernel from before the open came without
// marks: they pass as they came, an FF as one FF, and the marks of the bytes
// after them are undone.
TEST(SerialPortWaitingBytes, BytesFromBeforeTheOpenPassAsTheyCame)
{
    TPtyPair pty;  // raw from the start: nothing alters the waiting bytes
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    const std::string before("\xff\xff\x00"
                             "A\xff",
                             5);
    ASSERT_TRUE(pty.Send(before));
    ASSERT_TRUE(pty.WaitForWaiting(5, milliseconds(5000)));

    auto port = OpenPort(pty.SlavePath(), 9600, "8E1");
    ASSERT_TRUE(port->IsOpen());
    char waiting[16] = {};
    ASSERT_EQ(port->TakeWaiting(waiting, 3), 3);  // cut inside the bytes, as a small read would
    std::string got(waiting, 3);
    EXPECT_EQ(port->MarkedInLastRead(), 0u);

    ASSERT_TRUE(pty.Send(std::string("\xff"
                                     "B",
                                     2)));
    for (const TRecordRead& record : ReadRecords(*port, 4, milliseconds(5000)))
    {
        got += record.bytes;
        EXPECT_EQ(record.marked, 0u);
    }
    EXPECT_EQ(got, before + std::string("\xff"
                                        "B",
                                        2));
}

// A pty cannot make a parity error. The far end writes the marks n_tty makes
// for bad bytes, with the kernel's own marking switched off so that they
// arrive as written: the layer, which set the marking, undoes them with the
// kernel's reads, and counts the bad bytes for the record they came in.
class SerialPortMarks : public SerialPortPty
{
protected:
    void SetUp() override
    {
        SerialPortPty::SetUp();
        port = OpenPort(pty.SlavePath(), 9600, "8E1");
        ASSERT_TRUE(port->IsOpen());
        ASSERT_TRUE(SetParityMarking(pty.Master(), false));
    }

    std::unique_ptr<TSerialPort> port;
};

TEST_F(SerialPortMarks, BadBytesAreKeptAndCounted)
{
    // A bad 'x', a doubled FF, a break and a bad FF.
    const std::string marked("a\xff\x00x\xff\xff"
                             "b\xff\x00\x00\xff\x00\xff"
                             "c",
                             14);
    ASSERT_TRUE(pty.Send(marked));
    std::string got;
    uint32_t bad = 0;
    for (const TRecordRead& record : ReadRecords(*port, 7, milliseconds(5000)))
    {
        got += record.bytes;
        bad += record.marked;
    }
    EXPECT_EQ(got, std::string("ax\xff"
                               "b\x00\xff"
                               "c",
                               7));
    EXPECT_EQ(bad, 3u);
}

// A mark cut between two of the kernel's deliveries, after the record has
// ended: the next record begins with the bad byte, which counts there.
TEST_F(SerialPortMarks, AMarkCutBetweenRecordsCountsInTheRecordOfItsByte)
{
    ASSERT_TRUE(pty.Send(std::string("ab\xff", 3)));
    const std::vector<TRecordRead> first = ReadRecords(*port, 2, milliseconds(5000));
    ASSERT_FALSE(first.empty());
    // The FF alone is no byte yet: the records so far hold "ab", unmarked.
    std::string got;
    for (const TRecordRead& record : first)
    {
        got += record.bytes;
        EXPECT_EQ(record.marked, 0u);
    }
    EXPECT_EQ(got, "ab");

    ASSERT_TRUE(pty.Send(std::string("\x00"
                                     "cd",
                                     3)));
    const std::vector<TRecordRead> second = ReadRecords(*port, 2, milliseconds(5000));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].bytes.substr(0, 1), "c");
    EXPECT_EQ(second[0].marked, 1u);
    got.clear();
    for (const TRecordRead& record : second)
        got += record.bytes;
    EXPECT_EQ(got, "cd");
}

// A mark cut while the read waits for a record's first byte: the wait goes
// on until the mark's end comes, and the bad byte begins the record.
TEST_F(SerialPortMarks, AMarkCutInsideTheWaitForTheFirstByte)
{
    ASSERT_TRUE(pty.Send(std::string("\xff", 1)));
    ASSERT_TRUE(pty.WaitForWaiting(1, milliseconds(5000)));
    std::thread farEnd([this] {
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_TRUE(pty.Send(std::string("\x00"
                                         "Q",
                                         2)));
    });
    const std::vector<TRecordRead> records = ReadRecords(*port, 1, milliseconds(5000));
    farEnd.join();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bytes, "Q");
    EXPECT_EQ(records[0].marked, 1u);
}

TEST_F(SerialPortPty, LargeRandomBlockArrivesUnchanged)
{
    auto port = OpenPort(pty.SlavePath(), 1843200);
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
        port = OpenPort(pty.SlavePath(), 115200);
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
    port = OpenPort(pty.SlavePath(), 600);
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
