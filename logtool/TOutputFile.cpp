// Output files: mkstemp beside the final path, buffered write(2), rename.
#include "logtool/TOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string SystemError(const std::string& what, const std::string& path, int err)
{
    return "cannot " + what + " " + path + ": " + std::strerror(err);
}

// The directory of `path`, "." when it names none.
std::string DirectoryOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a directory's entries to the disk. File systems that cannot sync a
// directory say EINVAL; their renames are as safe as they get.
bool SyncDirectory(const std::string& directory, int& err)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        err = errno;
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    err = errno;
    ::close(fd);
    return synced;
}

// The permissions a file created now would get: 0666 less the umask.
mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

TOutputFile::~TOutputFile()
{
    Discard();
}

bool TOutputFile::Create(const std::string& path, std::string& error)
{
    m_path = path;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    {
        error = SystemError("write", path, EISDIR);
        return false;
    }
    // A hidden name in the same directory, so that the rename stays on one
    // file system and an interrupted run is not mistaken for output.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + name + ".XXXXXX";
    m_fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (m_fd < 0)
    {
        error = SystemError("create", path, errno);
        return false;
    }
    m_temporaryPath = pattern;
    m_buffer.resize(std::max<size_t>(m_bufferSize, 1));
    m_used = 0;
    m_error.clear();
    return true;
}

void TOutputFile::Append(const void* data, size_t size)
{
    if (Failed() || m_fd < 0)
        return;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        if (m_used == m_buffer.size() && !Flush())
            return;
        const size_t part = std::min(size, m_buffer.size() - m_used);
        std::memcpy(m_buffer.data() + m_used, bytes, part);
        m_used += part;
        bytes += part;
        size -= part;
    }
}

bool TOutputFile::Flush()
{
    size_t done = 0;
    while (done < m_used)
    {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            m_error = SystemError("write", m_path, n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_used = 0;
    return true;
}

bool TOutputFile::Commit(std::string& error)
{
    if (!Failed())
        Flush();
    if (!Failed() && ::fchmod(m_fd, NewFileMode()) != 0)
        m_error = SystemError("write", m_path, errno);
    if (!Failed() && ::fsync(m_fd) != 0)
        m_error = SystemError("write", m_path, errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && !Failed())
        m_error = SystemError("write", m_path, errno);
    if (!Failed() && ::rename(m_temporaryPath.c_str(), m_path.c_str()) != 0)
        m_error = SystemError("replace", m_path, errno);
    if (Failed())
    {
        error = m_error;
        Discard();
        return false;
    }
    m_temporaryPath.clear();
    int err = 0;
    if (!SyncDirectory(DirectoryOf(m_path), err))
    {
        // The new file is in place and whole; only its name may not survive
        // a crash.
        error = SystemError("write", m_path, err) + " (flushing its directory to the disk; the file is written)";
        return false;
    }
    return true;
}

void TOutputFile::Discard()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporaryPath.empty())
    {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
}

bool SyncEntryOf(const std::string& path, std::string& error)
{
    int err = 0;
    if (SyncDirectory(DirectoryOf(path), err))
        return true;
    error = SystemError("write", path, err) + " (flushing its directory to the disk)";
    return false;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
