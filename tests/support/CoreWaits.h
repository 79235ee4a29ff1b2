// SPDX-License-Identifier: GPL-3.0-or-later
// How long the machine kept threads of this process from running, or from
// their bytes, and when: for the tests and the benchmarks that time the
// capture, to tell a program that was late from a machine that kept it
// waiting. Linux only; standard library and libutil's openpty.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

// The threads of this process now; with `process`, of that process.
std::set<pid_t> ThreadIds(pid_t process = 0);

// Watches some threads of this process: a thread of its own looks at their
// run delay (the time they spent ready to run, waiting for a core) every
// millisecond and notes each wait of 0.2 ms or more. A reader that waits for
// a core longer than a pause on its line lasts finds the next bytes already
// there and cannot tell that there was a pause.
//
// A virtual machine's core may also stop running altogether while the host
// runs something else; the thread that was on it then seems to run, and no
// run delay shows. Where this process may have a real-time priority, a probe
// of that priority pinned to each core wakes every millisecond and notes how
// late it woke: a real-time thread waits for nothing but its core.
//
// And the kernel hands what is written into a terminal to its reader from a
// worker thread of ordinary priority (the flip buffer's work), for a serial
// driver as for a pseudo-terminal: on a busy machine that worker may wait,
// and the bytes reach no reader meanwhile. Where the probes have their
// priority, one more writes a byte into a pseudo-terminal of its own every
// millisecond and notes how late it could read it.
//
// Thread contract: made, stopped and asked on one thread; its own threads
// fill m_waits and m_stalls[core] until Stop has joined them.
class TCoreWaits
{
public:
    // Starts watching `threads` (thread ids, of this process or of a child
    // such as a capture program the test runs), and with
    // `probeCores` the cores where that is permitted.
    explicit TCoreWaits(std::set<pid_t> threads, bool probeCores = true);
    ~TCoreWaits();
    TCoreWaits(const TCoreWaits&) = delete;
    TCoreWaits& operator=(const TCoreWaits&) = delete;

    void Stop();

    // Whether the cores are watched too (the probes got their priority).
    bool WatchesCores() const { return m_watchesCores.load(); }

    // After Stop: the longest wait for a core that one of the threads was in,
    // the longest a core stood still or a written byte took to reach its
    // reader, at some moment between `from` and `to` (CLOCK_MONOTONIC
    // nanoseconds).
    int64_t LongestWaitBetween(int64_t from, int64_t to) const;

private:
    struct TWait
    {
        int64_t seenNs = 0;    // when the look found it ended
        int64_t waitedNs = 0;  // how long it lasted, at least
    };

    void Run();
    void Probe(int core, std::vector<TWait>& stalls);
    void ProbeDelivery(std::vector<TWait>& stalls);

    const std::set<pid_t> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_watchesCores{false};
    std::vector<TWait> m_waits;
    std::vector<std::vector<TWait>> m_stalls;  // per probe, the delivery probe's last
    std::vector<std::thread> m_probes;
    std::thread m_thread;
};
