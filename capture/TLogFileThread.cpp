// SPDX-License-Identifier: GPL-3.0-or-later
// A log file written on a thread of its own.
#include "capture/TLogFileThread.h"

#include <system_error>

TLogFileThread::TLogFileThread(TLogFile file) : m_shared(std::make_shared<TShared>())
{
    if (!file.IsOpen())
        return;
    m_shared->file = std::move(file);
    m_shared->file.CountProgressIn(&m_shared->written);
    m_shared->identity = m_shared->file.Identity();
    try
    {
        m_thread = std::thread([shared = m_shared] { Run(shared); });
        m_open = true;
    }
    catch (const std::system_error&)
    {
        m_shared->file.Close();  // no thread to spare: as a file that did not open
    }
}

TLogFileThread::~TLogFileThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->quit = true;
    }
    m_shared->changed.notify_all();
    std::unique_lock<std::mutex> guard(m_shared->lock);
    if (m_shared->job)
    {
        guard.unlock();
        m_thread.detach();  // a write that hangs: its thread closes the file once it returns
        return;
    }
    guard.unlock();
    m_thread.join();
}

void TLogFileThread::Run(const std::shared_ptr<TShared>& shared)
{
    std::unique_lock<std::mutex> guard(shared->lock);
    for (;;)
    {
        shared->changed.wait(guard, [&] { return shared->job || shared->quit; });
        if (!shared->job)
            break;
        // The data stays unchanged while the job is on: the owner waits.
        guard.unlock();
        const bool ok = shared->file.WriteWhole(shared->data.data(), shared->data.size());
        const bool readerGone = shared->file.ReaderGone();
        guard.lock();
        shared->ok = ok;
        shared->readerGone = readerGone;
        shared->job = false;
        shared->changed.notify_all();
    }
    shared->file.Close();
    // Only now may the file be chosen again: the write left behind can no
    // longer land in it, nor cut it back.
    if (shared->leftBehind)
        TLogFile::ReleaseLeftBehind(shared->identity);
}

TLogFileThread::TWrite TLogFileThread::Write(const char* data, size_t size, const std::function<bool()>& giveUp)
{
    if (!m_open)
        return TWrite::Failed;
    std::unique_lock<std::mutex> guard(m_shared->lock);
    m_shared->data.assign(data, size);
    m_shared->job = true;
    m_shared->changed.notify_all();
    while (!m_shared->changed.wait_for(guard, LOOK, [&] { return !m_shared->job; }))
    {
        guard.unlock();
        const bool leave = giveUp && giveUp();
        guard.lock();
        if (leave && m_shared->job)
        {
            m_shared->leftBehind = true;
            TLogFile::HoldLeftBehind(m_shared->identity);
            m_open = false;
            return TWrite::Left;
        }
    }
    return m_shared->ok ? TWrite::Written : TWrite::Failed;
}

bool TLogFileThread::ReaderGone()
{
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_shared->readerGone;
}
