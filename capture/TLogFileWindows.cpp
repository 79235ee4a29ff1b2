// The log file on Windows: the C runtime's file descriptors in binary mode,
// so that a record's bytes and its "\n" reach the file as they are.
#include "capture/TLogFile.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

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
    // Others may read the log while it grows (an editor, tamrisk-log), as on
    // other systems; nothing here waits for a reader.
    int fd = -1;
    if (::_sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                   _S_IREAD | _S_IWRITE) != 0)
        return TLogFile();
    return TLogFile(fd, false);
}

TLogFile TLogFile::Adopt(int fd)
{
    // Standard output would turn "\n" into "\r\n" in text mode.
    static_cast<void>(::_setmode(fd, _O_BINARY));
    return TLogFile(fd, true);
}

void TLogFile::StartEmpty()
{
    struct _stat64 st{};
    if (m_fd < 0 || m_adopted || ::_fstat64(m_fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return;
    // A failed cut leaves old text behind the new records; the writes still
    // start at the beginning.
    static_cast<void>(::_chsize_s(m_fd, 0));
    ::_lseeki64(m_fd, 0, SEEK_SET);
}

bool TLogFile::WriteWhole(const char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        // _write takes an unsigned int count.
        const size_t part = size - done < 0x40000000u ? size - done : 0x40000000u;
        const int n = ::_write(m_fd, data + done, static_cast<unsigned>(part));
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        if (done > 0)
        {
            const int64_t end = ::_lseeki64(m_fd, 0, SEEK_CUR);
            if (end >= static_cast<int64_t>(done))
            {
                const int64_t start = end - static_cast<int64_t>(done);
                // Seek back even when the cut fails: the retry then
                // overwrites the partial records instead of following them.
                static_cast<void>(::_chsize_s(m_fd, start));
                ::_lseeki64(m_fd, start, SEEK_SET);
            }
        }
        return false;
    }
    return true;
}

int64_t TLogFile::Offset() const
{
    return m_fd < 0 ? -1 : static_cast<int64_t>(::_lseeki64(m_fd, 0, SEEK_CUR));
}

void TLogFile::Close()
{
    if (m_fd >= 0)
        ::_close(m_fd);
    m_fd = -1;
}
