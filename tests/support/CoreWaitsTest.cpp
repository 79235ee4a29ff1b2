// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduler's waits that the record tests hold against the machine rather
// than the program: a thread kept from its core by others shows its wait, at
// the time it happened, and a thread that sleeps shows none; a core held by
// a real-time thread shows as a core standing still.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/CoreWaits.h"
#include "support/SerialLine.h"

namespace {

using namespace std::chrono_literals;

// Keeps the calling thread on one core.
bool PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

TEST(CoreWaits, AThreadKeptFromItsCoreShowsItsWaitWhenItHappened)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;

    // The watched thread blocks, then spins on one core beside two others
    // that spin there too: it is ready to run two thirds of the time and not
    // running.
    std::atomic<bool> done{false};
    std::promise<pid_t> id;
    std::promise<void> go;
    auto spin = [&] {
        const bool pinned = PinTo(cpu);
        while (!done.load())
        {}
        return pinned;
    };
    std::thread watched([&] {
        id.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        go.get_future().wait();
        spin();
    });
    const pid_t watchedId = id.get_future().get();
    EXPECT_TRUE(ThreadIds().count(watchedId));

    // The thread's own waits alone: a probed core may stand still at any
    // time on a virtual machine.
    TCoreWaits waits({watchedId}, false);
    const int64_t quietFrom = MonotonicNs();
    std::this_thread::sleep_for(100ms);
    const int64_t quietTo = MonotonicNs();
    std::this_thread::sleep_for(50ms);
    const int64_t busyFrom = MonotonicNs();
    std::vector<std::thread> others;
    std::atomic<bool> othersPinned{true};
    for (int i = 0; i < 2; ++i)
        others.emplace_back([&] { othersPinned = spin() && othersPinned; });
    go.set_value();
    std::this_thread::sleep_for(300ms);
    const int64_t busyTo = MonotonicNs();
    done.store(true);
    watched.join();
    for (std::thread& t : others)
        t.join();
    waits.Stop();
    ASSERT_TRUE(othersPinned.load());

    // While it was blocked it waited for no core.
    EXPECT_EQ(waits.LongestWaitBetween(quietFrom, quietTo), 0);
    // Sharing a core three ways, it waited at least a millisecond on end.
    EXPECT_GE(waits.LongestWaitBetween(busyFrom, busyTo), 1'000'000);
    // A thread that has ended is no longer listed.
    EXPECT_FALSE(ThreadIds().count(watchedId));
}

TEST(CoreWaits, ACoreThatRunsNothingElseShowsAsAStallWherePermitted)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        ++cpu;

    TCoreWaits waits({});
    // The probes take their priority as they start.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!waits.WatchesCores() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!waits.WatchesCores())
        GTEST_SKIP() << "no real-time priority here: the cores are not probed";

    // A real-time thread of the probe's own priority holds one core for 30
    // ms: the probe there cannot run, as when a virtual machine's core is
    // taken away by its host.
    const int64_t from = MonotonicNs();
    bool held = false;
    std::thread([&] {
        const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
        held = PinTo(cpu) && pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
        const int64_t until = MonotonicNs() + 30'000'000;
        while (held && MonotonicNs() < until)
        {}
    }).join();
    const int64_t to = MonotonicNs();
    waits.Stop();
    ASSERT_TRUE(held);
    EXPECT_GE(waits.LongestWaitBetween(from, to), 10'000'000);
}

}  // namespace
