// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's log file: opened without waiting, emptied when the writer
// starts on it, written one batch of whole records at a time. Standard
// library and the system's file calls only.
//
// Thread contract: one thread at a time; every call into the system on a
// log file (Open, StartEmpty, WriteWhole, Close) runs on the file's own
// thread (TLogFileThread). HoldLeftBehind and ReleaseLeftBehind run on any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// What the log writer writes into a log file.
struct TLogOutput
{
    // False: the text log. True: a pcapng stream for Wireshark, a section
    // header naming `application` as soon as the file is taken, then an
    // interface per port as the port's first record comes and a packet per
    // record, as tamrisk-log pcapng writes them.
    bool pcapng = false;
    std::string application;
};

// Which file an open descriptor is, whatever the path it was opened by: the
// device and node on Linux, the volume and file index on Windows.
struct TFileIdentity
{
    bool known = false;
    uint64_t device = 0;
    uint64_t node = 0;
    bool operator<(const TFileIdentity& other) const
    {
        return device != other.device ? device < other.device : node < other.node;
    }
};

class TLogFile
{
public:
    TLogFile() = default;
    ~TLogFile() { Close(); }
    TLogFile(TLogFile&& other) noexcept
        : m_fd(other.m_fd),
          m_adopted(other.m_adopted),
          m_readerGone(other.m_readerGone),
          m_owed(std::move(other.m_owed)),
          m_progress(other.m_progress)
    {
        other.m_fd = -1;
    }
    TLogFile& operator=(TLogFile&& other) noexcept;
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Opens `path` for writing, creating it if needed, without emptying it
    // yet: the writer may still be writing the old log, which may be the same
    // file. Never waits: a FIFO that nobody reads fails at once. A file that
    // a write left behind still holds (HoldLeftBehind) is not opened, with
    // errno EBUSY: that write may still land in it, or cut it back.
    [[nodiscard]] static TLogFile Open(const std::string& path);

    // A write that hung was left behind in the file `identity`: until it is
    // released, Open refuses that file under any path.
    static void HoldLeftBehind(const TFileIdentity& identity);
    static void ReleaseLeftBehind(const TFileIdentity& identity);

    TFileIdentity Identity() const;

    // A file the caller opened (standard output, say), which the log file
    // owns from now on: written where its offset stands, never emptied.
    [[nodiscard]] static TLogFile Adopt(int fd);

    bool IsOpen() const { return m_fd >= 0; }
    // Whether the file is a stream rather than a regular file: a pipe, a
    // FIFO, a terminal or a socket, whose reader sees each byte as it comes.
    bool IsStream() const;

    // Empties a regular file opened by path and starts writing at its
    // beginning; other files (a FIFO, a terminal, an adopted file) are
    // written as they are.
    void StartEmpty();

    // Writes all `size` bytes at the file's offset, going on after partial
    // writes. On failure a file that can be cut back (a regular file) is cut
    // back to where the write began, so that it never holds part of a
    // record, and false is returned. A stream that cannot be cut back (a
    // pipe, a FIFO, a terminal) holds the bytes it took: a write that fails
    // after some of them went through counts as written (true), and what is
    // left of it is owed, written before anything else by the next call. So
    // no byte ever reaches a stream twice. False, with the stream as it was,
    // when nothing of this write (or of what was owed) went through.
    [[nodiscard]] bool WriteWhole(const char* data, size_t size);

    // Whether the stream's reader has gone (the write failed with EPIPE): a
    // pipe or FIFO that no one reads any more takes nothing from now on.
    bool ReaderGone() const { return m_readerGone; }
    // Bytes of a write that are still owed to the stream.
    size_t Owed() const { return m_owed.size(); }
    // From now on every byte the system takes is added to `counter`, as it
    // takes it: a write of many bytes into a slow stream shows its progress
    // before it ends. `counter` outlives the file.
    void CountProgressIn(std::atomic<uint64_t>* counter) { m_progress = counter; }

    void Close();

private:
    TLogFile(int fd, bool adopted) : m_fd(fd), m_adopted(adopted) {}
    // Writes what is owed; false when some of it is still owed.
    bool PayOwed();
    // Writes from data + *done on until all `size` bytes are written (true)
    // or a write fails (false, errno set, *done how far it got).
    bool WriteFrom(const char* data, size_t size, size_t* done);

    int m_fd = -1;
    bool m_adopted = false;
    bool m_readerGone = false;
    std::string m_owed;
    std::atomic<uint64_t>* m_progress = nullptr;
};
