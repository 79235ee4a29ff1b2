// The process's file size limit set low for a while, so that a log file
// cannot grow: writes past the limit fail with EFBIG, as on a full disk,
// after a partial write up to the limit. POSIX only; no wxWidgets, no
// GoogleTest.
#pragma once

#include <signal.h>
#include <sys/resource.h>

// The limit is the whole process's: every file this process writes while it
// is set is held to it.
//
// Thread contract: the owner's thread; the limit itself applies to every
// thread of the process.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
    }
    ~FileSizeLimit()
    {
        Lift();
        signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    [[nodiscard]] bool Set(rlim_t bytes)
    {
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void Lift() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
