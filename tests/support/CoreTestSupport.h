// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces that the tests without a display share: waiting for a
// condition, bytes to feed, and a low file size limit. Standard library and
// POSIX only; no GoogleTest, no wxWidgets.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// Polls `done` until it holds or `limit` has passed; false on the time-out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// `size` bytes of every value, in an order that differs for each seed, so
// that a byte lost, doubled or taken from the other port shows.
inline std::vector<uint8_t> FeedBytes(size_t size, unsigned seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes)
    {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// The process's file size limit set low: writes past it fail with EFBIG, as on
// a full disk, after a partial write up to the limit.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
    }
    ~FileSizeLimit()
    {
        Lift();
        signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Set(rlim_t bytes)
    {
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void Lift() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
