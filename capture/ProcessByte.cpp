// The byte sink of the main window: turns each chunk a reader hands over into
// one log record and writes it to the log file, whole or not at all; a record
// written goes on to the live view's tap, which never makes the reader wait.
//
// Runs on the two reader threads, never on the GUI thread. The log lock
// gLogBusy is taken with a test-and-set and never waited for here: a refused
// chunk is offered again by its reader. Everything between taking and
// releasing the lock (the record buffer, gBreakMatch, the file offset and the
// saved-byte count) belongs to the one thread that holds it.
#include "app/TamriskFrame.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <string>

#include <unistd.h>

#include <wx/datetime.h>

#include "capture/TCommInterface.h"
#include "capture/TLogLock.h"
#include "capture/TRecordBuilder.h"

static_assert(BREAK_PATTERN_MAX == RECORD_BREAK_PATTERN_MAX,
              "the record builder copies the whole break pattern");

int32_t gBreakMatch = 0;

namespace {

// How long a refused chunk waits for a change before it is refused: the
// change (a log file created, the trigger dropped) ends the wait at once; the
// limit only keeps a reader from waiting on a change that nobody announces.
constexpr std::chrono::milliseconds NO_FILE_WAIT(100);
constexpr std::chrono::milliseconds TRIGGER_WAIT(20);
// A write that failed is tried again after this long, so that a full disk
// does not keep a reader spinning on failed writes.
constexpr std::chrono::milliseconds WRITE_RETRY_WAIT(50);

// One builder for the process, used only under the log lock; its buffer is
// reused from record to record.
TRecordBuilder& SharedRecordBuilder()
{
    static TRecordBuilder builder;
    return builder;
}

// Writes the whole record at the file's current offset, continuing partial
// writes. On failure cuts the file back to where the record began, so that it
// never holds half a record, and returns false. Goes to the descriptor
// directly: wxFile::Write would report every failed retry through the
// toolkit's error log.
bool WriteWholeRecord(int fd, const std::string& record)
{
    size_t done = 0;
    while (done < record.size())
    {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (done > 0)
        {
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(done))
            {
                const off_t start = end - static_cast<off_t>(done);
                const bool cut = ::ftruncate(fd, start) == 0;
                // Seek back even when the cut failed: the retry then
                // overwrites the partial record instead of following it.
                ::lseek(fd, start, SEEK_SET);
                static_cast<void>(cut);
            }
        }
        return false;
    }
    return true;
}

} // namespace

int TamriskFrame::ProcessByte(TCommInterface* source, unsigned char* data, unsigned int count,
                              const TChunkOrigin& origin)
{
    const uint64_t seen = m_sinkChange.Seen();
    if (gLogFile.load(std::memory_order_acquire) == nullptr)
    {
        m_sinkChange.WaitForChange(seen, NO_FILE_WAIT);
        return 0;
    }
    TLogLock logLock(gLogBusy);
    if (!logLock.TryTake())
        return 0;  // held for the few microseconds of a record or a file change

    wxFile* const file = gLogFile.load(std::memory_order_acquire);
    if (file == nullptr || !file->IsOpened())
    {
        // Released before the wait: the GUI thread may be waiting to open it.
        logLock.Release();
        m_sinkChange.WaitForChange(seen, NO_FILE_WAIT);
        return 0;
    }

    const bool triggerSimulated = m_rtsSimEnabled.load(std::memory_order_relaxed);
    if (triggerSimulated && m_rtsLevel.load(std::memory_order_relaxed))
    {
        // Held back, not dropped: offered again once the level drops.
        logLock.Release();
        m_sinkChange.WaitForChange(seen, TRIGGER_WAIT);
        return 0;
    }

    const wxString sourceName = origin.portName != nullptr ? wxString() : source->GetPortName();
    const wxString& portName = origin.portName != nullptr ? *origin.portName : sourceName;
    TRecordBuilder& builder = SharedRecordBuilder();
    builder.LookUpPieces();
    builder.Begin(portName, RecordTime(origin.firstByte));

    TRecordOptions options;
    options.hexMode = &m_hexMode;
    options.breakEnabled = &m_breakEnabled;
    options.breakDetection = !triggerSimulated;
    if (options.breakDetection)
    {
        std::lock_guard<std::mutex> lock(m_breakPatternLock);
        std::copy(m_breakPattern, m_breakPattern + BREAK_PATTERN_MAX, options.breakPattern);
        options.breakPatternLen = m_breakPatternLen;
    }

    // A refused chunk comes back and is matched again from the same position.
    const int32_t matchBefore = gBreakMatch;
    builder.AppendBytes(data, count, options, gBreakMatch);

    if (!WriteWholeRecord(file->fd(), builder.Record()))
    {
        gBreakMatch = matchBefore;
        m_logWriteFailed.store(true, std::memory_order_relaxed);
        logLock.Release();
        m_sinkChange.WaitForChange(seen, WRITE_RETRY_WAIT);
        return 0;
    }
    if (m_logWriteFailed.load(std::memory_order_relaxed))
        m_logWriteFailed.store(false, std::memory_order_relaxed);

    AddSavedBytes(count);
    // Still under the log lock: the view gets the records in the log's order.
    m_liveTap.Push(portName, origin.firstByte, data, count);
    return static_cast<int>(count);
}
