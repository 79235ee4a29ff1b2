// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP through a signalfd, or the Windows console
// handler.
#include "cli/TStopSignals.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace {

struct TRequests
{
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;
    bool finished = false;
};

TRequests& Requests()
{
    static TRequests requests;
    return requests;
}

BOOL WINAPI Handler(DWORD event)
{
    std::unique_lock<std::mutex> lock(Requests().mutex);
    ++Requests().count;
    Requests().changed.notify_all();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Requests().changed.wait_for(lock, std::chrono::seconds(20), [] { return Requests().finished; });
    return TRUE;
}

}  // namespace

TStopSignals::TStopSignals()
{
    SetConsoleCtrlHandler(&Handler, TRUE);
}

TStopSignals::~TStopSignals()
{
    {
        std::lock_guard<std::mutex> lock(Requests().mutex);
        Requests().finished = true;
    }
    Requests().changed.notify_all();
    SetConsoleCtrlHandler(&Handler, FALSE);
}

bool TStopSignals::Ready() const
{
    return true;
}

bool TStopSignals::Wait(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(Requests().mutex);
    if (!Requests().changed.wait_for(lock, limit, [this] { return Requests().count != m_seen; }))
        return false;
    m_seen = Requests().count;
    return true;
}

#else
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

TStopSignals::TStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A hang-up (the terminal closed, the SSH connection gone) stops the
    // capture as Ctrl-C does, with everything read written, instead of
    // ending the process where it stands.
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
}

TStopSignals::~TStopSignals()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TStopSignals::Ready() const
{
    return m_fd >= 0;
}

bool TStopSignals::Wait(std::chrono::milliseconds limit)
{
    if (m_fd < 0)
        return false;
    pollfd wait{m_fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(limit.count(), 0)));
    if (ready <= 0)
        return false;
    Take();
    return true;
}

void TStopSignals::Take()
{
    // The pending signal, which would otherwise stay readable.
    signalfd_siginfo info{};
    while (::read(m_fd, &info, sizeof info) < 0 && errno == EINTR)
    {}
}
#endif
