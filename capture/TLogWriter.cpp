// SPDX-License-Identifier: GPL-3.0-or-later
// The log writer thread: merge, hold, format, write.
#include "capture/TLogWriter.h"

#include <algorithm>
#include <optional>

TLogWriter::TLogWriter(TChunkMerge& merge, const TSimulatedTrigger& trigger, TLiveTap& tap)
    : m_merge(merge), m_trigger(trigger), m_tap(tap)
{}

bool TLogWriter::FileOpen() const
{
    return m_file && m_file->IsOpen();
}

bool TLogWriter::CommandsWaiting()
{
    std::lock_guard<std::mutex> guard(m_commandLock);
    return !m_commands.empty();
}

std::chrono::seconds TLogWriter::UnansweredFor() const
{
    const int64_t began = m_writeBegan.load(std::memory_order_relaxed);
    if (began == 0)
        return std::chrono::seconds(0);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now - std::chrono::steady_clock::duration(began));
}

bool TLogWriter::WriteOut(const char* data, size_t size)
{
    if (!FileOpen())
        return false;
    m_writeBegan.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // A new log file, or closing this one, does not wait for a write that
    // hangs: the write is left behind, and what it held goes to the new file.
    const TLogFileThread::TWrite result = m_file->Write(data, size, [this] {
        CountBytesOut();
        return CommandsWaiting();
    });
    CountBytesOut();
    m_writeBegan.store(0, std::memory_order_relaxed);
    return result == TLogFileThread::TWrite::Written;
}

void TLogWriter::CountBytesOut()
{
    const uint64_t written = m_file->BytesWritten();
    m_bytesOut.fetch_add(written - m_fileBytesCounted, std::memory_order_relaxed);
    m_fileBytesCounted = written;
}

void TLogWriter::NewLogFile(std::unique_ptr<TLogFileThread> file, TLogOutput output)
{
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_commands.push_back(TCommand{true, std::move(file), std::move(output)});
    }
    m_merge.Wake();
}

void TLogWriter::NewLogFile(TLogFile file, TLogOutput output)
{
    NewLogFile(std::make_unique<TLogFileThread>(std::move(file)), std::move(output));
}

void TLogWriter::CloseLogFile()
{
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_commands.push_back(TCommand{false, nullptr, TLogOutput()});
    }
    m_merge.Wake();
}

void TLogWriter::Drain()
{
    m_draining.store(true);
    m_merge.Wake();
}

void TLogWriter::SetBreakPattern(const std::vector<uint8_t>& pattern)
{
    const size_t n = std::min<size_t>(pattern.size(), BREAK_PATTERN_MAX);
    std::lock_guard<std::mutex> guard(m_patternLock);
    // The same pattern again (the text control reports every edit, also one
    // that ends where it began) goes on matching.
    const auto end = pattern.begin() + static_cast<std::ptrdiff_t>(n);
    if (static_cast<int32_t>(n) == m_breakPatternLen && std::equal(pattern.begin(), end, m_breakPattern))
        return;
    std::copy(pattern.begin(), end, m_breakPattern);
    m_breakPatternLen = static_cast<int32_t>(n);
    ++m_breakPatternEdits;
}

void TLogWriter::TakeBreakPattern()
{
    std::lock_guard<std::mutex> guard(m_patternLock);
    if (m_breakPatternEdits == m_matcherEdit)
        return;
    m_matcherEdit = m_breakPatternEdits;
    m_text.SetBreakPattern(m_breakPattern, static_cast<size_t>(m_breakPatternLen));
}

void TLogWriter::ApplyCommands()
{
    std::vector<TCommand> commands;
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        commands.swap(m_commands);
    }
    for (TCommand& command : commands)
    {
        // The old file is closed before the new one is emptied: the user may
        // have chosen the same file again. A write that hangs in it, or a
        // close that does not return, is left behind with it.
        m_file.reset();
        if (command.newFile)
        {
            m_file = std::move(command.file);
            // Emptied on its own thread: a file that does not answer is left
            // behind for the next command, as a write is.
            if (m_file)
                m_file->StartEmpty([this] { return CommandsWaiting(); });
            m_fileBytesCounted = 0;
            m_output = std::move(command.output);
            m_savedBytes.store(0, std::memory_order_relaxed);
            m_sink = m_output.pcapng ? static_cast<TLogSink*>(&m_pcapng) : &m_text;
            m_sink->Start(m_output, m_file && m_file->IsStream());
            // What the file begins with goes at once (pcapng's section
            // header), so that a reader (Wireshark) sees a stream start
            // before the first record; a write that fails now heads the first
            // batch instead.
            if (FileOpen())
                WriteBatch({});
        }
        m_hasFile.store(FileOpen(), std::memory_order_relaxed);
        m_writeFailed.store(false, std::memory_order_relaxed);
        m_readerGone.store(false, std::memory_order_relaxed);
        m_retryAt.reset();
    }
}

bool TLogWriter::WriteBatch(const std::vector<const TChunk*>& chunks)
{
    if (m_sink == &m_text)
    {
        TakeBreakPattern();
        m_text.SetSwitches({&m_hexMode, &m_breakEnabled, !m_trigger.IsOn()});
    }
    const std::string& out = m_sink->Build(chunks);
    if (!out.empty() && !WriteOut(out.data(), out.size()))
    {
        m_sink->Rollback();
        return false;
    }
    m_sink->Commit();
    m_savedBytes.fetch_add(BatchBytes(chunks), std::memory_order_relaxed);
    // In the log's order, after the log has them. The live view shows the
    // events its own way.
    for (const TChunk* chunk : chunks)
        if (chunk->event == TEventKind::None)
            m_tap.Push(*chunk->portName, chunk->arrival.wall, chunk->bytes.data(), chunk->bytes.size());
    return true;
}

void TLogWriter::DropAll()
{
    const TChunkMerge::TDropped dropped = m_merge.DropAll();
    m_droppedBytes.fetch_add(dropped.bytes, std::memory_order_relaxed);
    if (dropped.records != 0)
        m_dropped.store(true, std::memory_order_relaxed);
}

size_t TLogWriter::BatchBytes(const std::vector<const TChunk*>& chunks)
{
    size_t bytes = 0;
    for (const TChunk* chunk : chunks)
        bytes += chunk->bytes.size();
    return bytes;
}

void TLogWriter::Run()
{
    std::vector<const TChunk*> batch;
    for (;;)
    {
        // Taken before anything that decides the wait is looked at, so that a
        // command or a change that comes meanwhile ends the wait at once.
        const uint64_t wakes = m_merge.Wakes();
        ApplyCommands();
        const bool draining = m_draining.load();

        batch.clear();
        m_merge.CollectReady(batch, BATCH_BYTES);
        if (batch.empty())
        {
            if (draining)
                return;  // the readers have stopped: nothing more comes
            // Within the interval after a write, chunks that come need not
            // wake the writer: it looks again at the interval's end.
            const auto intervalEnd = m_lastWrite + BATCH_INTERVAL;
            if (std::chrono::steady_clock::now() < intervalEnd)
                m_merge.Wait(wakes, false, intervalEnd);
            else
                m_merge.Wait(wakes, true, std::nullopt);
            continue;
        }

        if (!FileOpen())
        {
            if (draining)
            {
                DropAll();  // nowhere to write them
                return;
            }
            m_merge.Wait(wakes, false, std::nullopt);  // until a log file comes
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!draining)
        {
            std::optional<std::chrono::steady_clock::time_point> until = m_trigger.HeldUntil(now);
            if (now < m_lastWrite + BATCH_INTERVAL && BatchBytes(batch) < BATCH_BYTES)
                until = until ? std::max(*until, m_lastWrite + BATCH_INTERVAL) : m_lastWrite + BATCH_INTERVAL;
            if (m_retryAt && now < *m_retryAt)
                until = until ? std::max(*until, *m_retryAt) : *m_retryAt;
            if (until)
            {
                m_merge.Wait(wakes, false, until);
                continue;
            }
        }

        if (WriteBatch(batch))
        {
            m_lastWrite = now;
            m_merge.Release(batch, batch.size());
            m_writeFailed.store(false, std::memory_order_relaxed);
            m_retryAt.reset();
            continue;
        }
        m_writeFailed.store(true, std::memory_order_relaxed);
        if (m_file && m_file->ReaderGone())
            m_readerGone.store(true, std::memory_order_relaxed);
        if (draining)
        {
            DropAll();  // the file cannot take them
            return;
        }
        m_retryAt = now + WRITE_RETRY_WAIT;
    }
}
