// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a capture log back, record by record: the port name, the time of day
// and the bytes of HEX and BIN records, and where a file breaks the record
// format (line and byte offset). Plain POSIX reads, no wxWidgets: it has to
// keep up with the disk.
//
// Thread contract: a reader and its records belong to one thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// A port name in a record head: letters, digits, '_', '-' and '.', at most
// this long. It names a file of `split` too, so it never holds a '/'.
constexpr size_t LOG_PORT_NAME_MAX = 32;

// What a log may hold, so that reading it takes bounded memory and `split`
// bounded open files whatever the file: a record at most this many bytes
// (the program writes at most 4000), and at most this many port names (the
// program offers 20).
constexpr size_t LOG_RECORD_MAX_BYTES = 1 << 20;
constexpr size_t LOG_PORTS_MAX = 64;

enum class TLogForm
{
    Unknown,  // no record with bytes yet
    Hex,
    Bin,
};

const char* LogFormName(TLogForm form);

// Why a log cannot be read, and where when it is a place in the file.
struct TLogError
{
    std::string message;
    bool hasPlace = false;
    uint64_t line = 0;    // 1-based; line 1 is the empty line before the first record
    uint64_t offset = 0;  // bytes from the start of the file
};

// "PATH: line L, byte offset O: MESSAGE", or "PATH: MESSAGE" without a place.
std::string DescribeLogError(const std::string& path, const TLogError& error);

// The record head "\nPORT HH:MM:SS.mmm: " at `at` (its line feed first), of
// the `available` bytes there: its length with the port name and the time of
// day, or 0 when these bytes are no (whole) record head. The one definition of
// a head, for the reader and for tools that look at a log's text.
size_t LogHeadLength(const char* at, size_t available, std::string* port, uint32_t* timeOfDayMs);

// An event line's text between its dashes is at most this long; the
// program's longest, five kinds of line errors at their highest counts, is
// about 110.
constexpr size_t LOG_EVENT_TEXT_MAX = 160;

// The event line "\nPORT HH:MM:SS.mmm -- TEXT --" at `at` (its line feed
// first), of the `available` bytes there: its length up to the next line feed
// or the end of `available`, with the port name, the time of day and TEXT
// (printable ASCII, not beginning with a space), or 0 when these bytes are no
// event line. Without the colon after the time, an event line is never a
// record head. `available` must reach past the longest event line, or to the
// end of the log.
size_t LogEventLength(const char* at, size_t available, std::string* port, uint32_t* timeOfDayMs, std::string* text);

struct TLogRecord
{
    std::string port;
    uint32_t timeOfDayMs = 0;  // since midnight
    uint64_t line = 0;         // the line of the record's head
    uint64_t offset = 0;       // of the line feed that opens the record
    std::vector<uint8_t> bytes;
    // An event line rather than a record: `event` holds its text ("lost",
    // "line errors: 3 overrun"), and there are no bytes.
    bool isEvent = false;
    std::string event;
};

// Reading rules:
// - A record holds at most LOG_RECORD_MAX_BYTES bytes, and the records name at
//   most LOG_PORTS_MAX ports; past that the log is refused.
// - HEX records are read exactly: "XX " per byte, and a line feed after a byte
//   is a line break of "Put Break after", not data.
// - BIN records are read while every line feed in the file opens a record. A
//   line feed in a BIN record's data is refused: it may be the byte 0A or a
//   line break after the break pattern, and the text after it may be data or
//   the next record's head; BIN gives no way to tell.
// - Event lines may stand wherever a record may begin, in either form; they
//   end the record before them and are handed out in file order with the
//   records. In BIN, data that holds a line feed and then the shape of an
//   event line reads as one, just as data shaped like a record head does.
// - The first record with bytes decides the form: HEX when all its bytes are
//   HEX, otherwise BIN; but one that begins with two HEX bytes and then
//   breaks the form is a damaged HEX record and refused. From the event line
//   "-- bytes as HEX --" or "-- bytes as BIN --" on, which the program writes
//   where "Logged data" was switched while the log was open, the records are
//   in the form it names; the reader takes that line itself and hands it out
//   to no one. One that names the form in force is refused, and so is a
//   record in the other form without such a line before it. After such a
//   line, BIN text shaped like HEX is text.
class TLogReader
{
public:
    static constexpr size_t DEFAULT_BLOCK = 1 << 20;

    // `blockSize`: bytes asked of each read (tests use tiny blocks to put
    // block ends everywhere).
    explicit TLogReader(size_t blockSize = DEFAULT_BLOCK);
    ~TLogReader();
    TLogReader(const TLogReader&) = delete;
    TLogReader& operator=(const TLogReader&) = delete;

    [[nodiscard]] bool Open(const std::string& path, TLogError& error);
    // Reads `size` bytes at `data` as a log, in the same blocks as a file;
    // they must outlive the reader. Status() is then all zero (no file).
    void OpenMemory(const void* data, size_t size);
    // For a log captured without "Put Break after": in BIN, a line feed that
    // does not open a record head is the byte 0A instead of a refusal.
    void ReadBinLineFeedsAsData() { m_binLineFeedsAreData = true; }

    enum class TStep
    {
        Record,  // `record` holds the next record
        End,     // no more records
        Failed,  // `error` says why; the reader stays failed
    };
    [[nodiscard]] TStep Next(TLogRecord& record, TLogError& error);

    // The form of the records read last.
    TLogForm Form() const { return m_form; }
    // Whether the log changed form so far: both forms were read.
    bool FormSwitched() const { return m_formSwitched; }
    // The file as opened (modification time, device and inode).
    const struct stat& Status() const { return m_status; }

private:
    [[nodiscard]] bool Fill(size_t want);
    size_t Available() const { return m_end - m_pos; }
    // The file offset of m_buffer[index]; the line feed put before the
    // first record of a log whose lines were ended as written is at 0.
    uint64_t OffsetOf(size_t index) const
    {
        return m_bufferStart + index < m_lead ? 0 : m_bufferStart + index - m_lead;
    }
    size_t PortNameEnd(size_t from) const;
    size_t HeadLength(size_t at, std::string* port, uint32_t* timeOfDayMs) const;
    size_t EventLength(size_t at, std::string* port, uint32_t* timeOfDayMs, std::string* text) const;
    // Reads ahead far enough to tell a record head or an event line at m_pos.
    bool FillLine();
    // At the first byte of a file that is no line feed: true, with the line
    // feed put before it, where a record head follows (m_linesEnded).
    bool TakeLinesEnded();
    // A log whose lines were ended as written: its last line feed, once the
    // whole file is in the buffer, ends its last line and is no byte of it.
    void DropLastLineEnd();
    // Whether a record head or an event line begins at the line feed at `at`.
    bool OpensEntry(size_t at) const;
    // Counts the port of the entry at m_pos; fails past LOG_PORTS_MAX ports.
    bool TakePort(const std::string& port);
    bool ParseEvent(TLogRecord& record, size_t length);
    // Takes the head or event line of `length` bytes at m_pos for `record`:
    // its port (false when one too many), offset and line.
    bool AcceptLine(TLogRecord& record, size_t length);
    size_t HeadFault(size_t at, std::string& message) const;
    bool LooksLikeHead(size_t at) const;
    bool FailHead(size_t at);
    // The record head or the event line at m_pos, with the event's text.
    bool ParseHead(TLogRecord& record);
    bool ParseHexData(std::vector<uint8_t>& bytes);
    bool ParseBinData(std::vector<uint8_t>& bytes, bool& hexShaped);
    bool FailAt(size_t index, const std::string& message);
    bool FailRecordTooLong();
    bool FailRead(int err);

    int m_fd = -1;
    const char* m_memory = nullptr;  // OpenMemory: the log, read from m_memoryPos on
    size_t m_memorySize = 0;
    size_t m_memoryPos = 0;
    struct stat m_status = {};
    size_t m_blockSize;
    std::vector<char> m_buffer;
    size_t m_pos = 0;  // next byte to read
    size_t m_end = 0;  // end of the bytes read so far
    // Bytes from m_keep on stay in the buffer while a record is tried as HEX;
    // NO_KEEP otherwise.
    static constexpr size_t NO_KEEP = static_cast<size_t>(-1);
    size_t m_keep = NO_KEEP;
    uint64_t m_bufferStart = 0;  // file offset of m_buffer[0]
    uint64_t m_line = 1;         // line of m_buffer[m_pos]
    bool m_eof = false;
    // A log written into a pipe or terminal ends each record's line as it
    // is written ("A\nB\n" for "\nA\nB"): it is read as the same log, with
    // a line feed put before its first record (m_lead, not in the file) and
    // its last line feed taken as the end of its last line.
    bool m_linesEnded = false;
    uint64_t m_lead = 0;
    bool m_failed = false;
    bool m_readFailed = false;
    bool m_firstRecord = true;
    bool m_binLineFeedsAreData = false;
    std::set<std::string> m_ports;  // the port names seen so far
    TLogForm m_form = TLogForm::Unknown;
    bool m_formFromLine = false;  // m_form is the one a line named
    bool m_formSwitched = false;
    TLogError m_error;
};
