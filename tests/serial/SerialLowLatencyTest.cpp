// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux layer's request for low latency: on real pseudo-terminals whose
// serial_struct requests reach a played driver (one that keeps the flag, as
// FTDI's does, one that refuses the request, as pseudo-terminals do, one that
// refuses the change, one that takes it and keeps nothing), and on real
// pseudo-terminals with the kernel's own answer. Checks the flag asked for,
// the flag put back on close and only where the layer set it, and that no
// refusal fails an open or a read.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/SerialLayerLinux.h"
#include "serial/TSerialPort.h"
#include "support/PtyPair.h"

namespace {

// What a driver does with the low-latency flag.
enum class TDriverKind
{
    Keeps,          // FTDI's ftdi_sio: keeps it until the adapter is unplugged
    Refuses,        // pseudo-terminals, drivers without serial_struct: ENOTTY
    RefusesChange,  // reads serial_struct but refuses to set it: EPERM
    Ignores,        // takes serial_struct for its delays and keeps no flags
};

constexpr int BAUD_BASE = 3000000;
constexpr int CLOSE_DELAY = 50;

// A driver's serial_struct, per descriptor, as the layer reaches it through
// its TSerialInfoCall; every request is recorded. A set that changes more than
// an ordinary user may (another field, a flag outside ASYNC_USR_MASK) is
// refused with EPERM, as the kernel's drivers refuse it. Any thread.
class TPlayedDriver
{
public:
    struct TRequest
    {
        int fd;
        unsigned long request;
        int flags;  // what a TIOCSSERIAL asked for
    };

    TPlayedDriver(TDriverKind kind, int flags) : m_kind(kind), m_flags(flags) {}

    // Another kind of driver, or other flags, behind one descriptor.
    void Play(int fd, TDriverKind kind, int flags)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_devices[fd] = TDevice{kind, flags};
    }
    int Flags(int fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return Device(fd).flags;
    }
    std::vector<TRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    size_t Sets(int fd, size_t from = 0)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t sets = 0;
        for (size_t i = from; i < m_requests.size(); ++i)
            sets += m_requests[i].fd == fd && m_requests[i].request == TIOCSSERIAL;
        return sets;
    }

    TSerialInfoCall Call()
    {
        return [this](int fd, unsigned long request, serial_struct* info) { return Answer(fd, request, info); };
    }

private:
    struct TDevice
    {
        TDriverKind kind;
        int flags;
    };

    TDevice& Device(int fd) { return m_devices.emplace(fd, TDevice{m_kind, m_flags}).first->second; }

    int Answer(int fd, unsigned long request, serial_struct* info)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back({fd, request, request == TIOCSSERIAL ? info->flags : 0});
        TDevice& device = Device(fd);
        if (device.kind == TDriverKind::Refuses || (request != TIOCGSERIAL && request != TIOCSSERIAL))
        {
            errno = ENOTTY;
            return -1;
        }
        if (request == TIOCGSERIAL)
        {
            *info = serial_struct{};
            info->flags = device.flags;
            info->baud_base = BAUD_BASE;
            info->close_delay = CLOSE_DELAY;
            return 0;
        }
        if (device.kind == TDriverKind::RefusesChange || info->baud_base != BAUD_BASE ||
            info->close_delay != CLOSE_DELAY || ((info->flags ^ device.flags) & ~ASYNC_USR_MASK) != 0)
        {
            errno = EPERM;
            return -1;
        }
        if (device.kind == TDriverKind::Keeps)
            device.flags = info->flags;
        return 0;
    }

    std::mutex m_lock;
    const TDriverKind m_kind;
    const int m_flags;
    std::map<int, TDevice> m_devices;
    std::vector<TRequest> m_requests;
};

// A flag outside what a user may change, which must stay as it is.
constexpr int OTHER_FLAGS = ASYNC_SKIP_TEST;

struct DriverCase
{
    const char* what;
    TDriverKind kind;
    int flags;        // before the open
    bool lowLatency;  // what the request answers
    int flagsWhileOpen;
    size_t setsOnClose;  // TIOCSSERIAL requests of CloseDevice
};

TEST(LinuxLowLatency, EachKindOfDriverIsAskedAndPutBackAsItAnswers)
{
    const DriverCase cases[] = {
        {"driver that keeps the flag", TDriverKind::Keeps, OTHER_FLAGS, true, OTHER_FLAGS | ASYNC_LOW_LATENCY, 1},
        {"flag set by the user before", TDriverKind::Keeps, OTHER_FLAGS | ASYNC_LOW_LATENCY, true,
         OTHER_FLAGS | ASYNC_LOW_LATENCY, 0},
        {"driver that refuses the request", TDriverKind::Refuses, OTHER_FLAGS, false, OTHER_FLAGS, 0},
        {"driver that refuses the change", TDriverKind::RefusesChange, OTHER_FLAGS, false, OTHER_FLAGS, 0},
        {"driver that keeps no flags", TDriverKind::Ignores, OTHER_FLAGS, false, OTHER_FLAGS, 0},
    };
    for (const DriverCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TPtyPair pty;
        ASSERT_TRUE(pty.IsOpen()) << pty.Error();
        TPlayedDriver driver(c.kind, c.flags);
        std::unique_ptr<TSerialLayerInterface> layer(CreateLinuxSerialLayer(driver.Call()));
        const TSerialHandle handle = layer->OpenDevice(pty.SlavePath().c_str());
        ASSERT_NE(handle, INVALID_SERIAL_HANDLE);

        EXPECT_EQ(layer->RequestLowLatency(handle), c.lowLatency);
        EXPECT_EQ(driver.Flags(handle), c.flagsWhileOpen);
        for (const TPlayedDriver::TRequest& request : driver.Requests())
        {
            if (request.request != TIOCSSERIAL)
                continue;
            EXPECT_EQ(request.flags, c.flags | ASYNC_LOW_LATENCY) << "the flag asked for, and nothing else";
        }

        const size_t beforeClose = driver.Requests().size();
        layer->CloseDevice(handle);
        EXPECT_EQ(driver.Sets(handle, beforeClose), c.setsOnClose);
        EXPECT_EQ(driver.Flags(handle), c.flags) << "the flags are as they were before the open";
        EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
    }
}

// One layer serves both ports: it puts back only the flag of the handle it
// set it on, also when a later device gets the same descriptor number.
TEST(LinuxLowLatency, OnlyTheHandleWhoseFlagWasSetIsPutBack)
{
    TPtyPair ptyA;
    TPtyPair ptyB;
    ASSERT_TRUE(ptyA.IsOpen() && ptyB.IsOpen());
    TPlayedDriver driver(TDriverKind::Keeps, 0);
    std::unique_ptr<TSerialLayerInterface> layer(CreateLinuxSerialLayer(driver.Call()));

    const TSerialHandle a = layer->OpenDevice(ptyA.SlavePath().c_str());
    const TSerialHandle b = layer->OpenDevice(ptyB.SlavePath().c_str());
    ASSERT_NE(a, INVALID_SERIAL_HANDLE);
    ASSERT_NE(b, INVALID_SERIAL_HANDLE);
    driver.Play(b, TDriverKind::Refuses, 0);
    EXPECT_TRUE(layer->RequestLowLatency(a));
    EXPECT_FALSE(layer->RequestLowLatency(b));

    layer->CloseDevice(b);
    EXPECT_EQ(driver.Flags(a), ASYNC_LOW_LATENCY) << "closing the other port leaves this one alone";
    layer->CloseDevice(a);
    EXPECT_EQ(driver.Flags(a), 0);
    const size_t setsOfA = driver.Sets(a);

    // The next device opened may get a's number; its driver keeps the flag,
    // which the user set: closing it changes nothing.
    const TSerialHandle again = layer->OpenDevice(ptyA.SlavePath().c_str());
    ASSERT_NE(again, INVALID_SERIAL_HANDLE);
    driver.Play(again, TDriverKind::Keeps, ASYNC_LOW_LATENCY);
    EXPECT_TRUE(layer->RequestLowLatency(again));
    layer->CloseDevice(again);
    EXPECT_EQ(driver.Flags(again), ASYNC_LOW_LATENCY);
    EXPECT_EQ(driver.Sets(again), again == a ? setsOfA : 0u);
}

TSerialParams Rate9600()
{
    TSerialParams params;
    params.baudRate = 9600;
    return params;
}

// Through the handle, as the capture opens its ports: the request follows the
// open, its answer is what LowLatency says, and the port reads either way.
TEST(LinuxLowLatency, PortOpensAndReadsWhateverTheDriverAnswers)
{
    for (TDriverKind kind : {TDriverKind::Keeps, TDriverKind::Refuses})
    {
        const bool keeps = kind == TDriverKind::Keeps;
        SCOPED_TRACE(keeps ? "driver keeps the flag" : "driver refuses");
        TPtyPair pty;
        ASSERT_TRUE(pty.IsOpen()) << pty.Error();
        TPlayedDriver driver(kind, 0);
        std::unique_ptr<TSerialLayerInterface> layer(CreateLinuxSerialLayer(driver.Call()));
        TSerialPort port(pty.SlavePath().c_str(), layer.get());
        const TSerialParams params = Rate9600();
        port.SetParams(&params);
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(port.LowLatency(), keeps);
        EXPECT_EQ(driver.Flags(port.Handle()), keeps ? ASYNC_LOW_LATENCY : 0);

        ASSERT_TRUE(pty.Send("OK"));
        char buffer[16];
        int32_t got = 0;
        for (int tries = 0; tries < 50 && got == 0; ++tries)
            got = port.Read(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(got > 0 ? got : 0)), "OK");

        const TSerialHandle handle = port.Handle();
        port.Close();
        EXPECT_EQ(driver.Flags(handle), 0);
    }
}

// The kernel's own answer on a pseudo-terminal: no serial_struct. The open,
// the read and the close go on as on any device, and the device is free again.
TEST(LinuxLowLatency, PseudoTerminalRefusesAndStillOpensReadsAndCloses)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    serial_struct info{};
    ASSERT_NE(ioctl(pty.Slave(), TIOCGSERIAL, &info), 0) << "a pseudo-terminal that answers TIOCGSERIAL";

    std::unique_ptr<TSerialLayerInterface> layer(CreatePlatformSerialLayer());
    const TSerialHandle handle = layer->OpenDevice(pty.SlavePath().c_str());
    ASSERT_NE(handle, INVALID_SERIAL_HANDLE);
    EXPECT_FALSE(layer->RequestLowLatency(handle));
    layer->CloseDevice(handle);
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));

    TSerialPort port(pty.SlavePath().c_str());
    const TSerialParams params = Rate9600();
    port.SetParams(&params);
    ASSERT_TRUE(port.Open());
    EXPECT_FALSE(port.LowLatency());
    ASSERT_TRUE(pty.Send("ABC"));
    char buffer[16];
    int32_t got = 0;
    for (int tries = 0; tries < 50 && got == 0; ++tries)
        got = port.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got > 0 ? got : 0)), "ABC");
    port.Close();
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
}

}  // namespace
