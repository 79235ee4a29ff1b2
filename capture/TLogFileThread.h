// SPDX-License-Identifier: GPL-3.0-or-later
// A log file written on a thread of its own, so that the log writer is never
// stuck in a write that does not return (a FIFO that nobody reads, storage
// that no longer answers): it waits for the write, can see how long it has
// waited, and can leave the write behind when the user chooses another log
// file or closes it. Standard library only; no window.
//
// Thread contract: one owner thread (the log writer) calls everything here.
// The file belongs to the file's own thread from construction on; the state
// they share is guarded by its lock. A write left behind keeps the shared
// state alive on the file's thread, which closes the file once the write
// returns, if it ever does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/TLogFile.h"

class TLogFileThread
{
public:
    enum class TWrite
    {
        Written,  // all of it, or (a stream) all but what the stream owes
        Failed,   // nothing of it; the file is as it was
        Left,     // given up while it hung: the file is left behind
    };

    // Takes `file`, already emptied where it should be. A file that is not
    // open makes no thread.
    explicit TLogFileThread(TLogFile file);
    // Closes the file, or leaves it to its thread while a write hangs.
    ~TLogFileThread();
    TLogFileThread(const TLogFileThread&) = delete;
    TLogFileThread& operator=(const TLogFileThread&) = delete;

    bool IsOpen() const { return m_open; }

    // Writes `size` bytes of `data` on the file's thread (as
    // TLogFile::WriteWhole) and waits for it. While it waits, `giveUp` is
    // asked every LOOK; once it says so, the write is left behind and the
    // file is no longer open.
    TWrite Write(const char* data, size_t size, const std::function<bool()>& giveUp);

    // The stream's reader has gone (see TLogFile::ReaderGone).
    bool ReaderGone();

    // The bytes the system has taken into the file so far, also while a
    // write is under way.
    uint64_t BytesWritten() const { return m_shared->written.load(std::memory_order_relaxed); }

    static constexpr std::chrono::milliseconds LOOK{50};

private:
    struct TShared
    {
        std::mutex lock;
        std::condition_variable changed;
        TLogFile file;
        std::string data;
        bool job = false;  // data waits to be written, or is being written
        bool ok = false;   // the last write's result
        bool quit = false;
        bool readerGone = false;
        std::atomic<uint64_t> written{0};
        TFileIdentity identity;  // of the file, for the write left behind
        bool leftBehind = false;
    };
    static void Run(const std::shared_ptr<TShared>& shared);

    std::shared_ptr<TShared> m_shared;
    std::thread m_thread;
    bool m_open = false;
};
