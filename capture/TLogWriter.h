// SPDX-License-Identifier: GPL-3.0-or-later
// The log writer: takes the readers' chunks in the order of their first
// bytes, has the output's sink (TLogSinks.h: the text log, or pcapng) turn
// every record that is ready into the bytes of one write, writes them, and
// counts what it wrote. Every hold happens here: the simulated trigger, no
// log file open, a write that failed. While it holds, the chunks wait in
// their queues with the stamps they came with. Standard library, wxBase
// strings and time; no window.
//
// Thread contract:
// - Run is the writer thread's body; everything not listed below belongs to it.
// - The commands (NewLogFile, CloseLogFile, Drain) and the option setters are
//   called on any thread and never wait for the writer: a command is queued
//   under m_commandLock and the writer applies it before its next batch.
// - The options are atomics, read once for every record (HEX or BIN), once
//   for every byte (the break switch), or looked at at the start of each
//   batch under m_patternLock (the break pattern and its length, which change
//   together): the writer hands the text log a pattern once, when it sees
//   the pattern edited.
// - SavedBytes, WriteFailed, HasLogFile, ReaderGone and UnansweredFor read
//   atomics that any thread may read.
// - Every write runs on the log file's own thread (TLogFileThread), while the
//   writer waits for it and looks for new commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/TChunkMerge.h"
#include "capture/TLiveTap.h"
#include "capture/TLogFile.h"
#include "capture/TLogFileThread.h"
#include "capture/TLogSinks.h"
#include "capture/TSimulatedTrigger.h"

class TLogWriter
{
public:
    // About this many bytes of chunks go into one write.
    static constexpr size_t BATCH_BYTES = 256 * 1024;
    // Records ready less than this long after the last write wait for the
    // rest of it, so that a steady stream costs one write and one wake-up per
    // interval rather than per chunk; a full batch goes at once.
    static constexpr std::chrono::milliseconds BATCH_INTERVAL{25};
    // A write that failed is tried again after this long, or at the next command.
    static constexpr std::chrono::milliseconds WRITE_RETRY_WAIT{50};

    TLogWriter(TChunkMerge& merge, const TSimulatedTrigger& trigger, TLiveTap& tap);

    // The writer thread's body; returns after Drain once everything held is
    // written (or cannot be).
    void Run();

    // Makes `file` the log file from the next batch on, written as `output` says:
    // the old one is closed, the new one emptied, and the saved-byte count
    // starts again from 0. A file that did not open (or none) closes the old
    // one all the same.
    void NewLogFile(std::unique_ptr<TLogFileThread> file, TLogOutput output = TLogOutput());
    // The same with a file the caller opened, which gets a thread of its own.
    void NewLogFile(TLogFile file, TLogOutput output = TLogOutput());
    // Closes the log file; the chunks then wait for the next one.
    void CloseLogFile();
    // Writes everything queued, whatever holds it, then ends Run. Call once the
    // readers have stopped.
    void Drain();

    void SetHexMode(bool hex) { m_hexMode.store(hex, std::memory_order_relaxed); }
    void SetBreakEnabled(bool on) { m_breakEnabled.store(on, std::memory_order_relaxed); }
    // The first BREAK_PATTERN_MAX bytes of `pattern` count. A pattern
    // other than the last one starts the matching afresh on every port: a
    // part of the old pattern matched so far is not a part of the new one.
    void SetBreakPattern(const std::vector<uint8_t>& pattern);
    bool HexMode() const { return m_hexMode.load(std::memory_order_relaxed); }
    bool BreakEnabled() const { return m_breakEnabled.load(std::memory_order_relaxed); }

    uint64_t SavedBytes() const { return m_savedBytes.load(std::memory_order_relaxed); }
    // The bytes of text or pcapng that the log files have taken since the
    // writer began, counted as the system takes them: it grows during a
    // long write into a slow output, where SavedBytes grows only once the
    // whole batch is written.
    uint64_t BytesOut() const { return m_bytesOut.load(std::memory_order_relaxed); }
    // Set while a write has failed and the chunks are held back; cleared by
    // the next good write.
    bool WriteFailed() const { return m_writeFailed.load(std::memory_order_relaxed); }
    bool HasLogFile() const { return m_hasFile.load(std::memory_order_relaxed); }
    // Set once Run has ended with records it could not write (no log file,
    // or one that failed): they are dropped, DroppedBytes of them bytes.
    // Events that the log does not mark are no records.
    bool Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    uint64_t DroppedBytes() const { return m_droppedBytes.load(std::memory_order_relaxed); }
    // Set once a write has found that the log is a pipe or FIFO whose reader
    // has gone: it takes nothing more. Cleared by the next log file.
    bool ReaderGone() const { return m_readerGone.load(std::memory_order_relaxed); }
    // How long the write under way has waited for the file; 0 while none
    // is under way. A new log file, or closing it, does not wait for a write
    // that hangs: the write is left behind with its file, and the records it
    // held go to the new file, in their order.
    std::chrono::seconds UnansweredFor() const;

private:
    struct TCommand
    {
        bool newFile = false;  // false: close the log file
        std::unique_ptr<TLogFileThread> file;
        TLogOutput output;
    };

    void ApplyCommands();
    bool FileOpen() const;
    bool CommandsWaiting();
    // Writes on the file's own thread; false when the write failed or was
    // left behind for a new command.
    bool WriteOut(const char* data, size_t size);
    // Adds what the file has taken since the last count to m_bytesOut.
    void CountBytesOut();
    static size_t BatchBytes(const std::vector<const TChunk*>& chunks);
    // The end of a drain that cannot write what is left: drops it, counted.
    void DropAll();
    // Has the sink build the records of `chunks` (none: what a new file
    // begins with) and writes them in one write; false when the write
    // failed, which leaves the file and the sink as before.
    bool WriteBatch(const std::vector<const TChunk*>& chunks);
    // Hands the text log the break pattern when it was edited since.
    void TakeBreakPattern();

    TChunkMerge& m_merge;
    const TSimulatedTrigger& m_trigger;
    TLiveTap& m_tap;

    std::mutex m_commandLock;
    std::vector<TCommand> m_commands;  // guarded by m_commandLock
    std::atomic<bool> m_draining{false};

    std::atomic<bool> m_hexMode{true};
    std::atomic<bool> m_breakEnabled{false};
    std::mutex m_patternLock;
    uint8_t m_breakPattern[BREAK_PATTERN_MAX] = {};  // guarded by m_patternLock
    int32_t m_breakPatternLen = 0;                   // guarded by m_patternLock
    uint64_t m_breakPatternEdits = 0;                // guarded by m_patternLock

    std::atomic<uint64_t> m_savedBytes{0};
    std::atomic<uint64_t> m_bytesOut{0};
    uint64_t m_fileBytesCounted = 0;  // the writer thread's: of the current file, in m_bytesOut
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_hasFile{false};
    std::atomic<bool> m_readerGone{false};
    std::atomic<bool> m_dropped{false};
    std::atomic<uint64_t> m_droppedBytes{0};
    // When the write under way began, on the steady clock; 0: none.
    std::atomic<int64_t> m_writeBegan{0};

    // The writer thread's own.
    std::unique_ptr<TLogFileThread> m_file;
    TLogOutput m_output;
    TTextLogSink m_text;
    TPcapngLogSink m_pcapng;
    TLogSink* m_sink = &m_text;  // that of m_output
    uint64_t m_matcherEdit = 0;  // the pattern's edit that m_text matches
    std::optional<std::chrono::steady_clock::time_point> m_retryAt;
    std::chrono::steady_clock::time_point m_lastWrite;
};
