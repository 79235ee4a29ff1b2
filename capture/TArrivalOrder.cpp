// The arrival order of the readers' chunks.
#include "capture/TArrivalOrder.h"

TArrivalTime TArrivalTime::Now()
{
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

TArrivalTime TArrivalOrder::Enter(unsigned slot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held[slot] = m_nextTicket++;
    return TArrivalTime::Now();
}

bool TArrivalOrder::WaitTurn(unsigned slot, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, limit, [&] { return IsFirst(slot); });
}

void TArrivalOrder::Leave(unsigned slot)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_held[slot] == 0)
            return;
        m_held[slot] = 0;
    }
    m_changed.notify_all();
}

bool TArrivalOrder::IsHolding(unsigned slot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held[slot] != 0;
}

bool TArrivalOrder::IsFirst(unsigned slot) const
{
    const uint64_t mine = m_held[slot];
    for (unsigned other = 0; other < MAX_READERS; ++other)
    {
        if (other != slot && m_held[other] != 0 && m_held[other] < mine)
            return false;
    }
    return true;
}
