// SPDX-License-Identifier: GPL-3.0-or-later
// The log reader: a block buffer over read(2), the record head, and the HEX
// and BIN forms of a record's bytes.
#include "format/TLogReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/ByteText.h"

namespace {

// "\n", the longest port name, " HH:MM:SS.mmm: ".
constexpr size_t HEAD_MAX = 1 + LOG_PORT_NAME_MAX + 15;
// "\n", the longest port name, " HH:MM:SS.mmm -- ", the longest text, " --".
constexpr size_t EVENT_LINE_MAX = 1 + LOG_PORT_NAME_MAX + 13 + 4 + LOG_EVENT_TEXT_MAX + 3;
// Enough to tell either, and the line feed after the longest event line.
constexpr size_t LINE_LOOKAHEAD = std::max(HEAD_MAX, EVENT_LINE_MAX + 1);

// The value of an upper-case hexadecimal digit, -1 for every other byte.
struct THexValues
{
    int8_t value[256];
    constexpr THexValues() : value()
    {
        for (unsigned c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                              : int8_t(-1);
    }
};
constexpr THexValues HEX_VALUES;

bool IsPortNameChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Whether `bytes` read as text are HEX bytes "XX XX ... ".
bool LooksLikeHex(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || bytes.size() % 3 != 0)
        return false;
    for (size_t i = 0; i < bytes.size(); i += 3)
        if (HEX_VALUES.value[bytes[i]] < 0 || HEX_VALUES.value[bytes[i + 1]] < 0 || bytes[i + 2] != ' ')
            return false;
    return true;
}

const std::string NOT_A_LOG = "not a Tamrisk log: ";

}  // namespace

const char* LogFormName(TLogForm form)
{
    switch (form)
    {
    case TLogForm::Hex: return "HEX";
    case TLogForm::Bin: return "BIN";
    case TLogForm::Unknown: break;
    }
    return "no bytes";
}

std::string DescribeLogError(const std::string& path, const TLogError& error)
{
    if (!error.hasPlace)
        return path + ": " + error.message;
    return path + ": line " + std::to_string(error.line) + ", byte offset " + std::to_string(error.offset) + ": " +
           error.message;
}

namespace {

// "\nPORT " and then `shape` (digits where it has '0') at `at`: the length of
// both, or 0 when the bytes there are not of that shape or hold no valid time
// of day.
size_t NameAndTimeLength(const char* at, size_t available, const char* shape, size_t shapeLength, std::string* port,
                         uint32_t* timeOfDayMs)
{
    const char* const b = at;
    const size_t end = available;
    const size_t nameStart = 1;
    if (available == 0 || b[0] != '\n')
        return 0;
    size_t p = nameStart;
    while (p < end && p - nameStart <= LOG_PORT_NAME_MAX && IsPortNameChar(static_cast<unsigned char>(b[p])))
        ++p;
    const size_t nameLength = p - nameStart;
    if (nameLength == 0 || nameLength > LOG_PORT_NAME_MAX || p >= end || b[p] != ' ')
        return 0;
    ++p;
    if (end - p < shapeLength)
        return 0;
    for (size_t i = 0; i < shapeLength; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(b[p + i]);
        if (shape[i] == '0' ? !IsDigit(c) : c != static_cast<unsigned char>(shape[i]))
            return 0;
    }
    auto number = [&](size_t i, size_t digits) {
        unsigned value = 0;
        for (size_t k = 0; k < digits; ++k)
            value = value * 10 + static_cast<unsigned>(b[p + i + k] - '0');
        return value;
    };
    const unsigned hour = number(0, 2), minute = number(3, 2), second = number(6, 2), ms = number(9, 3);
    if (hour > 23 || minute > 59 || second > 59)
        return 0;
    if (port)
        port->assign(b + nameStart, nameLength);
    if (timeOfDayMs)
        *timeOfDayMs = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
    return p + shapeLength;
}

}  // namespace

size_t LogHeadLength(const char* at, size_t available, std::string* port, uint32_t* timeOfDayMs)
{
    static const char shape[] = "00:00:00.000: ";
    return NameAndTimeLength(at, available, shape, sizeof shape - 1, port, timeOfDayMs);
}

size_t LogEventLength(const char* at, size_t available, std::string* port, uint32_t* timeOfDayMs, std::string* text)
{
    static const char shape[] = "00:00:00.000 -- ";
    const size_t textStart = NameAndTimeLength(at, available, shape, sizeof shape - 1, port, timeOfDayMs);
    if (textStart == 0)
        return 0;
    // The line ends at the next line feed, which a text too long does not reach.
    const size_t limit = std::min(available, textStart + LOG_EVENT_TEXT_MAX + 3 + 1);
    const void* const lineFeed = std::memchr(at + textStart, '\n', limit - textStart);
    const size_t end = lineFeed ? static_cast<size_t>(static_cast<const char*>(lineFeed) - at) : limit;
    if (!lineFeed && limit < available)
        return 0;
    if (end < textStart + 1 + 3 || std::memcmp(at + end - 3, " --", 3) != 0)
        return 0;
    const size_t textEnd = end - 3;
    if (at[textStart] == ' ' || textEnd - textStart > LOG_EVENT_TEXT_MAX)
        return 0;
    for (size_t i = textStart; i < textEnd; ++i)
        if (static_cast<unsigned char>(at[i]) < 0x20 || static_cast<unsigned char>(at[i]) > 0x7E)
            return 0;
    if (text)
        text->assign(at + textStart, textEnd - textStart);
    return end;
}

TLogReader::TLogReader(size_t blockSize) : m_blockSize(std::max<size_t>(blockSize, 1)) {}

TLogReader::~TLogReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

#ifdef _WIN32
// Windows' C runtime opens files in text mode unless told otherwise, which
// would turn CR LF into LF; not inheritable stands for close-on-exec.
constexpr int LOG_OPEN_FLAGS = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int LOG_OPEN_FLAGS = O_RDONLY | O_CLOEXEC;
#endif

bool TLogReader::Open(const std::string& path, TLogError& error)
{
    m_fd = ::open(path.c_str(), LOG_OPEN_FLAGS);
    if (m_fd < 0)
    {
        error = {std::string("cannot open the log: ") + std::strerror(errno), false, 0, 0};
        return false;
    }
    if (::fstat(m_fd, &m_status) != 0)
    {
        error = {std::string("cannot read the log: ") + std::strerror(errno), false, 0, 0};
        return false;
    }
    if (S_ISDIR(m_status.st_mode))
    {
        error = {std::string("cannot read the log: ") + std::strerror(EISDIR), false, 0, 0};
        return false;
    }
    return true;
}

void TLogReader::OpenMemory(const void* data, size_t size)
{
    m_memory = static_cast<const char*>(data);
    m_memorySize = size;
    m_memoryPos = 0;
    m_status = {};
}

bool TLogReader::Fill(size_t want)
{
    while (Available() < want && !m_eof)
    {
        if (m_buffer.size() - m_end < m_blockSize)
        {
            // Move what is still needed to the front before the buffer grows.
            const size_t keep = std::min(m_pos, m_keep);
            if (keep > 0)
            {
                std::memmove(m_buffer.data(), m_buffer.data() + keep, m_end - keep);
                m_bufferStart += keep;
                m_pos -= keep;
                m_end -= keep;
                if (m_keep != NO_KEEP)
                    m_keep -= keep;
            }
            if (m_buffer.size() - m_end < m_blockSize)
                m_buffer.resize(m_end + m_blockSize);
        }
        if (m_memory)
        {
            const size_t n = std::min(m_blockSize, m_memorySize - m_memoryPos);
            std::memcpy(m_buffer.data() + m_end, m_memory + m_memoryPos, n);
            m_memoryPos += n;
            m_end += n;
            m_eof = n == 0;
            continue;
        }
        const ssize_t n = ::read(m_fd, m_buffer.data() + m_end, m_blockSize);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return FailRead(errno);
        }
        if (n == 0)
            m_eof = true;
        m_end += static_cast<size_t>(n);
    }
    DropLastLineEnd();
    return true;
}

void TLogReader::DropLastLineEnd()
{
    if (m_eof && m_linesEnded && m_end > m_pos && m_buffer[m_end - 1] == '\n')
    {
        --m_end;
        m_linesEnded = false;  // once
    }
}

bool TLogReader::TakeLinesEnded()
{
    // Only the head at the very start of the file can say so.
    if (m_bufferStart != 0 || m_pos != 0 || m_lead != 0 || !FillLine())
        return false;
    m_buffer.insert(m_buffer.begin(), '\n');
    ++m_end;
    if (!OpensEntry(0))
    {
        m_buffer.erase(m_buffer.begin());
        --m_end;
        return false;
    }
    m_lead = 1;
    m_line = 0;  // the line feed put there ends no line of the file
    m_linesEnded = true;
    DropLastLineEnd();
    return true;
}

// The end of the port name that begins at `from`: the first byte that cannot
// be in a name, or the byte after one character too many.
size_t TLogReader::PortNameEnd(size_t from) const
{
    size_t p = from;
    while (p < m_end && p - from <= LOG_PORT_NAME_MAX && IsPortNameChar(static_cast<unsigned char>(m_buffer[p])))
        ++p;
    return p;
}

// The head whose line feed is at `at`: its length, or 0 when the bytes there
// are not a record head.
size_t TLogReader::HeadLength(size_t at, std::string* port, uint32_t* timeOfDayMs) const
{
    return LogHeadLength(m_buffer.data() + at, m_end - at, port, timeOfDayMs);
}

size_t TLogReader::EventLength(size_t at, std::string* port, uint32_t* timeOfDayMs, std::string* text) const
{
    return LogEventLength(m_buffer.data() + at, m_end - at, port, timeOfDayMs, text);
}

bool TLogReader::FillLine()
{
    return Fill(LINE_LOOKAHEAD);
}

bool TLogReader::OpensEntry(size_t at) const
{
    return HeadLength(at, nullptr, nullptr) != 0 || EventLength(at, nullptr, nullptr, nullptr) != 0;
}

bool TLogReader::TakePort(const std::string& port)
{
    if (m_ports.size() == LOG_PORTS_MAX && m_ports.count(port) == 0)
        return FailAt(m_pos + 1, "a log names at most " + std::to_string(LOG_PORTS_MAX) +
                                     " ports, and this record names one more");
    m_ports.insert(port);
    return true;
}

bool TLogReader::ParseEvent(TLogRecord& record, size_t length)
{
    record.isEvent = true;
    EventLength(m_pos, &record.port, &record.timeOfDayMs, &record.event);
    return AcceptLine(record, length);
}

bool TLogReader::AcceptLine(TLogRecord& record, size_t length)
{
    if (!TakePort(record.port))
        return false;
    record.offset = OffsetOf(m_pos);
    ++m_line;
    record.line = m_line;
    m_pos += length;
    return true;
}

// Where the head whose line feed is at `at` breaks the format, and how.
size_t TLogReader::HeadFault(size_t at, std::string& message) const
{
    const char* const b = m_buffer.data();
    const size_t nameStart = at + 1;
    const size_t p = PortNameEnd(nameStart);
    if (p == nameStart)
    {
        message = "a record begins with a port name (letters, digits, '_', '-', '.') after its line feed";
        return p;
    }
    if (p - nameStart > LOG_PORT_NAME_MAX)
    {
        message = "a port name is at most " + std::to_string(LOG_PORT_NAME_MAX) + " characters";
        return nameStart + LOG_PORT_NAME_MAX;
    }
    if (p >= m_end || b[p] != ' ')
    {
        message = "expected a space after the port name";
        return p;
    }
    message = "expected the time of day HH:MM:SS.mmm (00:00:00.000 to 23:59:59.999) and \": \" after the "
              "port name, or an event line \"PORT HH:MM:SS.mmm -- TEXT --\"";
    return p + 1;
}

// Whether the line after the line feed at `at` begins like a record head (a
// port name, a space, two digits and a colon), so that a fault in it is a
// fault of a head rather than of data.
bool TLogReader::LooksLikeHead(size_t at) const
{
    const char* const b = m_buffer.data();
    const size_t nameStart = at + 1;
    const size_t p = PortNameEnd(nameStart);
    return p > nameStart && p - nameStart <= LOG_PORT_NAME_MAX && m_end - p >= 4 && b[p] == ' ' &&
           IsDigit(static_cast<unsigned char>(b[p + 1])) && IsDigit(static_cast<unsigned char>(b[p + 2])) &&
           b[p + 3] == ':';
}

bool TLogReader::FailHead(size_t at)
{
    std::string message;
    const size_t fault = HeadFault(at, message);
    // Only the head at the start of the file decides that it is no log.
    return FailAt(fault, (OffsetOf(at) == 0 ? NOT_A_LOG : "") + message);
}

bool TLogReader::ParseHead(TLogRecord& record)
{
    const size_t length = HeadLength(m_pos, &record.port, &record.timeOfDayMs);
    // The head is tried first: records are many, event lines few.
    if (length == 0)
    {
        if (const size_t eventLength = EventLength(m_pos, nullptr, nullptr, nullptr))
            return ParseEvent(record, eventLength);
        return FailHead(m_pos);
    }
    return AcceptLine(record, length);
}

bool TLogReader::ParseHexData(std::vector<uint8_t>& bytes)
{
    bool afterByte = false;
    for (;;)
    {
        if (!Fill(3))
            return false;
        const unsigned char* const first = reinterpret_cast<const unsigned char*>(m_buffer.data());
        const unsigned char* p = first + m_pos;
        const unsigned char* const end = first + m_end;
        // The bytes up to the next line feed at most: sized exactly, so that
        // the vector is not cleared far beyond the record.
        const void* const lineFeed = std::memchr(p, '\n', static_cast<size_t>(end - p));
        const unsigned char* const stop = lineFeed ? static_cast<const unsigned char*>(lineFeed) : end;
        // No further than the bytes a record may still take.
        const size_t old = bytes.size();
        const size_t take = std::min(static_cast<size_t>(stop - p) / 3, LOG_RECORD_MAX_BYTES - old);
        const unsigned char* const takeEnd = p + take * 3;
        bytes.resize(old + take);
        uint8_t* out = bytes.data() + old;
        while (takeEnd - p >= 3)
        {
            const int high = HEX_VALUES.value[p[0]];
            const int low = HEX_VALUES.value[p[1]];
            if ((high | low) < 0 || p[2] != ' ')
                break;
            *out++ = static_cast<uint8_t>(high << 4 | low);
            p += 3;
        }
        bytes.resize(static_cast<size_t>(out - bytes.data()));
        if (out != bytes.data() + old)
            afterByte = true;
        m_pos = static_cast<size_t>(p - first);
        if (Available() < 3 && !m_eof)
            continue;
        if (bytes.size() == LOG_RECORD_MAX_BYTES && Available() >= 3 &&
            (HEX_VALUES.value[static_cast<unsigned char>(m_buffer[m_pos])] |
             HEX_VALUES.value[static_cast<unsigned char>(m_buffer[m_pos + 1])]) >= 0 &&
            m_buffer[m_pos + 2] == ' ')
            return FailRecordTooLong();
        if (Available() == 0)
            return true;
        if (m_buffer[m_pos] == '\n')
        {
            if (!FillLine())
                return false;
            if (OpensEntry(m_pos))
                return true;
            if (LooksLikeHead(m_pos))
                return FailHead(m_pos);
            if (!afterByte)
                return FailAt(m_pos, m_pos + 1 == m_end
                                         ? "the log ends with a line feed that follows no byte"
                                         : "a line feed that neither follows a byte (\"Put Break after\") "
                                           "nor opens a record");
            ++m_pos;
            ++m_line;
            afterByte = false;
            continue;
        }
        const auto at = [&](size_t i) { return static_cast<unsigned char>(m_buffer[m_pos + i]); };
        const char* const notHex = "not a HEX byte: expected two upper-case hexadecimal digits and a space";
        if (HEX_VALUES.value[at(0)] < 0)
            return FailAt(m_pos, notHex);
        if (Available() < 2)
            return FailAt(m_pos + 1, "the log ends inside a HEX byte");
        if (HEX_VALUES.value[at(1)] < 0)
            return FailAt(m_pos + 1, notHex);
        if (Available() < 3)
            return FailAt(m_pos + 2, "the log ends inside a HEX byte");
        return FailAt(m_pos + 2, "expected a space after the two digits of a HEX byte");
    }
}

bool TLogReader::ParseBinData(std::vector<uint8_t>& bytes, bool& hexShaped)
{
    for (;;)
    {
        if (!Fill(2))
            return false;
        if (Available() == 0)
            break;
        const auto c = static_cast<unsigned char>(m_buffer[m_pos]);
        if (c == '\n')
        {
            if (!FillLine())
                return false;
            if (OpensEntry(m_pos))
                break;
            if (m_binLineFeedsAreData)
            {
                if (bytes.size() == LOG_RECORD_MAX_BYTES)
                    return FailRecordTooLong();
                bytes.push_back('\n');
                ++m_pos;
                ++m_line;
                continue;
            }
            if (LooksLikeHead(m_pos))
                return FailHead(m_pos);
            return FailAt(m_pos, "a line feed inside a BIN record: in BIN, the byte 0A and the line "
                                 "breaks of \"Put Break after\" cannot be told from the start of a "
                                 "record, so this log cannot be read exactly (HEX logs can)");
        }
        if (c == 0)
            return FailAt(m_pos, "a zero byte, which no record holds");
        if (bytes.size() == LOG_RECORD_MAX_BYTES)
            return FailRecordTooLong();
        if (c < 0x80)
        {
            bytes.push_back(c);
            ++m_pos;
            continue;
        }
        const auto next = Available() >= 2 ? static_cast<unsigned char>(m_buffer[m_pos + 1]) : 0;
        if ((c != 0xC2 && c != 0xC3) || (next & 0xC0) != 0x80)
            return FailAt(m_pos, "not a byte of a BIN record: expected a character U+0001 to U+00FF in UTF-8");
        bytes.push_back(static_cast<uint8_t>((c & 0x03) << 6 | (next & 0x3F)));
        m_pos += 2;
    }
    hexShaped = LooksLikeHex(bytes);
    return true;
}

TLogReader::TStep TLogReader::Next(TLogRecord& record, TLogError& error)
{
    auto failed = [&] {
        error = m_error;
        return TStep::Failed;
    };
    if (m_failed)
        return failed();
    for (;;)
    {
        if (!Fill(1))
            return failed();
        if (Available() == 0)
            return TStep::End;
        if (m_buffer[m_pos] != '\n' && !TakeLinesEnded())
        {
            // Records end only where a line feed opens the next one, so this
            // is the first byte of the file.
            FailAt(m_pos, NOT_A_LOG + "a log begins with a line feed, then a record head such as "
                                      "\"COM1 12:00:00.000: \"");
            return failed();
        }
        record.bytes.clear();
        record.isEvent = false;
        record.event.clear();
        if (!FillLine() || !ParseHead(record))
            return failed();
        if (!record.isEvent)
            break;
        // The line where the bytes change form is the format's own, not an
        // event of the capture: it is taken here and handed to no one.
        const bool toHex = record.event == ByteText::FORM_LINE_HEX;
        if (!toHex && record.event != ByteText::FORM_LINE_BIN)
            return TStep::Record;
        const TLogForm form = toHex ? TLogForm::Hex : TLogForm::Bin;
        if (m_form == form)
        {
            // Written only where the form changes: the records before were
            // read in the wrong form (BIN text that looks like HEX), or the
            // log is damaged.
            m_failed = true;
            m_error = {std::string("the log says its bytes are ") + LogFormName(form) +
                           " from here on, but they were " + LogFormName(form) +
                           " already: the records before cannot have been read in their form",
                       true, record.line, record.offset + 1};
            return failed();
        }
        m_formSwitched = m_formSwitched || m_form != TLogForm::Unknown;
        m_form = form;
        m_formFromLine = true;
    }
    const uint64_t dataOffset = OffsetOf(m_pos);
    const uint64_t dataLine = m_line;
    bool hexShaped = false;

    switch (m_form)
    {
    case TLogForm::Hex:
        if (!ParseHexData(record.bytes))
            return failed();
        break;
    case TLogForm::Bin:
        if (!ParseBinData(record.bytes, hexShaped))
            return failed();
        // A log that says where its form changes says it wherever it does:
        // after such a line, text shaped like HEX is text.
        if (hexShaped && !m_formFromLine)
        {
            m_failed = true;
            m_error = {"these bytes are HEX, but the log's first record with bytes is BIN: a log "
                       "written in both forms without the line that says where its form changes "
                       "(\"-- bytes as HEX --\", which older versions did not write) or a damaged "
                       "log cannot be read",
                       true, dataLine, dataOffset};
            return failed();
        }
        break;
    case TLogForm::Unknown:
    {
        // The first record with bytes decides the form: HEX when all of it
        // reads as HEX. Its bytes stay in the buffer for a second try as BIN.
        m_keep = m_pos;
        if (ParseHexData(record.bytes))
        {
            if (!record.bytes.empty())
                m_form = TLogForm::Hex;
        }
        else
        {
            // Two HEX bytes at its start make it a damaged HEX record rather
            // than BIN text.
            if (m_readFailed || record.bytes.size() >= 2)
                return failed();
            const TLogError hexError = m_error;
            m_failed = false;
            m_pos = m_keep;
            m_line = dataLine;
            record.bytes.clear();
            if (!ParseBinData(record.bytes, hexShaped))
            {
                if (!m_readFailed && hexError.offset > m_error.offset)
                    m_error = hexError;  // the form that got further says more
                return failed();
            }
            m_form = TLogForm::Bin;
        }
        m_keep = NO_KEEP;
        break;
    }
    }
    m_firstRecord = false;
    return TStep::Record;
}

bool TLogReader::FailAt(size_t index, const std::string& message)
{
    const uint64_t lineFeeds =
        static_cast<uint64_t>(std::count(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos),
                                         m_buffer.begin() + static_cast<std::ptrdiff_t>(index), '\n'));
    m_error = {message, true, m_line + lineFeeds, OffsetOf(index)};
    m_failed = true;
    return false;
}

bool TLogReader::FailRecordTooLong()
{
    return FailAt(m_pos,
                  "a record holds at most " + std::to_string(LOG_RECORD_MAX_BYTES) + " bytes, and this is one more");
}

bool TLogReader::FailRead(int err)
{
    m_readFailed = true;
    FailAt(m_end, std::string("cannot read the log: ") + std::strerror(err));
    return false;
}
