// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated trigger: while it is on, it rises every `period` milliseconds,
// counted from a fixed origin (the program's start), and holds logging back
// until it drops `pulse` - 1 milliseconds later. A pulse of 1 rises and drops
// in the same millisecond and holds nothing back; a pulse longer than the
// period never drops. Its level follows from the clock alone, so nothing has
// to tick while it runs. Standard library only.
//
// Thread contract: Set is called on any thread; HeldUntil on any thread. The
// switch and the two timings are packed into one atomic word, so that a
// reader never sees a period of one setting with the pulse of another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

// The millisecond (counted from the origin) at which a trigger that is raised
// at millisecond `ms` drops; nullopt when it is not raised at `ms`. With a
// pulse longer than the period it never drops: UINT64_MAX.
constexpr std::optional<uint64_t> TriggerDropsAt(uint64_t ms, uint32_t period, uint32_t pulse)
{
    period = period ? period : 1;
    pulse = pulse ? pulse : 1;
    if (pulse > period)
        return UINT64_MAX;
    const uint64_t start = ms - ms % period;
    if (ms - start + 1 >= pulse)
        return std::nullopt;
    return start + pulse - 1;
}

class TSimulatedTrigger
{
public:
    using Clock = std::chrono::steady_clock;

    explicit TSimulatedTrigger(Clock::time_point origin = Clock::now()) : m_origin(origin) {}

    // Switches the trigger and sets its period and pulse in milliseconds
    // (0 counts as 1).
    void Set(bool on, uint32_t period, uint32_t pulse)
    {
        m_state.store((static_cast<uint64_t>(on) << 63) | (static_cast<uint64_t>(period & 0x7FFFFFFF) << 32) | pulse,
                      std::memory_order_relaxed);
    }

    bool IsOn() const { return (m_state.load(std::memory_order_relaxed) >> 63) != 0; }
    uint32_t Period() const
    {
        return static_cast<uint32_t>(m_state.load(std::memory_order_relaxed) >> 32) & 0x7FFFFFFF;
    }
    uint32_t Pulse() const { return static_cast<uint32_t>(m_state.load(std::memory_order_relaxed)); }

    // When the trigger drops if it holds logging back at `now`; nullopt when it
    // does not. Clock::time_point::max() when it never drops while on.
    std::optional<Clock::time_point> HeldUntil(Clock::time_point now) const
    {
        const uint64_t state = m_state.load(std::memory_order_relaxed);
        if ((state >> 63) == 0 || now < m_origin)
            return std::nullopt;
        const uint64_t ms =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_origin).count());
        const std::optional<uint64_t> drop =
            TriggerDropsAt(ms, static_cast<uint32_t>(state >> 32) & 0x7FFFFFFF, static_cast<uint32_t>(state));
        if (!drop)
            return std::nullopt;
        if (*drop == UINT64_MAX)
            return Clock::time_point::max();
        return m_origin + std::chrono::milliseconds(*drop);
    }

private:
    const Clock::time_point m_origin;
    std::atomic<uint64_t> m_state{(uint64_t{1} << 32) | 1};  // off, period 1, pulse 1
};
