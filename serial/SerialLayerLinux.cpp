// SPDX-License-Identifier: GPL-3.0-or-later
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
// - Rates. termios2 with BOTHER and c_ospeed for the rates without a B
//   constant (31250, 74880, 250000, 1843200...), the constant otherwise. A
//   driver sets the rate its clock divides to nearest the one asked, and
//   says so in c_ospeed: only an ioctl that fails, or a rate that reads back
//   as 0, is a refusal. The handle reads back what was set.
// - Frame. CSIZE, PARENB, PARODD and CMSPAR (mark and space), CSTOPB. termios
//   has no 1.5 stop bits (a 16550 makes CSTOPB 1.5 with 5 data bits only), so
//   a request for 1.5 is refused. A pseudo-terminal forces CS8 and clears
//   PARENB whatever it is asked: its read-back shows 8N1.
// - Byte transparency. Raw mode: no input processing of any kind (no CR/LF
//   translation, no canonical lines, no echo, no signal characters, no XON/XOFF,
//   no IGNPAR), no output processing, CLOCAL and CREAD on.
// - Parity. Where the frame has a parity bit the driver checks it (INPCK),
//   so that the bytes that came bad can be counted. n_tty then hands on such
//   a byte (parity or framing error) as a lone \0 in its place, or with
//   IGNPAR not at all; with PARMRK it hands on \377 \0 and the byte itself,
//   doubles every \377 of the line, and marks a break \377 \0 \0. So with
//   parity on the layer sets INPCK and PARMRK, never IGNPAR, and undoes the
//   marks (TParityMarkDecoder), even where a read cuts one in two: every
//   byte reaches the reader as it came, a break as a 00 byte as without
//   marks, and TakeMarkedCount counts the bad ones. The bytes that waited in
//   the kernel from before the settings came unmarked (FIONREAD counts
//   them): they pass as they are. Without parity nothing is marked: a byte
//   with a framing error passes as it came, a break as 00.
// - Handshakes. RTS/CTS maps to CRTSCTS. Linux has no DTR/DSR output flow
//   control; since the program never sends, DTR/DSR on only asserts DTR as the
//   receive-ready signal. Off: RTS or DTR held inactive. A device without modem
//   lines (a pseudo-terminal answers ENOTTY to TIOCMBIS/TIOCMBIC) is accepted;
//   any other refusal fails.
// - Line errors. TIOCGICOUNT, which serial drivers answer and pseudo-terminals
//   and many USB adapters' drivers refuse; a refusal means no counters.
// - Reads. A wait is poll() for POLLIN with the wait as its time-out, on the
//   monotonic clock across EINTR, then read() of one byte; a take is poll()
//   with no time-out, then one read() of what is there, which a terminal set
//   to VMIN 0 and VTIME 0 answers at once with what it holds. VMIN/VTIME
//   cannot serve for the waits: VTIME counts in tenths of a second. A hang-up
//   (POLLHUP, end of file), EIO or an error condition fails the call.
// - Low latency. ASYNC_LOW_LATENCY through TIOCGSERIAL/TIOCSSERIAL, as
//   `setserial low_latency` sets it: an ordinary user may change this flag
//   (it is in ASYNC_USR_MASK), and FTDI's driver then runs the adapter's
//   latency timer at 1 ms instead of 16 ms, so that bytes reach the reader, and
//   get their stamps, up to 15 ms sooner. The driver keeps the flag after the
//   last close until the adapter is unplugged, so CloseDevice clears it again,
//   but only where this layer set it: a flag set by the user (setserial, a
//   udev rule) stays. Pseudo-terminals and many drivers refuse the request
//   (ENOTTY, EINVAL); some take it and keep nothing, which a read-back shows.
//   None of that fails an open.
// - Modem status inputs. TIOCMGET for the states, TIOCGICOUNT for the
//   driver's count of each line's transitions (a pulse between two looks
//   shows only there), TIOCMIWAIT to sleep until a line changes. A
//   pseudo-terminal has no modem lines (EINVAL, ENOTTY, EIO): nothing to
//   watch. Closing the descriptor does not wake a thread in TIOCMIWAIT, so
//   CancelModemWait sends that thread a signal whose handler does nothing and
//   is installed without SA_RESTART, which ends the ioctl with EINTR. A
//   signal that lands just before the thread enters the ioctl would be lost,
//   so it is sent again every few milliseconds until the thread has left.
#include "serial/SerialLayerLinux.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "serial/SerialTermios2Linux.h"
#include "serial/TParityMarkDecoder.h"
#include "serial/TSerialPort.h"

namespace {

using TClock = std::chrono::steady_clock;

// Why the thread's last failed open or line-settings call failed, for
// LastSystemError. Per thread, as errno is; kept apart from errno because the
// clean-up after a failure (close) may change errno.
thread_local int32_t gLastError = 0;

TSerialHandle RefuseOpen(int error)
{
    gLastError = error;
    return INVALID_SERIAL_HANDLE;
}

bool Refuse(int error)
{
    gLastError = error;
    return false;
}

// Takes what the device holds, up to `count` bytes, without waiting: true
// with *got (0..count); false when the device failed and nothing was taken.
bool ReadAvailable(int fd, uint8_t* buffer, size_t count, size_t* got)
{
    *got = 0;
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return false;
    if (ready == 0)
        return true;
    if (!(p.revents & POLLIN))
        return false;  // POLLERR, POLLHUP or POLLNVAL without bytes
    ssize_t n = 0;
    do
        n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n > 0)
    {
        *got = static_cast<size_t>(n);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The parity marks of a device whose parity is checked: the decoder, which
// keeps a mark cut by a read until its end comes, and the raw bytes of a
// take before they are decoded into the caller's buffer.
struct TMarkedInput
{
    TParityMarkDecoder decoder;
    std::vector<uint8_t> raw;
};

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

// The signal that ends a TIOCMIWAIT: a real-time one, which neither the
// toolkit nor the C library uses, and which is never merged with another.
int ModemWakeSignal()
{
    return SIGRTMIN + 3;
}

void IgnoreModemWake(int) {}

void InstallModemWake()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action
        {};
        action.sa_handler = &IgnoreModemWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the interrupted ioctl ends with EINTR
        sigaction(ModemWakeSignal(), &action, nullptr);
    });
}

// How often CancelModemWait signals a thread that has not left its wait.
constexpr std::chrono::milliseconds MODEM_WAKE_AGAIN(5);

class TLinuxSerialLayer : public TSerialLayerInterface
{
public:
    TLinuxSerialLayer(TSerialInfoCall serialInfo, TModemCall modem)
        : m_serialInfo(std::move(serialInfo)), m_modem(std::move(modem))
    {}

    TSerialHandle OpenDevice(const char* path) override;
    // termios has one stop-bit flag: 1.5 cannot be asked for.
    bool HasStopBits(uint8_t stopBits) const override { return stopBits != STOP_BITS_ONE_AND_HALF; }
    bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) override;
    bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) override;
    bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) override;
    bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) override;
    bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) override;
    bool RequestLowLatency(TSerialHandle handle) override;
    bool GetModemStatus(TSerialHandle handle, TModemStatus* status) override;
    TModemWait WaitForModemChange(TSerialHandle handle) override;
    void CancelModemWait(TSerialHandle handle) override;
    void ResumeModemWaits(TSerialHandle handle) override;
    uint32_t TakeMarkedCount(TSerialHandle handle) override;
    int32_t LastSystemError() const override { return gLastError; }
    int32_t BytesWaiting(TSerialHandle handle) override;
    void CloseDevice(TSerialHandle handle) override;

private:
    // The marks of a handle whose parity is checked; null where it is not.
    TMarkedInput* MarksOf(TSerialHandle handle);

    // Clears the low-latency flag of a handle whose flag this layer set.
    void PutBackLatency(TSerialHandle handle);

    const TSerialInfoCall m_serialInfo;
    // The handles whose low-latency flag this layer set. Guarded: one layer
    // may serve handles that open and close on different threads.
    std::mutex m_lowLatencyLock;
    std::set<TSerialHandle> m_lowLatencySet;

    const TModemCall m_modem;
    // The threads waiting in TIOCMIWAIT, by handle, and the handles whose
    // waits are cancelled until they close. Guarded by m_modemLock;
    // m_modemLeft is told when a thread leaves its wait.
    std::mutex m_modemLock;
    std::condition_variable m_modemLeft;
    std::map<TSerialHandle, pthread_t> m_modemWaiters;
    std::set<TSerialHandle> m_modemCancelled;

    // The handles whose parity is checked, by handle. The map is guarded by
    // m_marksLock; an entry is used without it by its handle's reads, which
    // never overlap each other nor the handle's SetLineSettings and
    // CloseDevice, the only calls that add or remove it (a std::map's entries
    // stay where they are while others come and go).
    std::mutex m_marksLock;
    std::map<TSerialHandle, TMarkedInput> m_marks;
};

// Each refusal keeps errno, read before the holder's close can change it.
TSerialHandle TLinuxSerialLayer::OpenDevice(const char* path)
{
    if (path == nullptr || *path == '\0')
        return RefuseOpen(ENOENT);
    TFdHolder fd(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0 || !isatty(fd.Get()))
        return RefuseOpen(errno);  // isatty's ENOTTY for a file or /dev/null

    int heldExclusively = 0;
    if (ioctl(fd.Get(), TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0)
        return RefuseOpen(EBUSY);  // what another program's open meets
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return RefuseOpen(errno == EWOULDBLOCK ? EBUSY : errno);  // held by another handle of ours
    if (ioctl(fd.Get(), TIOCEXCL) != 0)
        return RefuseOpen(errno);
    fd.SetExclusive();

    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return RefuseOpen(errno);
    return fd.Release();
}

bool TLinuxSerialLayer::GetLineSettings(TSerialHandle handle, TLineSettings* settings)
{
    if (settings == nullptr)
        return Refuse(0);
    if (!ReadTermios2Settings(handle, settings))
        return Refuse(errno);
    int lines = 0;
    if (ioctl(handle, TIOCMGET, &lines) != 0)
        return errno == ENOTTY || Refuse(errno);  // ENOTTY, no modem lines: both reported inactive
    if (settings->rtsControl != LINE_CONTROL_HANDSHAKE)
        settings->rtsControl = (lines & TIOCM_RTS) ? LINE_CONTROL_ENABLE : LINE_CONTROL_DISABLE;
    settings->dtrControl = (lines & TIOCM_DTR) ? LINE_CONTROL_ENABLE : LINE_CONTROL_DISABLE;
    return true;
}

bool TLinuxSerialLayer::SetLineSettings(TSerialHandle handle, const TLineSettings& settings)
{
    if (settings.rtsControl > LINE_CONTROL_HANDSHAKE || settings.dtrControl > LINE_CONTROL_HANDSHAKE)
        return Refuse(0);
    int error = 0;
    if (!WriteTermios2Settings(handle, settings, &error))
        return Refuse(error);
    {
        // From here on the kernel marks as the settings say. The bytes that
        // waited in it from before came unmarked, unless it marked already:
        // they pass as they are. One that comes between the settings and the
        // count would be taken as one of them.
        int waiting = 0;
        if (settings.parityCheck && !MarksBadBytes(settings) && ioctl(handle, FIONREAD, &waiting) != 0)
            waiting = 0;
        std::lock_guard<std::mutex> guard(m_marksLock);
        if (settings.parityCheck)
        {
            TParityMarkDecoder& decoder = m_marks[handle].decoder;
            decoder.Reset();
            decoder.PassUnmarked(static_cast<size_t>(std::max(waiting, 0)));
        }
        else
        {
            m_marks.erase(handle);
        }
    }
    // With CRTSCTS the driver drives RTS from here on; it starts asserted.
    if (!SetModemLines(handle, TIOCM_RTS, settings.rtsControl != LINE_CONTROL_DISABLE))
        return Refuse(errno);
    // DTR as receive-ready stays asserted while the port is open: the program
    // never sends, so there is no output for DSR to hold back.
    return SetModemLines(handle, TIOCM_DTR, settings.dtrControl != LINE_CONTROL_DISABLE) || Refuse(errno);
}

TMarkedInput* TLinuxSerialLayer::MarksOf(TSerialHandle handle)
{
    std::lock_guard<std::mutex> guard(m_marksLock);
    const auto marks = m_marks.find(handle);
    return marks != m_marks.end() ? &marks->second : nullptr;
}

int32_t TLinuxSerialLayer::BytesWaiting(TSerialHandle handle)
{
    // What the terminal layer holds, marks included where parity is marked.
    int waiting = 0;
    if (ioctl(handle, FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

uint32_t TLinuxSerialLayer::TakeMarkedCount(TSerialHandle handle)
{
    TMarkedInput* marks = MarksOf(handle);
    return marks != nullptr ? marks->decoder.TakeBadCount() : 0;
}

bool TLinuxSerialLayer::WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got)
{
    *got = false;
    TMarkedInput* marks = MarksOf(handle);
    size_t taken = 0;
    // A byte decoded at the last take and not handed on yet comes first.
    if (marks != nullptr && marks->decoder.Pending() > 0)
    {
        *got = marks->decoder.Decode(nullptr, 0, byte, 1, &taken) == 1;
        return true;
    }
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(waitMs);
    for (;;)
    {
        // Rounded up, so that poll() never returns just before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        pollfd p{handle, POLLIN, 0};
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready == 0)
        {
            if (left > 0)
                continue;  // woken early; the deadline decides
            return true;   // the wait passed without a byte
        }
        if (p.revents & POLLIN)
        {
            uint8_t raw = 0;
            const ssize_t n = read(handle, &raw, 1);
            if (n == 1 && marks == nullptr)
            {
                *byte = raw;
                *got = true;
                return true;
            }
            if (n == 1)
            {
                // Inside a mark: its other bytes come with it, and the
                // decoder keeps what it has seen until the next wait or take.
                *got = marks->decoder.Decode(&raw, 1, byte, 1, &taken) == 1;
                if (*got)
                    return true;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            return false;  // end of file (the terminal was hung up) or a read error
        }
        return false;  // POLLERR, POLLHUP or POLLNVAL without bytes
    }
}

bool TLinuxSerialLayer::TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead)
{
    *bytesRead = 0;
    if (buffer == nullptr || count <= 0)
        return true;
    auto* out = static_cast<uint8_t*>(buffer);
    const size_t room = static_cast<size_t>(count);
    size_t got = 0;
    TMarkedInput* marks = MarksOf(handle);
    if (marks == nullptr)
    {
        const bool ok = ReadAvailable(handle, out, room, &got);
        *bytesRead = static_cast<int32_t>(got);
        return ok;
    }

    // No more raw bytes than fit with what is pending: marks only shrink.
    TParityMarkDecoder& decoder = marks->decoder;
    const size_t rawRoom = room - std::min(room, decoder.Pending());
    if (marks->raw.size() < rawRoom)
        marks->raw.resize(rawRoom);
    const bool ok = rawRoom == 0 || ReadAvailable(handle, marks->raw.data(), rawRoom, &got);
    if (!ok && decoder.Pending() == 0)
        return false;
    // A failure with bytes pending hands them on; it shows at the next call.
    size_t taken = 0;
    *bytesRead = static_cast<int32_t>(decoder.Decode(marks->raw.data(), got, out, room, &taken));
    return true;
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

bool TLinuxSerialLayer::RequestLowLatency(TSerialHandle handle)
{
    serial_struct info{};
    if (m_serialInfo(handle, TIOCGSERIAL, &info) != 0)
        return false;  // no serial_struct: pseudo-terminals, many USB drivers
    if (info.flags & ASYNC_LOW_LATENCY)
        return true;  // set by the user already; not ours to take back
    // Everything else goes back as the driver reported it: an ordinary user
    // may change only the flags of ASYNC_USR_MASK.
    info.flags |= ASYNC_LOW_LATENCY;
    if (m_serialInfo(handle, TIOCSSERIAL, &info) != 0)
        return false;
    // Drivers that take serial_struct only for its delays keep no flags.
    serial_struct now{};
    const bool kept = m_serialInfo(handle, TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY) != 0;
    if (kept)
    {
        std::lock_guard<std::mutex> lock(m_lowLatencyLock);
        m_lowLatencySet.insert(handle);
    }
    return kept;
}

void TLinuxSerialLayer::PutBackLatency(TSerialHandle handle)
{
    {
        std::lock_guard<std::mutex> lock(m_lowLatencyLock);
        if (m_lowLatencySet.erase(handle) == 0)
            return;
    }
    // Only the flag this layer set changes. A device that has gone (EIO)
    // took its flag with it; a refusal now leaves the adapter in low latency
    // until it is unplugged, which costs more USB traffic and nothing else.
    serial_struct info{};
    if (m_serialInfo(handle, TIOCGSERIAL, &info) != 0)
        return;
    info.flags &= ~ASYNC_LOW_LATENCY;
    (void)m_serialInfo(handle, TIOCSSERIAL, &info);
}

bool TLinuxSerialLayer::GetModemStatus(TSerialHandle handle, TModemStatus* status)
{
    int lines = 0;
    if (status == nullptr || m_modem(handle, TIOCMGET, &lines) != 0)
        return false;
    status->lines = static_cast<uint8_t>(((lines & TIOCM_CTS) ? MODEM_CTS : 0) | ((lines & TIOCM_DSR) ? MODEM_DSR : 0) |
                                         ((lines & TIOCM_CD) ? MODEM_DCD : 0) | ((lines & TIOCM_RI) ? MODEM_RI : 0));
    serial_icounter_struct icount{};
    status->counted = m_modem(handle, TIOCGICOUNT, &icount) == 0;
    if (!status->counted)
        return false;  // without counts, pulses between looks would go unseen; nor can such a driver wait
    status->changes[0] = static_cast<uint32_t>(icount.cts);
    status->changes[1] = static_cast<uint32_t>(icount.dsr);
    status->changes[2] = static_cast<uint32_t>(icount.dcd);
    status->changes[3] = static_cast<uint32_t>(icount.rng);
    return true;
}

TModemWait TLinuxSerialLayer::WaitForModemChange(TSerialHandle handle)
{
    InstallModemWake();
    {
        std::lock_guard<std::mutex> guard(m_modemLock);
        if (m_modemCancelled.count(handle) != 0)
            return TModemWait::Cancelled;
        m_modemWaiters[handle] = pthread_self();
    }
    // A thread that blocks signals (tamrisk-capture's stop signals) inherits
    // that; this one must take the wake.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, ModemWakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    const int result =
        m_modem(handle, TIOCMIWAIT,
                reinterpret_cast<void*>(static_cast<uintptr_t>(TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI)));
    const int error = errno;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> guard(m_modemLock);
        m_modemWaiters.erase(handle);
        cancelled = m_modemCancelled.count(handle) != 0;
    }
    m_modemLeft.notify_all();
    if (cancelled)
        return TModemWait::Cancelled;
    if (result == 0 || error == EINTR)
        return TModemWait::Changed;  // another signal: looking again costs nothing
    return TModemWait::Failed;
}

void TLinuxSerialLayer::CancelModemWait(TSerialHandle handle)
{
    std::unique_lock<std::mutex> guard(m_modemLock);
    m_modemCancelled.insert(handle);
    for (;;)
    {
        const auto waiter = m_modemWaiters.find(handle);
        if (waiter == m_modemWaiters.end())
            return;
        pthread_kill(waiter->second, ModemWakeSignal());
        m_modemLeft.wait_for(guard, MODEM_WAKE_AGAIN);
    }
}

void TLinuxSerialLayer::ResumeModemWaits(TSerialHandle handle)
{
    std::lock_guard<std::mutex> guard(m_modemLock);
    m_modemCancelled.erase(handle);
}

void TLinuxSerialLayer::CloseDevice(TSerialHandle handle)
{
    if (handle < 0)
        return;
    {
        // The number may come back with the next open.
        std::lock_guard<std::mutex> guard(m_modemLock);
        m_modemCancelled.erase(handle);
    }
    {
        std::lock_guard<std::mutex> guard(m_marksLock);
        m_marks.erase(handle);
    }
    PutBackLatency(handle);
    // A pseudo-terminal keeps TIOCEXCL after our last close while its master
    // stays open; clear it so that the device can be opened again at once.
    ioctl(handle, TIOCNXCL);
    close(handle);  // also drops the flock
}

}  // namespace

namespace {

// strerror_r is GNU's (returns the text) or POSIX's (fills the buffer),
// as the C library has it; either way the text is thread-safe. Only one of
// the two is called.
[[maybe_unused]] const char* ErrorText(const char* text, const char*)
{
    return text;
}

[[maybe_unused]] const char* ErrorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "";
}

}  // namespace

std::string SystemErrorText(int32_t code)
{
    if (code == 0)
        return std::string();
    char buffer[256] = {};
    return ErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

int SystemSerialInfoCall(int fd, unsigned long request, serial_struct* info)
{
    return ioctl(fd, request, info);
}

int SystemModemCall(int fd, unsigned long request, void* arg)
{
    if (request == TIOCMIWAIT)
        return ioctl(fd, request, reinterpret_cast<uintptr_t>(arg));
    return ioctl(fd, request, arg);
}

TSerialLayerInterface* CreateLinuxSerialLayer(TSerialInfoCall call, TModemCall modem)
{
    return new TLinuxSerialLayer(std::move(call), std::move(modem));
}

TSerialLayerInterface* CreatePlatformSerialLayer()
{
    return CreateLinuxSerialLayer(&SystemSerialInfoCall, &SystemModemCall);
}
