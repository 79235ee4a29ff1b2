// A change count that threads can wait on: the byte sink's readers wait here
// after a refusal until something that could change the answer has changed (a
// log file created, the simulated trigger dropped), instead of asking again at
// once. Standard library only.
//
// Thread contract: any thread may call any member. Take Seen() before looking
// at the state that decides, so that a change made after that look always
// ends the wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TChangeSignal
{
public:
    uint64_t Seen() const { return m_changes.load(std::memory_order_acquire); }

    void Notify()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_changes.fetch_add(1, std::memory_order_release);
        }
        m_changed.notify_all();
    }

    // Waits until a change after `seen`, at most `limit`; true on a change.
    bool WaitForChange(uint64_t seen, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_changes.load(std::memory_order_relaxed) != seen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<uint64_t> m_changes{0};
};
