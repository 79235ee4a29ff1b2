// SPDX-License-Identifier: GPL-3.0-or-later
// What asks tamrisk-capture and tamrisk-extcap to stop: SIGINT, SIGTERM and
// SIGHUP on POSIX systems; Ctrl+C, Ctrl+Break and a closed console on
// Windows.
//
// POSIX: the signals are blocked in the creating thread and in every thread
// it starts from then on (so it is made before the capture's threads), and
// are readable from a descriptor, so that one poll can wait for them and for
// something else. They stay blocked after the object has gone: a signal that
// comes while the program ends its work, or after (Wireshark closes the FIFO
// and then sends SIGTERM), must not end the process by the signal.
//
// Windows: the system runs the console handler on a thread of its own and,
// for a closed console, ends the process once the handler returns, so the
// handler waits there until this object has gone (the capture has written
// everything) or 20 s, longer than Windows waits anyway.
//
// Thread contract: one object per process, made and used by the main thread.
#pragma once

#include <chrono>
#include <cstdint>

class TStopSignals
{
public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // False when the signals cannot be waited for (no descriptor); errno
    // says why. Windows: always true.
    bool Ready() const;

    // Waits at most `limit` for a stop request that came after the last one
    // taken, and takes it; true when one came.
    bool Wait(std::chrono::milliseconds limit);

#ifndef _WIN32
    // The descriptor that is readable while a stop signal is pending, for a
    // poll of the caller's own; Take() takes the signal once it is readable.
    int Descriptor() const
    {
        return m_fd;
    }
    void Take();

private:
    int m_fd = -1;
#else
private:
    uint64_t m_seen = 0;  // the requests taken
#endif
};
