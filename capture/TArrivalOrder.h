// The order in which the readers' chunks go to the log: the chunk whose first
// bytes came earlier is written first. Needs the standard library only.
//
// A reader takes its place when a read receives its first bytes (Enter), waits
// for its turn before it hands the chunk over (WaitTurn) and gives the place up
// once the chunk is written or dropped (Leave). The arrival time is taken under
// the same lock that decides the order, so a chunk that was stamped earlier is
// also ahead in the order: a reader whose read is still running holds back a
// finished chunk of the other reader that came after its first bytes.
//
// Thread contract: every member may be called on any thread; m_lock guards the
// places. Each reader uses its own slot (0 .. MAX_READERS - 1) and calls
// Enter, WaitTurn and Leave only on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct TArrivalTime
{
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static TArrivalTime Now();
};

class TArrivalOrder
{
public:
    static constexpr unsigned MAX_READERS = 2;

    // Stamps the slot's new chunk and places it behind every chunk stamped before.
    TArrivalTime Enter(unsigned slot);
    // Waits until no other slot holds a chunk stamped earlier, at most `limit`;
    // true when it is the slot's turn.
    [[nodiscard]] bool WaitTurn(unsigned slot, std::chrono::milliseconds limit);
    // Gives up the slot's place and lets the next chunk go.
    void Leave(unsigned slot);
    // Whether the slot holds a chunk now: read, or being read, and not yet
    // written.
    bool IsHolding(unsigned slot);

private:
    bool IsFirst(unsigned slot) const;

    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_nextTicket = 1;
    uint64_t m_held[MAX_READERS] = {};  // 0: the slot holds no chunk
};
