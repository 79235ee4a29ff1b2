// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line model: its schedule, the adapter's deliveries and the
// feeder, on a thread or in a child process.
//
// The feeder's loop runs in a child process of a process with other threads
// too, so it makes only system calls that take no lock of the C library
// (clock_gettime, clock_nanosleep, poll, write, close_range,
// sched_setscheduler, setpriority, _exit) and allocates nothing:
// a lock another thread held at the fork would stay locked in the child.
#include "support/SerialLine.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace {

constexpr int64_t NS_PER_S = 1'000'000'000;
// The longest the feeder sleeps or waits for room before it looks whether
// it is told to stop.
constexpr int64_t STOP_LOOK_NS = 50'000'000;
// The feeder wakes at most this often: the default timer slack, by which the
// kernel lets an ordinary thread's wake-ups run late anyway. A real-time
// thread has no slack, and would otherwise wake for every byte at high rates.
constexpr int64_t MIN_WAKE_NS = 50'000;
// The nice value of a feeder that asks for a higher priority and may not
// have a real-time one.
constexpr int RAISED_NICE = -10;
// How long a child told to stop may take before it is killed.
constexpr auto STOP_GRACE = std::chrono::milliseconds(200);

enum TFeedState : int
{
    FEED_RUNNING = 0,
    FEED_COMPLETE = 1,
    FEED_FAILED = 2,   // a write failed
    FEED_STOPPED = 3,  // told to stop before the end
};

int64_t ClockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * NS_PER_S + t.tv_nsec;
}

std::string SystemError(const char* call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

}  // namespace

int64_t MonotonicNs()
{
    return ClockNs(CLOCK_MONOTONIC);
}

int64_t LocalMsOfDay(int64_t realtimeNs)
{
    const int64_t ms = realtimeNs / 1'000'000;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * int64_t{1000} + ms % 1000;
}

// ---------------------------------------------------------------------------
// Time and schedule.

TLineTime TLineTime::Now()
{
    const int64_t before = ClockNs(CLOCK_MONOTONIC);
    const int64_t real = ClockNs(CLOCK_REALTIME);
    const int64_t after = ClockNs(CLOCK_MONOTONIC);
    return {before + (after - before) / 2, real};
}

TLineTime TLineTime::In(std::chrono::nanoseconds lead)
{
    return Now() + lead;
}

TLineSchedule::TLineSchedule(uint32_t rate, const TLineFrame& frame)
    : m_rate(rate > 0 ? rate : 1), m_frame(frame), m_halfBits(FrameHalfBits(frame))
{}

int64_t TLineSchedule::CharactersNs(int64_t n) const
{
    // Half bits times a second over twice the rate: whole for every frame.
    return n * m_halfBits * NS_PER_S / (int64_t{2} * m_rate);
}

bool TLineSchedule::AddAt(std::chrono::nanoseconds start, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || start.count() < EndNs() || start.count() < 0)
        return false;
    m_messages.push_back({start.count(), m_bytes.size(), bytes.size()});
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return true;
}

void TLineSchedule::AddAfter(std::chrono::nanoseconds pause, const std::vector<uint8_t>& bytes)
{
    const int64_t start = EndNs() + std::max<int64_t>(0, pause.count());
    if (!bytes.empty())
    {
        m_messages.push_back({start, m_bytes.size(), bytes.size()});
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
}

size_t TLineSchedule::MessageOf(size_t i) const
{
    // The last message that begins at or before byte i.
    const auto after = std::upper_bound(m_messages.begin(), m_messages.end(), i,
                                        [](size_t at, const TLineMessage& m) { return at < m.first; });
    return after == m_messages.begin() ? 0 : static_cast<size_t>(after - m_messages.begin()) - 1;
}

int64_t TLineSchedule::WireNs(size_t i) const
{
    if (m_messages.empty())
        return 0;
    const TLineMessage& m = m_messages[MessageOf(i)];
    // Counted from the message's start, not added up byte by byte, so that
    // a rate whose character time is no whole number of nanoseconds never
    // drifts.
    return m.startNs + CharactersNs(static_cast<int64_t>(i - m.first + 1));
}

int64_t TLineSchedule::EndNs() const
{
    return m_bytes.empty() ? 0 : WireNs(m_bytes.size() - 1);
}

// ---------------------------------------------------------------------------
// The feeder.

// Shared with a child feeder: it writes its writes and its state here.
struct TLineFeedShared
{
    std::atomic<int> state{FEED_RUNNING};
    std::atomic<bool> stop{false};
    std::atomic<size_t> writes{0};
    std::atomic<bool> raised{false};
    size_t capacity = 0;
    bool raise = false;
    TLineWrite* Writes() { return reinterpret_cast<TLineWrite*>(this + 1); }
};
static_assert(sizeof(TLineFeedShared) % alignof(TLineWrite) == 0, "the writes follow the block aligned");

namespace {

// The delivery that begins with byte i.
TLineDelivery NextDelivery(const TLineSchedule& schedule, const TLineAdapter& adapter, size_t i)
{
    if (!adapter.Batches())
        return {i + 1, schedule.WireNs(i)};
    const size_t total = schedule.Bytes().size();
    const int64_t deadline = schedule.WireNs(i) + adapter.latency.count();
    size_t end = i + 1;
    while (end < total && end - i < adapter.batchBytes && schedule.WireNs(end) <= deadline)
        ++end;
    // Full: it goes as its last byte comes; otherwise when the latency is up.
    return end - i == adapter.batchBytes ? TLineDelivery{end, schedule.WireNs(end - 1)} : TLineDelivery{end, deadline};
}

// Sleeps until `monotonicNs`, looking at `stop` every STOP_LOOK_NS; false
// when told to stop.
bool SleepUntil(int64_t monotonicNs, const std::atomic<bool>& stop)
{
    for (;;)
    {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const int64_t now = ClockNs(CLOCK_MONOTONIC);
        if (now >= monotonicNs)
            return true;
        const int64_t until = std::min(monotonicNs, now + STOP_LOOK_NS);
        const timespec wake{static_cast<time_t>(until / NS_PER_S), static_cast<long>(until % NS_PER_S)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR)
        {}
    }
}

// Writes all of [data, data + size); waits for room at most STOP_LOOK_NS at a
// time. FEED_COMPLETE when written.
int WriteAll(int fd, const uint8_t* data, size_t size, const std::atomic<bool>& stop)
{
    while (size > 0)
    {
        // A master whose reader has stopped reading has no room; a plain
        // write would then wait for good.
        pollfd room{fd, POLLOUT, 0};
        const int ready = poll(&room, 1, static_cast<int>(STOP_LOOK_NS / 1'000'000));
        if (ready < 0 && errno != EINTR)
            return FEED_FAILED;
        if (ready <= 0)
        {
            if (stop.load(std::memory_order_relaxed))
                return FEED_STOPPED;
            continue;
        }
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FEED_FAILED;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return FEED_COMPLETE;
}

// The feeder's loop: at each wake, every delivery that is due goes out in one
// write. Returns the final state.
int Feed(int fd, const TLineSchedule& schedule, const TLineAdapter& adapter, int64_t originNs, TLineFeedShared& shared)
{
    // On Linux a scheduling policy and a nice value are the calling thread's
    // own. The lowest real-time priority wakes the feeder at once; without
    // the right to it, a lower nice value at least weighs it more.
    if (shared.raise)
    {
        const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
        if (sched_setscheduler(0, SCHED_FIFO, &lowest) == 0 || setpriority(PRIO_PROCESS, 0, RAISED_NICE) == 0)
            shared.raised.store(true, std::memory_order_relaxed);
    }
    const std::vector<uint8_t>& bytes = schedule.Bytes();
    const size_t total = bytes.size();
    TLineWrite* writes = shared.Writes();
    int64_t lastWake = 0;
    size_t i = 0;
    while (i < total)
    {
        const TLineDelivery next = NextDelivery(schedule, adapter, i);
        if (!SleepUntil(std::max(originNs + next.dueNs, lastWake + MIN_WAKE_NS), shared.stop))
            return FEED_STOPPED;
        const int64_t now = ClockNs(CLOCK_MONOTONIC);
        lastWake = now;
        size_t end = next.end;
        while (end < total)
        {
            const TLineDelivery more = NextDelivery(schedule, adapter, end);
            if (originNs + more.dueNs > now)
                break;
            end = more.end;
        }
        TLineWrite w;
        w.from = i;
        w.to = end;
        w.dueNs = next.dueNs;
        w.beganNs = ClockNs(CLOCK_MONOTONIC) - originNs;
        const int state = WriteAll(fd, bytes.data() + i, end - i, shared.stop);
        w.endedNs = ClockNs(CLOCK_MONOTONIC) - originNs;
        if (state != FEED_COMPLETE)
            return state;
        const size_t at = shared.writes.load(std::memory_order_relaxed);
        if (at < shared.capacity)
        {
            writes[at] = w;
            shared.writes.store(at + 1, std::memory_order_release);
        }
        i = end;
    }
    return FEED_COMPLETE;
}

}  // namespace

TSerialLine::TSerialLine(TLineSchedule schedule, TLineAdapter adapter)
    : m_schedule(std::move(schedule)), m_adapter(adapter)
{
    if (m_adapter.batchBytes == 0)
        m_adapter.latency = std::chrono::nanoseconds(0);
}

TSerialLine::~TSerialLine()
{
    if (m_started)
        (void)Wait(std::chrono::milliseconds(0));
    if (m_shared != nullptr)
    {
        m_shared->~TLineFeedShared();
        munmap(m_shared, m_sharedSize);
    }
}

bool TSerialLine::Prepare(int fd, TLineTime origin)
{
    if (m_started)
    {
        m_error = "the line is fed already";
        return false;
    }
    // At most one write per byte.
    const size_t capacity = std::max<size_t>(1, m_schedule.Bytes().size());
    m_sharedSize = sizeof(TLineFeedShared) + capacity * sizeof(TLineWrite);
    void* block =
        mmap(nullptr, m_sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
    {
        m_error = SystemError("mmap");
        m_sharedSize = 0;
        return false;
    }
    m_shared = new (block) TLineFeedShared;
    m_shared->capacity = capacity;
    m_shared->raise = m_raise;
    m_fd = fd;
    m_origin = origin;
    return true;
}

bool TSerialLine::StartThread(int fd, TLineTime origin)
{
    if (!Prepare(fd, origin))
        return false;
    try
    {
        m_thread = std::thread([this] {
            m_shared->state.store(Feed(m_fd, m_schedule, m_adapter, m_origin.monotonicNs, *m_shared),
                                  std::memory_order_release);
        });
    }
    catch (const std::system_error& e)
    {
        m_error = std::string("cannot start the feeder thread: ") + e.what();
        return false;
    }
    m_started = true;
    return true;
}

bool TSerialLine::StartChild(int fd, TLineTime origin)
{
    if (!Prepare(fd, origin))
        return false;
    const pid_t pid = fork();
    if (pid < 0)
    {
        m_error = SystemError("fork");
        return false;
    }
    if (pid == 0)
    {
        // Only the master stays open (and the standard streams): a device the
        // program opened, or a log it writes, must not be held open by a
        // feeder that outlives the program's close.
        if (fd > 3)
            close_range(3, static_cast<unsigned>(fd) - 1, 0);
        close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
        const int state = Feed(fd, m_schedule, m_adapter, m_origin.monotonicNs, *m_shared);
        m_shared->state.store(state, std::memory_order_release);
        _exit(state == FEED_COMPLETE ? 0 : 1);
    }
    m_child = pid;
    m_started = true;
    return true;
}

bool TSerialLine::Wait(std::chrono::milliseconds timeout)
{
    if (!m_started)
        return m_complete;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto ended = [this] { return m_shared->state.load(std::memory_order_acquire) != FEED_RUNNING; };
    if (m_child > 0)
    {
        int status = 0;
        bool reaped = false;
        bool told = false;
        while (!reaped)
        {
            const pid_t r = waitpid(m_child, &status, WNOHANG);
            if (r == m_child || (r < 0 && errno != EINTR))
            {
                reaped = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!told && now >= deadline)
            {
                m_shared->stop.store(true);
                told = true;
            }
            else if (told && now >= deadline + STOP_GRACE)
            {
                kill(m_child, SIGKILL);
                while (waitpid(m_child, &status, 0) < 0 && errno == EINTR)
                {}
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_child = 0;
    }
    else
    {
        while (!ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_shared->stop.store(true);
        m_thread.join();
    }
    m_started = false;
    Collect();
    const int state = m_shared->state.load(std::memory_order_acquire);
    m_complete = state == FEED_COMPLETE;
    m_raised = m_shared->raised.load(std::memory_order_relaxed);
    if (!m_complete && m_error.empty())
        m_error = state == FEED_FAILED    ? "a write into the line failed"
                  : state == FEED_STOPPED ? "the feed did not end in time"
                                          : "the feeder ended without finishing";
    return m_complete;
}

void TSerialLine::Collect()
{
    const size_t count = m_shared->writes.load(std::memory_order_acquire);
    m_writes.assign(m_shared->Writes(), m_shared->Writes() + count);
}

std::vector<TLineDelivery> TSerialLine::Plan() const
{
    std::vector<TLineDelivery> plan;
    for (size_t i = 0; i < m_schedule.Bytes().size();)
    {
        plan.push_back(NextDelivery(m_schedule, m_adapter, i));
        i = plan.back().end;
    }
    return plan;
}

const TLineWrite* TSerialLine::WriteOf(size_t i) const
{
    const auto it =
        std::upper_bound(m_writes.begin(), m_writes.end(), i, [](size_t at, const TLineWrite& w) { return at < w.to; });
    return it != m_writes.end() && it->from <= i ? &*it : nullptr;
}
