// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's tap: a bounded ring into which the log writer copies every
// record it has written (port name, stamp, bytes), for the live view to take
// out on the GUI thread. Standard library and wxBase strings only; no window.
//
// Thread contract:
// - Start, Stop, Drain and TakeSkipped are called on one thread, the GUI
//   thread.
// - Push is called on the log writer's thread and never waits for the GUI thread:
//   m_pushLock is held by Push for one copy, and by Start and Stop only to
//   put the storage in or take it out; Drain takes no lock at all. A record
//   that does not fit is dropped and counted in m_skipped.
// - While the tap is stopped, Push reads one atomic flag and returns.
// - The ring positions are counters that only grow. m_head (records
//   published) is written by Push under m_pushLock; m_tail and m_byteTail
//   (records and bytes the GUI thread is done with) by Drain. A slot and its
//   bytes belong to Push until m_head passes them, then to Drain until m_tail
//   and m_byteTail pass them: each side publishes with release and reads the
//   other's counter with acquire.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>

// One record as Drain hands it over. Its bytes are `first` followed by
// `second` (the part that wrapped round the ring's end, often empty). Valid
// only during the call.
struct TLiveTapRecord
{
    const wchar_t* portName = nullptr;
    size_t portNameLength = 0;
    std::chrono::system_clock::time_point stamp;
    const uint8_t* first = nullptr;
    size_t firstLength = 0;
    const uint8_t* second = nullptr;
    size_t secondLength = 0;
};

class TLiveTap
{
public:
    // Room for 16,384 records or 8 MiB of bytes: two seconds of a 4000-byte
    // record from each port every millisecond, many minutes at line rate.
    static constexpr size_t DEFAULT_RECORDS = 16384;
    static constexpr size_t DEFAULT_BYTES = 8u << 20;
    // Longer port names are cut to this many characters.
    static constexpr size_t PORT_NAME_MAX = 31;

    explicit TLiveTap(size_t records = DEFAULT_RECORDS, size_t bytes = DEFAULT_BYTES);
    ~TLiveTap();

    TLiveTap(const TLiveTap&) = delete;
    TLiveTap& operator=(const TLiveTap&) = delete;

    // GUI thread: takes the ring's storage, empties it and starts taking records.
    void Start();
    // GUI thread: stops taking records and gives the storage back. Records not
    // drained are dropped.
    void Stop();
    bool IsStarted() const { return m_started.load(std::memory_order_relaxed); }

    // Log writer: copies one record, or counts it as skipped when the ring
    // has no room for it. Does nothing while stopped.
    void Push(const wxString& portName, std::chrono::system_clock::time_point stamp, const uint8_t* data, size_t count);

    // GUI thread: hands the records pushed so far to `take`, oldest first, then
    // frees their room. Returns how many it handed over.
    size_t Drain(const std::function<void(const TLiveTapRecord&)>& take);

    // GUI thread: the records dropped for want of room since the last call.
    uint64_t TakeSkipped() { return m_skipped.exchange(0, std::memory_order_relaxed); }

private:
    struct TSlot
    {
        std::chrono::system_clock::time_point stamp;
        uint64_t byteBegin = 0;
        uint32_t length = 0;
        uint32_t portNameLength = 0;
        wchar_t portName[PORT_NAME_MAX];
    };
    struct TStorage
    {
        std::unique_ptr<TSlot[]> slots;
        std::unique_ptr<uint8_t[]> bytes;
    };

    const size_t m_slotCount;
    const size_t m_byteCount;

    std::atomic<bool> m_started{false};
    std::mutex m_pushLock;
    std::unique_ptr<TStorage> m_storage;  // changed under m_pushLock, on the GUI thread only
    uint64_t m_byteHead = 0;              // Push only, under m_pushLock

    std::atomic<uint64_t> m_head{0};
    std::atomic<uint64_t> m_tail{0};
    std::atomic<uint64_t> m_byteTail{0};
    std::atomic<uint64_t> m_skipped{0};
};
