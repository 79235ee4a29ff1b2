// The log lock: a test-and-set flag that keeps the two readers and the GUI
// thread from using the log file at the same time. Standard library only.
//
// Thread contract: one holder belongs to one thread. Readers only try to take
// the lock and refuse their chunk when it is busy; the GUI thread takes it by
// waiting. A holder releases on every exit, or earlier through Release (before
// a pause, so that nobody waits for the pause).
#pragma once

#include <atomic>

class TLogLock
{
public:
    explicit TLogLock(std::atomic<bool>& flag) : m_flag(flag) {}
    ~TLogLock() { Release(); }

    TLogLock(const TLogLock&) = delete;
    TLogLock& operator=(const TLogLock&) = delete;

    // Takes the lock if it is free; false when somebody else holds it.
    [[nodiscard]] bool TryTake()
    {
        m_held = !m_flag.exchange(true, std::memory_order_acquire);
        return m_held;
    }

    // Waits, without sleeping, until the lock is free, then takes it. A record
    // takes microseconds, so a busy wait is cheaper than a sleep here.
    void TakeByWaiting()
    {
        while (m_flag.exchange(true, std::memory_order_acquire))
        {
        }
        m_held = true;
    }

    void Release()
    {
        if (!m_held)
            return;
        m_held = false;
        m_flag.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool>& m_flag;
    bool m_held = false;
};
