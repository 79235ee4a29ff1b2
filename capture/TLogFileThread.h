// SPDX-License-Identifier: GPL-3.0-or-later
// A log file that lives on a thread of its own: every call into the system
// on it (open, emptying, write, close) runs there, so that no other thread
// is ever stuck in one that does not return (a FIFO that nobody reads,
// storage that no longer answers). The owner waits for each with a bound or
// a way out: it can see how long a write has waited, leave it behind when
// the user chooses another log file or closes it, and leave behind an open
// or a close that does not return. Standard library only; no window.
//
// Thread contract: one owner thread calls everything here (Open may run on
// any thread; the object it returns is then handed to its one owner, the
// log writer). The file belongs to the file's own thread from construction
// on; the state they share is guarded by its lock. A call left behind keeps
// the shared state alive on the file's thread, which closes the file once
// the call returns, if it ever does; until then a file so left is held
// (TLogFile::HoldLeftBehind), so that no new log opens it.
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

    // How long Open waits for the system to open the file.
    static constexpr std::chrono::milliseconds OPEN_WAIT{2000};
    // How long closing waits for the system to close the file before it
    // leaves the close to the file's thread.
    static constexpr std::chrono::milliseconds CLOSE_WAIT{500};
    // How often a write or an emptying that waits asks whether to give up.
    static constexpr std::chrono::milliseconds LOOK{50};

    // Opens `path` as TLogFile::Open does, on the file's new thread, and
    // waits up to `wait` for it. Null when it did not open, with errno set:
    // ETIMEDOUT where the open did not return in time (its thread then
    // closes the file, should the open ever return).
    static std::unique_ptr<TLogFileThread> Open(const std::string& path, std::chrono::milliseconds wait = OPEN_WAIT);
    // Takes `file`, which the caller opened (TLogFile::Adopt). A file that is
    // not open makes no thread.
    explicit TLogFileThread(TLogFile file);
    // Closes the file, waiting up to CLOSE_WAIT; leaves it to its thread
    // while a write hangs or the close does not return.
    ~TLogFileThread();
    TLogFileThread(const TLogFileThread&) = delete;
    TLogFileThread& operator=(const TLogFileThread&) = delete;

    bool IsOpen() const { return m_open; }
    // A pipe, FIFO, terminal or socket (TLogFile::IsStream).
    bool IsStream() const { return m_stream; }

    // Empties the file as TLogFile::StartEmpty does, on the file's thread,
    // and waits for it as Write does.
    TWrite StartEmpty(const std::function<bool()>& giveUp);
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

private:
    enum class TJob
    {
        None,
        Open,
        Empty,
        Write,
    };
    struct TShared
    {
        std::mutex lock;
        std::condition_variable changed;
        TLogFile file;
        std::string path;  // of an Open job
        std::string data;  // of a Write job
        TJob job = TJob::None;
        bool ok = false;  // the last job's result
        int openError = 0;
        bool stream = false;
        bool quit = false;
        bool closed = false;
        bool readerGone = false;
        std::atomic<uint64_t> written{0};
        TFileIdentity identity;  // of the file, for a call left behind
        bool leftBehind = false;
    };

    TLogFileThread();
    bool StartThread();
    // Hands `job` to the file's thread and waits as Write says.
    TWrite RunJob(TJob job, const std::function<bool()>& giveUp);
    static void Run(const std::shared_ptr<TShared>& shared);
    // The job's own work, on the file's thread, outside the lock.
    static bool Do(TShared& shared, TJob job, int* openError);

    std::shared_ptr<TShared> m_shared;
    std::thread m_thread;
    bool m_open = false;
    bool m_stream = false;
};
