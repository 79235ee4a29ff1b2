// A pseudo-terminal for tests: the slave side is the "serial device" that the
// program opens by path; the test writes to the master side as the far end of
// the line. The test keeps its own slave descriptor open, so the device does
// not hang up when the program closes it, and can look at the slave's input
// queue and line settings.
#pragma once

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

class PtyPair
{
public:
    PtyPair()
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, &raw, nullptr) == 0)
            m_slavePath = name;
    }

    ~PtyPair()
    {
        if (m_master >= 0)
            close(m_master);
        if (m_slave >= 0)
            close(m_slave);
    }

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsValid() const { return !m_slavePath.empty(); }
    const std::string& SlavePath() const { return m_slavePath; }
    int SlaveFd() const { return m_slave; }

    // Sends bytes towards the program in one write; true when all went out.
    bool Send(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Hangs the line up, as an unplugged adapter does: the far end goes away
    // and every reader of the device gets a hang-up.
    void CloseMaster()
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }

    // Bytes that have arrived at the device and not been read by anybody.
    int Waiting() const
    {
        int count = -1;
        ioctl(m_slave, FIONREAD, &count);
        return count;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};
