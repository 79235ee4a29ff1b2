// SPDX-License-Identifier: GPL-3.0-or-later
// The log file: the system's file descriptors (POSIX's, or the C runtime's
// in binary mode on Windows, so that a record's bytes and its "\n" reach the
// file as they are), behind a few calls that differ between the two.
#include "capture/TLogFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <set>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#ifndef NOMINMAX
#define NOMINMAX  // std::min, not windows.h's macro
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int OpenWithoutWaiting(const std::string& path)
{
    // Others may read the log while it grows (an editor, tamrisk-log).
    int fd = -1;
    if (::_sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                   _S_IREAD | _S_IWRITE) != 0)
        return -1;
    return fd;
}

void BinaryMode(int fd)
{
    // Standard output would turn "\n" into "\r\n" in text mode.
    static_cast<void>(::_setmode(fd, _O_BINARY));
}

bool IsRegularFile(int fd)
{
    struct _stat64 st
    {};
    return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

// -1 with errno set on failure; _write takes an unsigned count.
int64_t WriteSome(int fd, const char* data, size_t size)
{
    _doserrno = 0;  // so that a failure's code is this write's (ReaderHasGone)
    return ::_write(fd, data, static_cast<unsigned>(size < 0x40000000u ? size : 0x40000000u));
}

int64_t Seek(int fd, int64_t offset, int whence)
{
    return ::_lseeki64(fd, offset, whence);
}
void Truncate(int fd, int64_t size)
{
    static_cast<void>(::_chsize_s(fd, size));
}
void CloseDescriptor(int fd)
{
    ::_close(fd);
}
// Whether the failed write found a pipe whose reader has gone. The C
// runtime's _write turns that into EINVAL, so the system's own code of the
// write is asked: ERROR_NO_DATA (the pipe is being closed),
// ERROR_BROKEN_PIPE, or ERROR_PIPE_NOT_CONNECTED (no process at the other
// end, which Wine gives for a pipe whose reader exited).
bool ReaderHasGone()
{
    return errno == EPIPE || _doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE ||
           _doserrno == ERROR_PIPE_NOT_CONNECTED;
}
TFileIdentity IdentityOf(int fd)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return TFileIdentity();
    return {true, info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}
#else
static_assert(sizeof(off_t) >= 8, "log files grow past 4 GiB");

int OpenWithoutWaiting(const std::string& path)
{
    // O_NONBLOCK only for the open: opening a FIFO for writing would wait for
    // a reader. Writes then block as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BinaryMode(int) {}

bool IsRegularFile(int fd)
{
    struct stat st
    {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t WriteSome(int fd, const char* data, size_t size)
{
    return ::write(fd, data, size);
}
int64_t Seek(int fd, int64_t offset, int whence)
{
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}
void Truncate(int fd, int64_t size)
{
    static_cast<void>(::ftruncate(fd, static_cast<off_t>(size)));
}
void CloseDescriptor(int fd)
{
    ::close(fd);
}
bool ReaderHasGone()
{
    return errno == EPIPE;
}
TFileIdentity IdentityOf(int fd)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        return TFileIdentity();
    return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
#endif

// The files that writes left behind still hold.
std::mutex gLeftBehindLock;
std::multiset<TFileIdentity> gLeftBehind;

}  // namespace

TLogFile& TLogFile::operator=(TLogFile&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_fd = other.m_fd;
        m_adopted = other.m_adopted;
        m_readerGone = other.m_readerGone;
        m_owed = std::move(other.m_owed);
        m_progress = other.m_progress;
        other.m_fd = -1;
    }
    return *this;
}

TLogFile TLogFile::Open(const std::string& path)
{
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0)
        return TLogFile();
    const TFileIdentity identity = IdentityOf(fd);
    bool held = false;
    {
        std::lock_guard<std::mutex> guard(gLeftBehindLock);
        held = identity.known && gLeftBehind.count(identity) != 0;
    }
    if (held)
    {
        CloseDescriptor(fd);
        errno = EBUSY;
        return TLogFile();
    }
    return TLogFile(fd, false);
}

void TLogFile::HoldLeftBehind(const TFileIdentity& identity)
{
    if (!identity.known)
        return;
    std::lock_guard<std::mutex> guard(gLeftBehindLock);
    gLeftBehind.insert(identity);
}

void TLogFile::ReleaseLeftBehind(const TFileIdentity& identity)
{
    if (!identity.known)
        return;
    std::lock_guard<std::mutex> guard(gLeftBehindLock);
    const auto found = gLeftBehind.find(identity);
    if (found != gLeftBehind.end())
        gLeftBehind.erase(found);
}

TFileIdentity TLogFile::Identity() const
{
    return m_fd < 0 ? TFileIdentity() : IdentityOf(m_fd);
}

TLogFile TLogFile::Adopt(int fd)
{
    BinaryMode(fd);
    return TLogFile(fd, true);
}

void TLogFile::StartEmpty()
{
    if (m_fd < 0 || m_adopted || !IsRegularFile(m_fd))
        return;
    // A failed cut leaves old text behind the new records; the writes still
    // start at the beginning.
    Truncate(m_fd, 0);
    Seek(m_fd, 0, SEEK_SET);
}

bool TLogFile::WriteFrom(const char* data, size_t size, size_t* done)
{
    // In pieces: a write into a pipe returns only once the reader has taken
    // all of it, and the progress of a long write into a slow reader shows
    // only between calls.
    constexpr size_t PIECE = 64 * 1024;
    while (*done < size)
    {
        const int64_t n = WriteSome(m_fd, data + *done, std::min(size - *done, PIECE));
        if (n > 0)
        {
            *done += static_cast<size_t>(n);
            if (m_progress != nullptr)
                m_progress->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && ReaderHasGone())
            m_readerGone = true;

        return false;
    }
    return true;
}

bool TLogFile::PayOwed()
{
    size_t done = 0;
    const bool paid = WriteFrom(m_owed.data(), m_owed.size(), &done);
    m_owed.erase(0, done);
    return paid;
}

bool TLogFile::WriteWhole(const char* data, size_t size)
{
    if (!m_owed.empty() && !PayOwed())
        return false;
    size_t done = 0;
    if (WriteFrom(data, size, &done))
        return true;
    if (done == 0)
        return false;
    const int64_t end = IsRegularFile(m_fd) ? Seek(m_fd, 0, SEEK_CUR) : -1;
    if (end >= static_cast<int64_t>(done))
    {
        const int64_t start = end - static_cast<int64_t>(done);
        // Seek back even when the cut fails: the retry then overwrites the
        // partial records instead of following them.
        Truncate(m_fd, start);
        Seek(m_fd, start, SEEK_SET);
        return false;
    }
    // What went through cannot be taken back: the rest is owed.
    m_owed.assign(data + done, size - done);
    return true;
}

bool TLogFile::IsStream() const
{
    return m_fd >= 0 && !IsRegularFile(m_fd);
}

void TLogFile::Close()
{
    if (m_fd >= 0)
        CloseDescriptor(m_fd);
    m_fd = -1;
    m_owed.clear();
}
