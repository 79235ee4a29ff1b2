// SPDX-License-Identifier: GPL-3.0-or-later
// Pseudo-terminal pairs for the tests and the benchmarks.
#include "support/PtyPair.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "serial/TSerialPort.h"

namespace {
// Reads errno, so it must run before any other call that could overwrite it.
std::string SystemError(const char* call)
{
    return std::string(call) + ": " + std::strerror(errno);
}
}  // namespace

TPtyPair::TPtyPair(TSlaveMode mode)
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
    {
        m_error = SystemError("openpty");
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = name;
    // The kernel's defaults made raw: bytes pass unchanged, and nothing flows
    // back to the master, where no one would read it.
    const char* failed = nullptr;
    // openpty takes no close-on-exec flag, so it is set on both descriptors afterwards.
    if (fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(m_slave, F_SETFD, FD_CLOEXEC) != 0)
    {
        failed = "fcntl";
    }
    else if (mode == TSlaveMode::Raw)
    {
        termios settings{};
        if (tcgetattr(m_slave, &settings) != 0)
        {
            failed = "tcgetattr";
        }
        else
        {
            cfmakeraw(&settings);
            if (tcsetattr(m_slave, TCSANOW, &settings) != 0)
                failed = "tcsetattr";
        }
    }
    if (failed)
    {
        // The message is made before the descriptors are closed, as close may change errno. With
        // both at -1, IsOpen is false and the destructor closes nothing twice.
        m_error = SystemError(failed);
        CloseMaster();
        close(m_slave);
        m_slave = -1;
    }
}

TPtyPair::~TPtyPair()
{
    CloseMaster();
    if (m_slave >= 0)
        close(m_slave);
}

bool TPtyPair::Send(const void* data, size_t size) const
{
    const auto* p = static_cast<const unsigned char*>(data);
    // A write may take only part of the data: of 256 bytes it might accept 100, and the next round
    // offers the other 156. A signal's interruption is retried, while a result of 0 ends the loop,
    // which could otherwise spin for ever.
    while (size > 0)
    {
        const ssize_t n = write(m_master, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int TPtyPair::Waiting() const
{
    int count = 0;
    return ioctl(m_slave, FIONREAD, &count) == 0 ? count : -1;
}

bool TPtyPair::WaitForWaiting(int count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A failed query gives -1, which is below any count from 0 up, so it is retried until the
    // deadline. The queue is looked at before the clock, so bytes already there succeed even with
    // a zero timeout.
    while (Waiting() < count)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TPtyPair::CloseMaster()
{
    if (m_master >= 0)
        close(m_master);
    // Makes a second call harmless, such as the destructor's after a test has hung up.
    m_master = -1;
}

bool DeviceIsFree(const std::string& path)
{
    TSerialPort probe(path.c_str());
    TSerialParams params;
    params.baudRate = 9600;
    probe.SetParams(&params);
    return probe.Open();
}
