// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's events on their way to the front ends: each port opened,
// closed, lost, back, its line errors counted and its handshake lines
// changed, stamped where they
// happened and in the order of the log, for tamrisk-capture's lines and the
// live view's rows. The chunk merge publishes each as it queues it, in the
// order of the log, whether or not the log marks it and whether or not the
// log is held back. Standard library and wxBase strings.
//
// Thread contract: Push under the chunk merge's lock (so in the order of the
// log), Take on any one taker's thread; m_lock guards everything. Nothing waits but for the lock: a taker
// that looks seldom loses the oldest events beyond the bound, and is told how
// many with the events that are left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <wx/string.h>

#include "format/TRecordBuilder.h"

struct TCaptureEvent
{
    wxString port;  // the name the port was opened under
    TEventKind kind = TEventKind::None;
    std::chrono::system_clock::time_point stamp;
    TLineErrorCounts counts;  // of a LineErrors event: all of them since the port opened
    uint64_t folded = 0;      // of a LinesFolded event: the changes folded
};

class TEventFeed
{
public:
    static constexpr size_t MAX_EVENTS = 4096;

    void Push(TCaptureEvent event);
    // Every event pushed since the last call, oldest first; `dropped`, where
    // given, gets how many older ones were dropped for want of room since
    // the last call.
    std::vector<TCaptureEvent> Take(uint64_t* dropped = nullptr);

private:
    std::mutex m_lock;
    std::deque<TCaptureEvent> m_events;
    uint64_t m_dropped = 0;
};
