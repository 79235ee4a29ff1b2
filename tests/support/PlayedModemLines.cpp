// SPDX-License-Identifier: GPL-3.0-or-later
// The played modem lines: TIOCMGET, TIOCGICOUNT and TIOCMIWAIT per device.
#include "support/PlayedModemLines.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace {

// The longest sleep of a wait: a wait looks at the steps this often, and a
// signal that lands between two sleeps is sent again by the layer.
constexpr std::chrono::milliseconds SLEEP_MAX(10);

// The position found here indexes TDevice::changes, and Answer reads those counts as CTS, DSR, DCD
// and RI, so MODEM_LINES has to keep that order. A step must name exactly one line; several bits
// together match no entry. The sizeof is a count of entries only while each is one byte wide.
size_t IndexOf(uint8_t line)
{
    for (size_t i = 0; i < sizeof MODEM_LINES; ++i)
        if (MODEM_LINES[i] == line)
            return i;
    return 0;
}

bool SameCounts(const uint32_t (&a)[4], const uint32_t (&b)[4])
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace

bool TPlayedModemLines::Play(const std::string& path, uint8_t lines, std::vector<TStep> steps)
{
    struct stat st
    {};
    // Devices are keyed by device number, not by path, so that Answer, which has only a
    // descriptor, finds the same entry through fstat.
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    TDevice& device = m_devices[st.st_rdev];
    device.lines = lines;
    device.steps = std::move(steps);
    return true;
}

void TPlayedModemLines::Begin()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_begun = true;
    m_begin = std::chrono::steady_clock::now();
}

int TPlayedModemLines::Waits(const std::string& path)
{
    struct stat st
    {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_devices.find(st.st_rdev);
    return found != m_devices.end() ? found->second.waits : 0;
}

bool TPlayedModemLines::ChangeBeforeNextWait(const std::string& path, uint8_t line, TStepKind kind)
{
    struct stat st
    {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_devices.find(st.st_rdev);
    if (found == m_devices.end())
        return false;
    // The time of 0 is never read: Answer applies this list whole, in the order of the calls,
    // whatever the clock says.
    found->second.beforeWait.push_back({std::chrono::milliseconds(0), line, kind});
    return true;
}

TModemCall TPlayedModemLines::Call()
{
    // The function holds a bare pointer to this object, which must outlive every copy of it.
    return [this](int fd, unsigned long request, void* arg) { return Answer(fd, request, arg); };
}

void TPlayedModemLines::Apply(TDevice& device)
{
    if (!m_begun)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Stops at the first step still to come, hence the need for time order. With steps at 5, 20
    // and 30 ms, a look at 22 ms applies two and leaves done at 2.
    while (device.done < device.steps.size() && m_begin + device.steps[device.done].at <= now)
        ApplyStep(device, device.steps[device.done++]);
}

void TPlayedModemLines::ApplyStep(TDevice& device, const TStep& step)
{
    uint32_t& count = device.changes[IndexOf(step.line)];
    const bool on = (device.lines & step.line) != 0;
    // Counts transitions, not steps: from off, On, On, Pulse, Off leaves the count at 1, 1, 3, 4.
    // A pulse leaves the line's state as it was.
    if (step.kind == TStepKind::Pulse)
        count += 2;
    else if ((step.kind == TStepKind::On) != on)
        ++count;
    if (step.kind == TStepKind::On)
        device.lines = static_cast<uint8_t>(device.lines | step.line);
    else if (step.kind == TStepKind::Off)
        device.lines = static_cast<uint8_t>(device.lines & ~step.line);
}

int TPlayedModemLines::Answer(int fd, unsigned long request, void* arg)
{
    struct stat st
    {};
    if (fstat(fd, &st) != 0)
        return -1;
    std::unique_lock<std::mutex> guard(m_lock);
    const auto found = m_devices.find(st.st_rdev);
    if (found == m_devices.end())
    {
        // Released first because the kernel's own TIOCMIWAIT can block, and would keep every other
        // device's calls waiting for the lock.
        guard.unlock();
        return SystemModemCall(fd, request, arg);
    }
    TDevice& device = found->second;
    // No thread plays the steps; they take effect when a request looks, so each request first
    // catches up with the clock.
    Apply(device);
    if (request == TIOCMGET)
    {
        const uint8_t l = device.lines;
        *static_cast<int*>(arg) = ((l & MODEM_CTS) ? TIOCM_CTS : 0) | ((l & MODEM_DSR) ? TIOCM_DSR : 0) |
                                  ((l & MODEM_DCD) ? TIOCM_CD : 0) | ((l & MODEM_RI) ? TIOCM_RI : 0);
        return 0;
    }
    if (request == TIOCGICOUNT)
    {
        auto* icount = static_cast<serial_icounter_struct*>(arg);
        *icount = serial_icounter_struct{};
        icount->cts = static_cast<int>(device.changes[0]);
        icount->dsr = static_cast<int>(device.changes[1]);
        icount->dcd = static_cast<int>(device.changes[2]);
        icount->rng = static_cast<int>(device.changes[3]);
        return 0;
    }
    if (request != TIOCMIWAIT)
    {
        errno = ENOTTY;
        return -1;
    }
    ++device.waits;
    // These changes must land before the counts are copied below; copied earlier, they would end
    // this very wait.
    for (const TStep& step : device.beforeWait)
        ApplyStep(device, step);
    device.beforeWait.clear();
    uint32_t seen[4];
    std::copy(std::begin(device.changes), std::end(device.changes), seen);
    for (;;)
    {
        Apply(device);
        if (!SameCounts(seen, device.changes))
            return 0;
        // Wakes at the next step if that comes sooner: with a step 3 ms away the sleep is 3 ms,
        // otherwise 10 ms.
        auto wake = std::chrono::steady_clock::now() + SLEEP_MAX;
        if (m_begun && device.done < device.steps.size())
            wake = std::min(wake, m_begin + device.steps[device.done].at);
        // Other threads may use the devices during the sleep. The reference stays good, since map
        // entries do not move and none is erased.
        guard.unlock();
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - std::chrono::steady_clock::now());
        // A step that fell due meanwhile makes this zero or negative; the loop then applies it
        // without sleeping.
        if (left.count() > 0)
        {
            timespec sleep{static_cast<time_t>(left.count() / 1000000000),
                           static_cast<long>(left.count() % 1000000000)};
            if (nanosleep(&sleep, nullptr) != 0 && errno == EINTR)
                return -1;  // errno EINTR, as a driver's interrupted wait
        }
        guard.lock();
    }
}
