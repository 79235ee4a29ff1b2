// The log file on POSIX systems.
#include "capture/TLogFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "log files grow past 4 GiB");

TLogFile& TLogFile::operator=(TLogFile&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_fd = other.m_fd;
        m_adopted = other.m_adopted;
        other.m_fd = -1;
    }
    return *this;
}

TLogFile TLogFile::Open(const std::string& path)
{
    // O_NONBLOCK only for the open: opening a FIFO for writing would wait for
    // a reader. Writes then block as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return TLogFile();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    {
        ::close(fd);
        return TLogFile();
    }
    return TLogFile(fd, false);
}

TLogFile TLogFile::Adopt(int fd)
{
    return TLogFile(fd, true);
}

void TLogFile::StartEmpty()
{
    struct stat st{};
    if (m_fd < 0 || m_adopted || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A failed cut leaves old text behind the new records; the writes still
    // start at the beginning.
    static_cast<void>(::ftruncate(m_fd, 0));
    ::lseek(m_fd, 0, SEEK_SET);
}

bool TLogFile::WriteWhole(const char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (done > 0)
        {
            const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(done))
            {
                const off_t start = end - static_cast<off_t>(done);
                // Seek back even when the cut fails: the retry then
                // overwrites the partial records instead of following them.
                static_cast<void>(::ftruncate(m_fd, start));
                ::lseek(m_fd, start, SEEK_SET);
            }
        }
        return false;
    }
    return true;
}

int64_t TLogFile::Offset() const
{
    return m_fd < 0 ? -1 : static_cast<int64_t>(::lseek(m_fd, 0, SEEK_CUR));
}

void TLogFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
