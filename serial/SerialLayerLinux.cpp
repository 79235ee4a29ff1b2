// The serial layer on Linux: terminal devices through open/flock/ioctl/poll.
// No wxWidgets here, and no <asm/termbits.h> (see SerialTermios2Linux.cpp).
//
// How the layer's operations map onto Linux:
// - Exclusive open. open(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK), never
//   O_CREAT: non-blocking so that a modem line without carrier cannot hang the
//   open, switched to blocking afterwards. Anything but a terminal is refused.
//   flock(LOCK_EX | LOCK_NB) as well as TIOCEXCL: root passes TIOCEXCL, and two
//   openers could race between open() and the ioctl; the flock keeps out every
//   other opener that locks (our own handles, in this process or another one),
//   TIOCEXCL keeps out other programs that do not lock. A device that another
//   program already holds with TIOCEXCL is refused even for root. Closing
//   clears TIOCEXCL first: a pseudo-terminal's state outlives our descriptor.
// - Rates. termios2 with BOTHER for the rates without a B constant (56000,
//   128000, 250000, 1843200), the constant otherwise; the rate is read back and
//   one more than 3 % off counts as refused.
// - Byte transparency. Raw mode: no input processing of any kind (no CR/LF
//   translation, no canonical lines, no echo, no signal characters, no XON/XOFF,
//   no parity or break marking), no output processing, CLOCAL and CREAD on.
// - Handshakes. RTS/CTS maps to CRTSCTS. Linux has no DTR/DSR output flow
//   control; since the program never sends, DTR/DSR on only asserts DTR as the
//   receive-ready signal. Off: RTS or DTR held inactive. A device without modem
//   lines (a pseudo-terminal answers ENOTTY to TIOCMBIS/TIOCMBIC) is accepted;
//   any other refusal fails.
// - Line errors. TIOCGICOUNT, which serial drivers answer and pseudo-terminals
//   and many USB adapters' drivers refuse; a refusal means no counters.
// - Reads. A poll() loop against a deadline on the monotonic clock: the read
//   returns when the count is reached, when the deadline passes, or, once it
//   has bytes, when the line has been quiet for the inter-byte time-out, with
//   everything received so far. VMIN/VTIME cannot serve here: VTIME counts in
//   tenths of a second. A read that fails (hang-up, EIO, an error condition)
//   with nothing received waits out its deadline before it reports the
//   failure, so a reader on an unplugged adapter does not spin.
#include "serial/TSerialLayerInterface.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "serial/SerialTermios2Linux.h"

namespace {

using TClock = std::chrono::steady_clock;

// Closes the descriptor on every early return of OpenDevice.
class TFdHolder
{
public:
    explicit TFdHolder(int fd) : m_fd(fd) {}
    ~TFdHolder()
    {
        if (m_fd < 0)
            return;
        if (m_exclusive)
            ioctl(m_fd, TIOCNXCL);
        close(m_fd);
    }
    TFdHolder(const TFdHolder&) = delete;
    TFdHolder& operator=(const TFdHolder&) = delete;

    int Get() const { return m_fd; }
    void SetExclusive() { m_exclusive = true; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
    bool m_exclusive = false;
};

// Sets or clears modem lines; a device without them (ENOTTY) is accepted.
bool SetModemLines(int fd, int lines, bool active)
{
    if (ioctl(fd, active ? TIOCMBIS : TIOCMBIC, &lines) == 0)
        return true;
    return errno == ENOTTY;
}

class TLinuxSerialLayer : public TSerialLayerInterface
{
public:
    TSerialHandle OpenDevice(const char* path) override;
    bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) override;
    bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) override;
    bool SetTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts) override;
    bool ReadDevice(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead,
                    TReadListener* listener) override;
    bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) override;
    void CloseDevice(TSerialHandle handle) override;

private:
    TSerialTimeouts TimeoutsOf(TSerialHandle handle);

    // Time-outs per open handle; guarded because handles may be read on
    // different threads.
    std::mutex m_lock;
    std::map<TSerialHandle, TSerialTimeouts> m_timeouts;
};

TSerialHandle TLinuxSerialLayer::OpenDevice(const char* path)
{
    if (path == nullptr || *path == '\0')
        return INVALID_SERIAL_HANDLE;
    TFdHolder fd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0 || !isatty(fd.Get()))
        return INVALID_SERIAL_HANDLE;

    int heldExclusively = 0;
    if (ioctl(fd.Get(), TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0)
        return INVALID_SERIAL_HANDLE;
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return INVALID_SERIAL_HANDLE;
    if (ioctl(fd.Get(), TIOCEXCL) != 0)
        return INVALID_SERIAL_HANDLE;
    fd.SetExclusive();

    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return INVALID_SERIAL_HANDLE;
    return fd.Release();
}

bool TLinuxSerialLayer::GetLineSettings(TSerialHandle handle, TLineSettings* settings)
{
    if (settings == nullptr || !ReadTermios2Settings(handle, settings))
        return false;
    int lines = 0;
    if (ioctl(handle, TIOCMGET, &lines) != 0)
        return errno == ENOTTY;  // no modem lines: both reported inactive
    if (settings->rtsControl != LINE_CONTROL_HANDSHAKE)
        settings->rtsControl = (lines & TIOCM_RTS) ? LINE_CONTROL_ENABLE : LINE_CONTROL_DISABLE;
    settings->dtrControl = (lines & TIOCM_DTR) ? LINE_CONTROL_ENABLE : LINE_CONTROL_DISABLE;
    return true;
}

bool TLinuxSerialLayer::SetLineSettings(TSerialHandle handle, const TLineSettings& settings)
{
    if (settings.rtsControl > LINE_CONTROL_HANDSHAKE || settings.dtrControl > LINE_CONTROL_HANDSHAKE)
        return false;
    if (!WriteTermios2Settings(handle, settings))
        return false;
    // With CRTSCTS the driver drives RTS from here on; it starts asserted.
    if (!SetModemLines(handle, TIOCM_RTS, settings.rtsControl != LINE_CONTROL_DISABLE))
        return false;
    // DTR as receive-ready stays asserted while the port is open: the program
    // never sends, so there is no output for DSR to hold back.
    return SetModemLines(handle, TIOCM_DTR, settings.dtrControl != LINE_CONTROL_DISABLE);
}

bool TLinuxSerialLayer::SetTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts)
{
    if (handle < 0)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_timeouts[handle] = timeouts;
    return true;
}

TSerialTimeouts TLinuxSerialLayer::TimeoutsOf(TSerialHandle handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_timeouts.find(handle);
    return it == m_timeouts.end() ? TSerialTimeouts{} : it->second;
}

bool TLinuxSerialLayer::ReadDevice(TSerialHandle handle, void* buffer, int32_t count,
                                   int32_t* bytesRead, TReadListener* listener)
{
    *bytesRead = 0;
    if (buffer == nullptr || count <= 0)
        return true;

    const TSerialTimeouts timeouts = TimeoutsOf(handle);
    const uint64_t totalMs = uint64_t{timeouts.readTotalTimeoutConstant} +
                             uint64_t{timeouts.readTotalTimeoutMultiplier} * uint64_t(count);
    const bool hasDeadline = totalMs != 0;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(totalMs);
    const std::chrono::milliseconds gap(timeouts.readIntervalTimeout);

    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t total = 0;
    bool failed = false;
    while (total < count)
    {
        TClock::duration wait = TClock::duration::max();
        if (hasDeadline)
        {
            wait = deadline - TClock::now();
            if (wait <= TClock::duration::zero())
                break;
        }
        const bool gapEnds = total > 0 && gap.count() != 0;
        if (gapEnds && wait > gap)
            wait = gap;
        int waitMs = -1;
        if (wait != TClock::duration::max())
        {
            // Rounded up, so that poll() never returns just before the deadline.
            waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        }
        pollfd p{handle, POLLIN, 0};
        const int ready = poll(&p, 1, waitMs);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (ready == 0)
        {
            if (gapEnds && wait == gap)
                break;  // the line has gone quiet
            continue;   // the deadline check above ends the loop
        }
        if (p.revents & POLLIN)
        {
            const ssize_t n = read(handle, bytes + total, static_cast<size_t>(count - total));
            if (n > 0)
            {
                if (total == 0 && listener != nullptr)
                    listener->OnFirstBytes();
                total += static_cast<int32_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            // End of file (the terminal was hung up) or a read error.
            failed = true;
            break;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        {
            failed = true;
            break;
        }
    }

    *bytesRead = total;
    if (!failed || total > 0)
        return true;  // bytes already received are delivered, the failure shows next time
    if (hasDeadline)
        std::this_thread::sleep_until(deadline);
    return false;
}

bool TLinuxSerialLayer::GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts)
{
    serial_icounter_struct icount{};
    if (counts == nullptr || ioctl(handle, TIOCGICOUNT, &icount) != 0)
        return false;
    counts->overrun = static_cast<uint32_t>(icount.overrun);
    counts->bufferOverrun = static_cast<uint32_t>(icount.buf_overrun);
    counts->framing = static_cast<uint32_t>(icount.frame);
    counts->parity = static_cast<uint32_t>(icount.parity);
    counts->breaks = static_cast<uint32_t>(icount.brk);
    return true;
}

void TLinuxSerialLayer::CloseDevice(TSerialHandle handle)
{
    if (handle < 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_timeouts.erase(handle);
    }
    // A pseudo-terminal keeps TIOCEXCL after our last close while its master
    // stays open; clear it so that the device can be opened again at once.
    ioctl(handle, TIOCNXCL);
    close(handle);  // also drops the flock
}

} // namespace

TSerialLayerInterface* CreatePlatformSerialLayer()
{
    return new TLinuxSerialLayer;
}
