// SPDX-License-Identifier: GPL-3.0-or-later
// The log writer thread: merge, hold, format, write.
#include "capture/TLogWriter.h"

#include <algorithm>
#include <optional>

#include "format/ByteText.h"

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
    m_breakMatcher = TBreakMatcher(m_breakPattern, static_cast<size_t>(m_breakPatternLen));
    m_breakPorts.clear();
    m_breakMatches.clear();
}

int32_t& TLogWriter::BreakMatchOf(const wxString& port, std::vector<int32_t>& matches)
{
    for (size_t i = 0; i < m_breakPorts.size(); ++i)
        if (m_breakPorts[i] == port)
            return matches[i];
    // A port is added for good, also when the batch's write fails: its
    // committed state is the one it starts with.
    m_breakPorts.push_back(port);
    m_breakMatches.push_back(0);
    if (&matches != &m_breakMatches)
        matches.push_back(0);
    return matches.back();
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
            m_endLines = !command.output.pcapng && m_file && m_file->IsStream();
            m_fileBytesCounted = 0;
            m_output = std::move(command.output);
            m_savedBytes.store(0, std::memory_order_relaxed);
            m_pcapng.StartSection(m_output.application);
            // The header goes at once, so that a reader (Wireshark) sees a
            // stream start before the first record; a write that fails now
            // heads the first batch instead.
            if (m_output.pcapng && FileOpen())
                WritePcapngBatch({});
        }
        m_logHex.reset();
        m_hasFile.store(FileOpen(), std::memory_order_relaxed);
        m_writeFailed.store(false, std::memory_order_relaxed);
        m_readerGone.store(false, std::memory_order_relaxed);
        m_retryAt.reset();
    }
}

bool TLogWriter::WritePcapngBatch(const std::vector<const TChunk*>& chunks)
{
    // What the batch teaches the stream is forgotten again when the write
    // fails: the batch that is tried again declares its interfaces again.
    m_pcapng.Checkpoint();
    m_blocks.clear();
    m_pcapng.AppendSectionHeader(m_blocks);
    for (const TChunk* chunk : chunks)
    {
        const std::string port(chunk->portName->utf8_str());
        // The very time the text log gives the record: the millisecond of its first byte.
        const int64_t epochMs = RecordTime(chunk->arrival.wall).GetValue().GetValue();
        if (chunk->event == TEventKind::None)
        {
            m_pcapng.AppendReceived(m_blocks, port, epochMs, chunk->bytes.data(), chunk->bytes.size());
            continue;
        }
        // The port's line as it was opened, for its interface; the lines'
        // states follow every event, marked or not: each packet carries them.
        if (chunk->lineRate != 0)
            m_pcapng.SetLine(port, chunk->lineRate, chunk->lineFrame);
        // As tamrisk-log pcapng writes the event line of a text log.
        const std::string text = LogEventText(chunk->event, chunk->counts, chunk->folded);
        if (chunk->markInLog)
            m_pcapng.AppendEvent(m_blocks, port, epochMs, text);
        else
            m_pcapng.TakeUnmarkedEvent(port, text);
    }
    if (!WriteOut(m_blocks.data(), m_blocks.size()))
    {
        m_pcapng.Rollback();
        return false;
    }
    return true;
}

bool TLogWriter::WriteBatch(const std::vector<const TChunk*>& chunks)
{
    if (m_output.pcapng)
    {
        if (!WritePcapngBatch(chunks))
            return false;
        m_savedBytes.fetch_add(BatchBytes(chunks), std::memory_order_relaxed);
        // The live view shows the events its own way.
        for (const TChunk* chunk : chunks)
            if (chunk->event == TEventKind::None)
                m_tap.Push(*chunk->portName, chunk->arrival.wall, chunk->bytes.data(), chunk->bytes.size());
        return true;
    }

    TRecordOptions options;
    options.breakEnabled = &m_breakEnabled;
    options.breakDetection = !m_trigger.IsOn();
    TakeBreakPattern();
    options.breakMatcher = &m_breakMatcher;

    // The match states are committed only with the write: a batch that
    // failed is matched again from the same states.
    m_batchMatches = m_breakMatches;
    // Likewise the form of the last record.
    std::optional<bool> logHex = m_logHex;
    uint64_t bytes = 0;
    m_builder.Clear();
    for (const TChunk* chunk : chunks)
    {
        if (chunk->event != TEventKind::None)
        {
            // An event line between records leaves the break match alone:
            // it is not data.
            if (!chunk->markInLog)
                continue;
            m_builder.AppendEvent(*chunk->portName, RecordTime(chunk->arrival.wall),
                                  LogEventText(chunk->event, chunk->counts, chunk->folded));
            continue;
        }
        // The form is taken once for the whole record. Where it differs from
        // the last record's, a line says so before the record, whether or not
        // events are marked: a reader could not tell the forms apart
        // otherwise.
        options.hex = m_hexMode.load(std::memory_order_relaxed);
        const wxDateTime time = RecordTime(chunk->arrival.wall);
        if (logHex && *logHex != options.hex)
            m_builder.AppendEvent(*chunk->portName, time,
                                  options.hex ? ByteText::FORM_LINE_HEX : ByteText::FORM_LINE_BIN);
        logHex = options.hex;
        m_builder.Begin(*chunk->portName, time);
        m_builder.AppendBytes(chunk->bytes.data(), chunk->bytes.size(), options,
                              BreakMatchOf(*chunk->portName, m_batchMatches));
        bytes += chunk->bytes.size();
    }
    const std::string& text = m_builder.Record();
    if (m_endLines && !text.empty() && text.front() == '\n')
    {
        // "\nA\nB" becomes "A\nB\n": the same lines, each ended at once.
        m_lines.assign(text, 1, std::string::npos);
        m_lines.push_back('\n');
        if (!WriteOut(m_lines.data(), m_lines.size()))
            return false;
    }
    else if (!WriteOut(text.data(), text.size()))
        return false;
    m_breakMatches.swap(m_batchMatches);
    m_logHex = logHex;
    m_savedBytes.fetch_add(bytes, std::memory_order_relaxed);
    // In the log's order, after the log has them.
    // The live view shows the events its own way.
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
