// SPDX-License-Identifier: GPL-3.0-or-later
// A log file that lives on a thread of its own.
#include "capture/TLogFileThread.h"

#include <cerrno>
#include <system_error>

TLogFileThread::TLogFileThread() : m_shared(std::make_shared<TShared>()) {}

TLogFileThread::TLogFileThread(TLogFile file) : TLogFileThread()
{
    if (!file.IsOpen())
        return;
    m_shared->file = std::move(file);
    m_shared->file.CountProgressIn(&m_shared->written);
    m_shared->identity = m_shared->file.Identity();
    m_stream = m_shared->file.IsStream();
    if (StartThread())
        m_open = true;
    else
        m_shared->file.Close();  // no thread to spare: as a file that did not open
}

bool TLogFileThread::StartThread()
{
    try
    {
        m_thread = std::thread([shared = m_shared] { Run(shared); });
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

std::unique_ptr<TLogFileThread> TLogFileThread::Open(const std::string& path, std::chrono::milliseconds wait)
{
    std::unique_ptr<TLogFileThread> file(new TLogFileThread());
    TShared& shared = *file->m_shared;
    shared.path = path;
    shared.job = TJob::Open;
    if (!file->StartThread())
    {
        errno = EAGAIN;
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(shared.lock);
    if (!shared.changed.wait_for(guard, wait, [&] { return shared.job == TJob::None; }))
    {
        // Its thread closes the file if the open ever returns.
        shared.quit = true;
        guard.unlock();
        file->m_thread.detach();
        errno = ETIMEDOUT;
        return nullptr;
    }
    if (!shared.ok)
    {
        const int error = shared.openError;
        guard.unlock();
        file.reset();
        errno = error;
        return nullptr;
    }
    file->m_open = true;
    file->m_stream = shared.stream;
    return file;
}

TLogFileThread::~TLogFileThread()
{
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> guard(m_shared->lock);
    m_shared->quit = true;
    m_shared->changed.notify_all();
    // A write that hangs is not waited for; a close, for a while.
    if (m_shared->job == TJob::None)
        m_shared->changed.wait_for(guard, CLOSE_WAIT, [&] { return m_shared->closed; });
    if (!m_shared->closed)
    {
        if (!m_shared->leftBehind)
        {
            m_shared->leftBehind = true;
            TLogFile::HoldLeftBehind(m_shared->identity);
        }
        guard.unlock();
        m_thread.detach();
        return;
    }
    guard.unlock();
    m_thread.join();
}

bool TLogFileThread::Do(TShared& shared, TJob job, int* openError)
{
    switch (job)
    {
    case TJob::Open:
    {
        TLogFile file = TLogFile::Open(shared.path);
        *openError = errno;
        if (!file.IsOpen())
            return false;
        file.CountProgressIn(&shared.written);
        shared.file = std::move(file);
        return true;
    }
    case TJob::Empty: shared.file.StartEmpty(); return true;
    case TJob::Write: return shared.file.WriteWhole(shared.data.data(), shared.data.size());
    case TJob::None: break;
    }
    return false;
}

void TLogFileThread::Run(const std::shared_ptr<TShared>& shared)
{
    std::unique_lock<std::mutex> guard(shared->lock);
    for (;;)
    {
        shared->changed.wait(guard, [&] { return shared->job != TJob::None || shared->quit; });
        const TJob job = shared->job;
        if (job == TJob::None)
            break;
        // The job's data stay unchanged while it is on, and the file is this
        // thread's: the owner waits, or has left the job behind.
        guard.unlock();
        int openError = 0;
        const bool ok = Do(*shared, job, &openError);
        const bool readerGone = shared->file.ReaderGone();
        const TFileIdentity identity = job == TJob::Open ? shared->file.Identity() : TFileIdentity();
        const bool stream = job == TJob::Open && shared->file.IsStream();
        guard.lock();
        if (job == TJob::Open)
        {
            shared->identity = identity;
            shared->stream = stream;
            shared->openError = openError;
        }
        shared->ok = ok;
        shared->readerGone = readerGone;
        shared->job = TJob::None;
        shared->changed.notify_all();
    }
    guard.unlock();
    shared->file.Close();
    guard.lock();
    shared->closed = true;
    // Only now may the file be chosen again: a call left behind can no
    // longer land in it, nor cut it back.
    if (shared->leftBehind)
        TLogFile::ReleaseLeftBehind(shared->identity);
    shared->changed.notify_all();
}

TLogFileThread::TWrite TLogFileThread::RunJob(TJob job, const std::function<bool()>& giveUp)
{
    std::unique_lock<std::mutex> guard(m_shared->lock);
    m_shared->job = job;
    m_shared->changed.notify_all();
    while (!m_shared->changed.wait_for(guard, LOOK, [&] { return m_shared->job == TJob::None; }))
    {
        guard.unlock();
        const bool leave = giveUp && giveUp();
        guard.lock();
        if (leave && m_shared->job != TJob::None)
        {
            m_shared->leftBehind = true;
            TLogFile::HoldLeftBehind(m_shared->identity);
            m_open = false;
            return TWrite::Left;
        }
    }
    return m_shared->ok ? TWrite::Written : TWrite::Failed;
}

TLogFileThread::TWrite TLogFileThread::StartEmpty(const std::function<bool()>& giveUp)
{
    if (!m_open)
        return TWrite::Failed;
    return RunJob(TJob::Empty, giveUp);
}

TLogFileThread::TWrite TLogFileThread::Write(const char* data, size_t size, const std::function<bool()>& giveUp)
{
    if (!m_open)
        return TWrite::Failed;
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->data.assign(data, size);
    }
    return RunJob(TJob::Write, giveUp);
}

bool TLogFileThread::ReaderGone()
{
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_shared->readerGone;
}
