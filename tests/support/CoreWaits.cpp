// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduler's run delay of this process's threads, looked at every
// millisecond, a real-time probe per core and one of a pseudo-terminal's
// delivery.
#include "support/CoreWaits.h"

#include "support/SerialLine.h"

#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace {

constexpr int64_t LOOK_NS = 1'000'000;
// Shorter waits are the ordinary cost of a wake-up and are not noted.
constexpr int64_t NOTED_NS = 200'000;
// Cores probed at most: a probe per core wakes a thousand times a second.
constexpr size_t MAX_PROBES = 16;

// How long a thread has waited for a core so far (run_delay, the second
// field of its schedstat); -1 when it cannot be read (the thread has ended).
// /proc/TID is there for every thread, of this process or another.
int64_t RunDelayNs(pid_t thread)
{
    std::ifstream in("/proc/" + std::to_string(thread) + "/schedstat");
    int64_t running = 0;
    int64_t waiting = -1;
    in >> running >> waiting;
    return in ? waiting : -1;
}

}  // namespace

std::set<pid_t> ThreadIds(pid_t process)
{
    std::set<pid_t> ids;
    std::error_code error;
    const std::string tasks = process == 0 ? "/proc/self/task" : "/proc/" + std::to_string(process) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error))
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return ids;
}

TCoreWaits::TCoreWaits(std::set<pid_t> threads, bool probeCores) : m_threads(std::move(threads))
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (probeCores && sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    {
        std::vector<int> cores;
        for (int core = 0; core < CPU_SETSIZE && cores.size() < MAX_PROBES; ++core)
            if (CPU_ISSET(core, &allowed))
                cores.push_back(core);
        // Sized before any probe starts: each probe fills its own.
        m_stalls.resize(cores.size() + 1);
        for (size_t probe = 0; probe < cores.size(); ++probe)
            m_probes.emplace_back([this, core = cores[probe], &stalls = m_stalls[probe]] { Probe(core, stalls); });
        m_probes.emplace_back([this, &stalls = m_stalls.back()] { ProbeDelivery(stalls); });
    }
    m_thread = std::thread([this] { Run(); });
}

TCoreWaits::~TCoreWaits()
{
    Stop();
}

void TCoreWaits::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    for (std::thread& probe : m_probes)
        if (probe.joinable())
            probe.join();
}

int64_t TCoreWaits::LongestWaitBetween(int64_t from, int64_t to) const
{
    int64_t longest = 0;
    // A wait found ended at seenNs began waitedNs before it, and up to a look
    // earlier still.
    const auto look = [&](const std::vector<TWait>& waits) {
        for (const TWait& w : waits)
            if (w.seenNs >= from && w.seenNs - w.waitedNs - LOOK_NS <= to)
                longest = std::max(longest, w.waitedNs);
    };
    look(m_waits);
    for (const std::vector<TWait>& stalls : m_stalls)
        look(stalls);
    return longest;
}

void TCoreWaits::ProbeDelivery(std::vector<TWait>& stalls)
{
    const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) != 0)
        return;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return;
    termios raw{};
    if (tcgetattr(slave, &raw) == 0)
    {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    while (!m_stop.load())
    {
        const int64_t written = MonotonicNs();
        const char byte = 0x55;
        if (write(master, &byte, 1) != 1)
            break;
        pollfd in{slave, POLLIN, 0};
        int ready = 0;
        while ((ready = poll(&in, 1, 100)) == 0 && !m_stop.load())
        {}
        if (ready <= 0)
            break;  // told to stop before the byte came
        char got;
        if (read(slave, &got, 1) != 1)
            break;
        const int64_t now = MonotonicNs();
        if (now - written >= NOTED_NS)
            stalls.push_back({now, now - written});
        const int64_t due = now + LOOK_NS;
        const timespec wake{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR)
        {}
    }
    close(master);
    close(slave);
}

void TCoreWaits::Probe(int core, std::vector<TWait>& stalls)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
    // Without a real-time priority the probe would wait for the core like
    // any thread and tell nothing of the core itself.
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) != 0)
        return;
    m_watchesCores.store(true);
    while (!m_stop.load())
    {
        const int64_t due = MonotonicNs() + LOOK_NS;
        const timespec wake{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR)
        {}
        const int64_t now = MonotonicNs();
        if (now - due >= NOTED_NS)
            stalls.push_back({now, now - due});
    }
}

void TCoreWaits::Run()
{
    // Per thread: its run delay at the last look, and the wait it was in
    // then (its index in m_waits, or none). A wait that goes on past a look
    // shows at two looks or more, and is one wait.
    struct TLast
    {
        int64_t delay = -1;
        size_t wait = SIZE_MAX;
    };
    std::map<pid_t, TLast> last;
    for (const pid_t t : m_threads)
        last[t].delay = RunDelayNs(t);
    while (!m_stop.load())
    {
        std::this_thread::sleep_for(std::chrono::nanoseconds(LOOK_NS));
        const int64_t now = MonotonicNs();
        for (auto& [thread, l] : last)
        {
            const int64_t d = RunDelayNs(thread);
            if (l.delay >= 0 && d - l.delay >= NOTED_NS)
            {
                if (l.wait != SIZE_MAX)
                {
                    m_waits[l.wait].seenNs = now;
                    m_waits[l.wait].waitedNs += d - l.delay;
                }
                else
                {
                    l.wait = m_waits.size();
                    m_waits.push_back({now, d - l.delay});
                }
            }
            else
            {
                l.wait = SIZE_MAX;
            }
            l.delay = d;
        }
    }
}
