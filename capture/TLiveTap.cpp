// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's tap: the bounded ring between the log writer and the live view.
#include "capture/TLiveTap.h"

#include <algorithm>
#include <cstring>

// Passes log records from a writer thread to the GUI thread through two rings of fixed size, one
// of slots and one of bytes, where a slot says where its bytes begin. Push fills both and
// publishes the record by advancing m_head; Drain reads up to that head and gives the room back by
// advancing the two tails. Start must put the storage in first.
TLiveTap::TLiveTap(size_t records, size_t bytes)
    : m_slotCount(std::max<size_t>(records, 1)), m_byteCount(std::max<size_t>(bytes, 1))
{}

TLiveTap::~TLiveTap() = default;

void TLiveTap::Start()
{
    // Allocated before the lock is taken, so that a Push never waits for it.
    auto storage = std::make_unique<TStorage>();
    storage->slots = std::make_unique<TSlot[]>(m_slotCount);
    // Not cleared: pages the records never reach are never touched.
    storage->bytes.reset(new uint8_t[m_byteCount]);
    {
        std::lock_guard<std::mutex> lock(m_pushLock);
        m_storage = std::move(storage);
        m_byteHead = 0;
        m_head.store(0, std::memory_order_relaxed);
        m_tail.store(0, std::memory_order_relaxed);
        m_byteTail.store(0, std::memory_order_relaxed);
    }
    m_skipped.store(0, std::memory_order_relaxed);
    m_started.store(true, std::memory_order_release);
}

void TLiveTap::Stop()
{
    m_started.store(false, std::memory_order_release);
    std::unique_ptr<TStorage> old;
    {
        std::lock_guard<std::mutex> lock(m_pushLock);
        old = std::move(m_storage);
    }
    // Freed here, outside the lock, so that no reader waits for it.
}

void TLiveTap::Push(const wxString& portName, std::chrono::system_clock::time_point stamp, const uint8_t* data,
                    size_t count)
{
    if (!m_started.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_pushLock);
    TStorage* const storage = m_storage.get();
    // Stop may have taken the storage out since the flag was read.
    if (storage == nullptr)
        return;

    const uint64_t head = m_head.load(std::memory_order_relaxed);
    const bool slotFree = head - m_tail.load(std::memory_order_acquire) < m_slotCount;
    // The count is compared alone first, so that a huge one cannot wrap the sum. With 10 bytes,
    // head 13 and tail 8, a record of 5 still fits and one of 6 is skipped.
    const bool bytesFree =
        count <= m_byteCount && m_byteHead + count - m_byteTail.load(std::memory_order_acquire) <= m_byteCount;
    if (!slotFree || !bytesFree)
    {
        m_skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    TSlot& slot = storage->slots[head % m_slotCount];
    slot.stamp = stamp;
    slot.byteBegin = m_byteHead;
    slot.length = static_cast<uint32_t>(count);
    const size_t nameLength = std::min(portName.length(), PORT_NAME_MAX);
    // No terminator is written: readers must go by portNameLength.
    for (size_t i = 0; i < nameLength; ++i)
        slot.portName[i] = static_cast<wchar_t>(portName[i].GetValue());
    slot.portNameLength = static_cast<uint32_t>(nameLength);

    const size_t at = static_cast<size_t>(m_byteHead % m_byteCount);
    // With 10 bytes and head 8, a record of 5 puts 2 bytes at offset 8 and 3 at offset 0.
    const size_t firstPart = std::min(count, m_byteCount - at);
    std::memcpy(storage->bytes.get() + at, data, firstPart);
    std::memcpy(storage->bytes.get(), data + firstPart, count - firstPart);
    m_byteHead += count;
    m_head.store(head + 1, std::memory_order_release);
}

size_t TLiveTap::Drain(const std::function<void(const TLiveTapRecord&)>& take)
{
    // Needs no lock, as only this thread replaces the storage.
    TStorage* const storage = m_storage.get();
    if (storage == nullptr)
        return 0;
    // Read once: records pushed during the loop wait for the next call.
    const uint64_t head = m_head.load(std::memory_order_acquire);
    uint64_t tail = m_tail.load(std::memory_order_relaxed);
    uint64_t byteTail = m_byteTail.load(std::memory_order_relaxed);
    size_t handed = 0;
    for (; tail != head; ++tail, ++handed)
    {
        const TSlot& slot = storage->slots[tail % m_slotCount];
        const size_t at = static_cast<size_t>(slot.byteBegin % m_byteCount);
        TLiveTapRecord record;
        record.portName = slot.portName;
        record.portNameLength = slot.portNameLength;
        record.stamp = slot.stamp;
        record.first = storage->bytes.get() + at;
        record.firstLength = std::min<size_t>(slot.length, m_byteCount - at);
        record.second = storage->bytes.get();
        record.secondLength = slot.length - record.firstLength;
        take(record);
        byteTail = slot.byteBegin + slot.length;
    }
    // Published only after the loop, so Push cannot overwrite bytes that `take` is still reading.
    m_byteTail.store(byteTail, std::memory_order_release);
    m_tail.store(tail, std::memory_order_release);
    return handed;
}
