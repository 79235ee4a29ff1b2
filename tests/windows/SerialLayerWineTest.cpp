// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows serial layer on real ports: COM1, COM2 and COM10 are pseudo-terminals
// of the Linux side, mapped by Wine (wine_run.py with TAMRISK_WINE_COM_PORTS),
// whose masters this test feeds through wine_run.py's control port. Runs
// only under Wine: on Windows there are no such ports to feed.
//
// Where Wine lacks what Windows has, the point is skipped under Wine with the
// missing Wine feature named, and checked on Windows; the layer still does
// what Windows documents.
#include <gtest/gtest.h>

#include "serial/SerialDevices.h"
#include "serial/TSerialPort.h"

// After the layer's interface (see TSerialLayerInterface.h); winsock2.h
// before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Wine's ntdll exports wine_get_version; Windows' does not.
bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The rates that Linux's termios names (B115200 and so on). Wine sets any
// other rate as 38400 with TIOCSSERIAL's custom divisor, which
// pseudo-terminals (and most USB adapters' drivers) ignore: the port reads
// back 38400.
bool HasTermiosConstant(uint32_t rate)
{
    static const uint32_t CONSTANTS[] = {50,      75,      110,     134,     150,     200,    300,     600,
                                         1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                                         115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                                         1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(std::begin(CONSTANTS), std::end(CONSTANTS), rate) != std::end(CONSTANTS);
}

// The line protocol of wine_run.py's control port.
class TPtyControl
{
public:
    TPtyControl()
    {
        const char* port = std::getenv("TAMRISK_PTY_CONTROL");
        WSADATA data;
        if (port == nullptr || WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return;
        m_started = true;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket != INVALID_SOCKET && connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            closesocket(m_socket);
            m_socket = INVALID_SOCKET;
        }
    }
    ~TPtyControl()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        if (m_started)
            WSACleanup();
    }

    bool IsConnected() const { return m_socket != INVALID_SOCKET; }

    // The command's answer: "OK" or "ERROR ...".
    std::string Send(const std::string& command)
    {
        const std::string line = command + "\n";
        size_t sent = 0;
        while (sent < line.size())
        {
            const int n = send(m_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
            if (n <= 0)
                return "ERROR send";
            sent += static_cast<size_t>(n);
        }
        std::string answer;
        char c = 0;
        while (recv(m_socket, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }

    std::string Feed(const std::string& port, const std::vector<unsigned char>& bytes)
    {
        return Send("FEED " + port + " " + Hex(bytes));
    }
    std::string FeedLater(const std::string& port, int ms, const std::vector<unsigned char>& bytes)
    {
        return Send("FEEDLATER " + port + " " + std::to_string(ms) + " " + Hex(bytes));
    }
    std::string HangUp(const std::string& port) { return Send("HANGUP " + port); }

private:
    static std::string Hex(const std::vector<unsigned char>& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned char b : bytes)
        {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return text;
    }

    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
};

std::vector<unsigned char> RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random() & 0xFF);
    return bytes;
}

class TCountingListener : public TReadListener
{
public:
    void OnFirstBytes() override { ++m_calls; }
    int m_calls = 0;
};

TSerialParams ParamsAt(uint32_t rate, const char* frame = "8N1")
{
    TSerialParams params;
    params.baudRate = rate;
    params.frame = ParseFrame(frame).value_or(TLineFrame{0, 0, 0});
    return params;
}

constexpr uint32_t RATE_115200 = 115200;

// Reads until `count` bytes have come or nothing has come for five seconds.
std::vector<unsigned char> ReadAll(TSerialPort& port, size_t count)
{
    std::vector<unsigned char> received;
    std::vector<unsigned char> buffer(4000);
    TClock::time_point lastProgress = TClock::now();
    while (received.size() < count && TClock::now() - lastProgress < std::chrono::seconds(5))
    {
        const int32_t n = port.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n == READ_FAILED)
            break;
        if (n > 0)
        {
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
            lastProgress = TClock::now();
        }
    }
    return received;
}

class WinePorts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_control.IsConnected()) << "run under wine_run.py with TAMRISK_WINE_COM_PORTS=COM1,COM10";
    }

    TPtyControl m_control;
};

struct TByteCase
{
    const char* port;    // the name wine_run.py maps
    const char* device;  // what the port row opens
    uint32_t rate;
};

void PrintTo(const TByteCase& c, std::ostream* os)
{
    *os << c.port << " at " << c.rate;
}

class WineBytes : public WinePorts, public ::testing::WithParamInterface<TByteCase>
{};

// Every byte value, in a stream much larger than the pseudo-terminal holds,
// comes through unchanged and in order; the port is programmed 8N1 with RTS
// and DTR held low.
TEST_P(WineBytes, ComeThroughExactly)
{
    const TByteCase& c = GetParam();
    if (RunningUnderWine() && !HasTermiosConstant(c.rate))
        GTEST_SKIP() << "missing in Wine: rates without a termios constant on a pseudo-terminal (Wine's "
                        "SetCommState needs TIOCSSERIAL's custom divisor for "
                     << c.rate << ")";
    TSerialPort port(c.device);
    const TSerialParams params = ParamsAt(c.rate);
    port.SetParams(&params);
    ASSERT_TRUE(port.Open()) << c.device << ": " << port.SystemErrorText();

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port.Handle()), &dcb));
    EXPECT_EQ(dcb.BaudRate, c.rate);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fOutX);
    // Missing in Wine: GetCommState reports RTS and DTR as enabled on a
    // terminal without modem lines, whatever SetCommState was given.
    if (!RunningUnderWine())
    {
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    }

    std::vector<unsigned char> sent;
    for (int value = 0; value < 256; ++value)
        sent.push_back(static_cast<unsigned char>(value));
    const std::vector<unsigned char> noise = RandomBytes(60000, c.rate);
    sent.insert(sent.end(), noise.begin(), noise.end());
    for (size_t at = 0; at < sent.size(); at += 8192)
    {
        const std::vector<unsigned char> part(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                              sent.begin() +
                                                  static_cast<std::ptrdiff_t>(std::min(at + 8192, sent.size())));
        ASSERT_EQ(m_control.Feed(c.port, part), "OK");
    }
    const std::vector<unsigned char> received = ReadAll(port, sent.size());
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes differ";

    TLineErrorCounts errors;
    EXPECT_TRUE(port.LineErrors(&errors)) << "ClearCommError answers on every COM port";
    EXPECT_EQ(errors, TLineErrorCounts{});
}

INSTANTIATE_TEST_SUITE_P(Ports, WineBytes,
                         ::testing::Values(TByteCase{"COM1", "COM1", 115200}, TByteCase{"COM1", "COM1", 921600},
                                           TByteCase{"COM1", "COM1", 1843200},
                                           TByteCase{"COM10", "\\\\.\\COM10", 115200},
                                           TByteCase{"COM10", "\\\\.\\COM10", 921600},
                                           TByteCase{"COM10", "\\\\.\\COM10", 1843200}));

// The frame and a typed rate in the DCB the driver keeps, with the parity
// checked where the frame has a parity bit and no error character, so that a
// byte with a parity error passes unchanged.
struct TDcbCase
{
    const char* frame;
    uint32_t rate;
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
};

void PrintTo(const TDcbCase& c, std::ostream* os)
{
    *os << c.frame << " at " << c.rate;
}

class WineDcb : public WinePorts, public ::testing::WithParamInterface<TDcbCase>
{};

TEST_P(WineDcb, FrameAndRateReachTheDriver)
{
    const TDcbCase& c = GetParam();
    TSerialPort port("COM1");
    if (RunningUnderWine())
    {
        // Missing in Wine: a parity setting on a pseudo-terminal, which drops
        // the parity bit, made while the terminal checks parity from the last
        // one: glibc's tcsetattr sees the bit gone and fails (EINVAL). Each
        // case starts from 8N1.
        const TSerialParams plain = ParamsAt(RATE_115200);
        port.SetParams(&plain);
        ASSERT_TRUE(port.Open()) << port.SystemErrorText();
        port.Close();
    }
    const TSerialParams params = ParamsAt(c.rate, c.frame);
    port.SetParams(&params);
    ASSERT_TRUE(port.Open()) << port.SystemErrorText();

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port.Handle()), &dcb));
    EXPECT_EQ(port.ActualBaudRate(), dcb.BaudRate) << "what the driver set, read back";
    if (RunningUnderWine() && !HasTermiosConstant(c.rate))
    {
        // Missing in Wine: rates without a termios constant on a
        // pseudo-terminal (see HasTermiosConstant). The port opens at the
        // rate it could set, and the handle tells that it is off.
        EXPECT_EQ(dcb.BaudRate, 38400u);
        EXPECT_TRUE(RateDiffers(c.rate, port.ActualBaudRate()));
    }
    else
    {
        EXPECT_EQ(dcb.BaudRate, c.rate);
        EXPECT_FALSE(RateDiffers(c.rate, port.ActualBaudRate()));
    }
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fErrorChar) << "a bad byte would be replaced";
    EXPECT_FALSE(dcb.fNull);
    EXPECT_FALSE(dcb.fAbortOnError);
    if (RunningUnderWine())
    {
        // Missing in Wine: the data bits and the parity of a pseudo-terminal,
        // which forces 8 bits without parity; GetCommState reads its termios.
        // Its stop-bit flag stays.
        EXPECT_EQ(dcb.StopBits, c.stopBits == ONESTOPBIT ? ONESTOPBIT : TWOSTOPBITS);
        return;
    }
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(dcb.fParity != 0, c.parity != NOPARITY);
    EXPECT_EQ(FrameText(port.ActualFrame()), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Frames, WineDcb,
                         ::testing::Values(TDcbCase{"8N1", 9600, 8, NOPARITY, ONESTOPBIT},
                                           TDcbCase{"8E1", 19200, 8, EVENPARITY, ONESTOPBIT},
                                           TDcbCase{"7E1", 1200, 7, EVENPARITY, ONESTOPBIT},
                                           TDcbCase{"8N2", 9600, 8, NOPARITY, TWOSTOPBITS},
                                           TDcbCase{"7O2", 4800, 7, ODDPARITY, TWOSTOPBITS},
                                           TDcbCase{"8M1", 9600, 8, MARKPARITY, ONESTOPBIT},
                                           TDcbCase{"8S1", 9600, 8, SPACEPARITY, ONESTOPBIT},
                                           // 1.5 stop bits go with 5 data bits on a UART.
                                           TDcbCase{"5N1.5", 9600, 5, NOPARITY, ONE5STOPBITS},
                                           TDcbCase{"8N1", 500000, 8, NOPARITY, ONESTOPBIT},
                                           TDcbCase{"8E1", 1000000, 8, EVENPARITY, ONESTOPBIT},
                                           TDcbCase{"8N1", 31250, 8, NOPARITY, ONESTOPBIT},
                                           TDcbCase{"8N1", 74880, 8, NOPARITY, ONESTOPBIT}));

// Why a port did not open, in the system's words.
TEST_F(WinePorts, AMissingPortSaysWhy)
{
    // No port has that number, mapped or found by Wine's mount manager.
    TSerialPort port("\\\\.\\COM200");
    const TSerialParams params = ParamsAt(RATE_115200);
    port.SetParams(&params);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.OpenFailure(), TOpenFailure::Device);
    EXPECT_NE(port.SystemError(), 0);
    EXPECT_FALSE(port.SystemErrorText().empty());
    std::printf("COM200: %s\n", port.SystemErrorText().c_str());
}

// A read ends when the line has been quiet for the gap (1 ms at 115200 baud),
// long before its 100 ms: a burst that follows 50 ms later is the next read's.
// The listener is told once per read that has bytes, and not for silence.
TEST_F(WinePorts, IdleGapEndsARead)
{
    TSerialPort port("COM1");
    const TSerialParams params = ParamsAt(RATE_115200);
    port.SetParams(&params);
    ASSERT_TRUE(port.Open());

    std::vector<unsigned char> buffer(4000);
    TCountingListener silent;
    EXPECT_EQ(port.Read(buffer.data(), 4000, &silent), 0) << "nothing was fed";
    EXPECT_EQ(silent.m_calls, 0);

    const std::vector<unsigned char> first = RandomBytes(100, 1);
    const std::vector<unsigned char> second = RandomBytes(100, 2);
    ASSERT_EQ(m_control.Feed("COM1", first), "OK");
    ASSERT_EQ(m_control.FeedLater("COM1", 50, second), "OK");

    // The first burst may still be on its way when the read begins.
    std::vector<std::vector<unsigned char>> reads;
    std::vector<int> listenerCalls;
    size_t total = 0;
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(5);
    while (total < first.size() + second.size() && TClock::now() < deadline)
    {
        TCountingListener listener;
        const int32_t n = port.Read(buffer.data(), 4000, &listener);
        ASSERT_NE(n, READ_FAILED);
        if (n == 0)
            continue;
        reads.emplace_back(buffer.begin(), buffer.begin() + n);
        listenerCalls.push_back(listener.m_calls);
        total += static_cast<size_t>(n);
    }
    ASSERT_EQ(reads.size(), 2u) << "the gap between the bursts ends the first read, and only the gap";
    EXPECT_TRUE(reads[0] == first);
    EXPECT_TRUE(reads[1] == second);
    EXPECT_EQ(listenerCalls, (std::vector<int>{1, 1}));
}

// A port is held exclusively while it is open, and free again once closed.
TEST_F(WinePorts, OpenIsExclusive)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "missing in Wine: the sharing mode of a COM port (a second CreateFileA on an open "
                        "port succeeds)";
    TSerialPort first("COM1");
    TSerialPort second("COM1");
    const TSerialParams params = ParamsAt(RATE_115200);
    first.SetParams(&params);
    second.SetParams(&params);
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open()) << "CreateFileA without sharing refuses a second opener";
    first.Close();
    EXPECT_TRUE(second.Open());
}

// The handshakes: the driver drives RTS (or DTR) as its receive-ready signal
// and holds output while CTS (or DSR) is inactive.
TEST_F(WinePorts, Handshakes)
{
    for (const bool rtsCts : {true, false})
    {
        SCOPED_TRACE(rtsCts ? "RTS/CTS" : "DTR/DSR");
        TSerialPort port("COM1");
        TSerialParams params = ParamsAt(RATE_115200);
        params.rtsCtsFlow = rtsCts;
        params.dtrDsrFlow = !rtsCts;
        port.SetParams(&params);
        ASSERT_TRUE(port.Open());
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port.Handle()), &dcb));
        if (rtsCts)
        {
            EXPECT_TRUE(dcb.fOutxCtsFlow);
            // Missing in Wine: GetCommState reports RTS_CONTROL_ENABLE for
            // CRTSCTS, not RTS_CONTROL_HANDSHAKE.
            if (!RunningUnderWine())
            {
                EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
            }
        }
        else if (!RunningUnderWine())
        {
            // Missing in Wine: DTR/DSR flow control, which a Unix terminal
            // does not have; Wine accepts the DCB and keeps neither field.
            EXPECT_TRUE(dcb.fOutxDsrFlow);
            EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
        }
    }
}

// A pseudo-terminal whose master is closed is a device that went away: reads
// fail (READ_FAILED) instead of reporting silence for ever, and keep failing.
// COM2 is hung up here and nowhere else.
TEST_F(WinePorts, ClosedPtyFailsTheRead)
{
    TSerialPort port("COM2");
    const TSerialParams params = ParamsAt(RATE_115200);
    port.SetParams(&params);
    ASSERT_TRUE(port.Open());
    const std::vector<unsigned char> last = RandomBytes(50, 3);
    ASSERT_EQ(m_control.Feed("COM2", last), "OK");
    EXPECT_TRUE(ReadAll(port, last.size()) == last);
    ASSERT_EQ(m_control.HangUp("COM2"), "OK");

    std::vector<unsigned char> buffer(4000);
    int32_t n = 0;
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(10);
    while (n != READ_FAILED && TClock::now() < deadline)
    {
        n = port.Read(buffer.data(), 4000);
        ASSERT_LE(n, 0) << "bytes after the hang-up";
    }
    EXPECT_EQ(n, READ_FAILED) << "reads went on reporting silence after the hang-up";
    EXPECT_EQ(port.Read(buffer.data(), 4000), READ_FAILED);
}

// The ports present are those in HARDWARE\DEVICEMAP\SERIALCOMM, under the
// names the port rows open.
TEST_F(WinePorts, DevicesListMappedPorts)
{
    const std::vector<TSerialDeviceChoice> devices = FindSerialDevices();
    const auto listed = [&](const std::string& path) {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const TSerialDeviceChoice& d) { return d.path == path && !d.description.empty(); });
    };
    EXPECT_TRUE(listed("COM1"));
    EXPECT_TRUE(listed("\\\\.\\COM10"));
    for (const TSerialDeviceChoice& d : devices)
        std::printf("listed: %s\n", SerialDeviceLabel(d).c_str());
}

}  // namespace
