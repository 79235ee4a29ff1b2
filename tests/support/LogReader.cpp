// Log read-back: one strict parser of the record format for every test and
// benchmark that looks at a log.
#include "support/LogReader.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t TIME_LENGTH = 12;  // "HH:MM:SS.mmm"

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is not the record format
}

// "HH:MM:SS.mmm: " at `p`, with every field in range.
bool IsTimeStamp(const std::string& s, size_t p)
{
    static const char form[] = "00:00:00.000: ";
    if (p > s.size() || s.size() - p < sizeof form - 1)
        return false;
    for (size_t i = 0; i < sizeof form - 1; ++i)
    {
        const char want = form[i];
        if (want == '0' ? !IsDigit(s[p + i]) : s[p + i] != want)
            return false;
    }
    const int hour = (s[p] - '0') * 10 + (s[p + 1] - '0');
    const int minute = (s[p + 3] - '0') * 10 + (s[p + 4] - '0');
    const int second = (s[p + 6] - '0') * 10 + (s[p + 7] - '0');
    return hour < 24 && minute < 60 && second < 60;
}

// A record head at `p`, just after its line feed: the port name (no space,
// no line feed), a space and the time stamp. Returns its length, or 0 with
// `what` saying what is wrong.
size_t HeadLength(const std::string& log, size_t p, std::string* what = nullptr)
{
    size_t space = p;
    while (space < log.size() && log[space] != ' ' && log[space] != '\n')
        ++space;
    if (space == log.size() || log[space] != ' ')
    {
        if (what)
            *what = "record head without a space after the port name";
        return 0;
    }
    if (space == p)
    {
        if (what)
            *what = "record head without a port name";
        return 0;
    }
    if (!IsTimeStamp(log, space + 1))
    {
        if (what)
            *what = "malformed time stamp";
        return 0;
    }
    return space + 1 + TIME_LENGTH + 2 - p;
}

std::string Hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

} // namespace

bool ReadLog(const std::string& log, TLogForm form, std::vector<TLogRecord>& records, std::string& error)
{
    records.clear();
    error.clear();
    auto fail = [&](size_t at, const std::string& what) {
        error = "at file offset " + std::to_string(at) + ": " + what;
        return false;
    };

    size_t p = 0;
    while (p < log.size())
    {
        if (log[p] != '\n')
            return fail(p, "expected a line feed at the start of a record");
        TLogRecord record;
        record.offset = p;
        std::string what;
        const size_t head = HeadLength(log, p + 1, &what);
        if (head == 0)
            return fail(p + 1, what);
        const size_t space = log.find(' ', p + 1);
        record.port = log.substr(p + 1, space - p - 1);
        record.time = log.substr(space + 1, TIME_LENGTH);
        p += 1 + head;

        if (form == TLogForm::Hex)
        {
            while (p < log.size() && log[p] != '\n')
            {
                if (log.size() - p < 3 || log[p + 2] != ' ')
                    return fail(p, "HEX byte is not two digits and a space");
                const int high = HexDigit(log[p]);
                const int low = HexDigit(log[p + 1]);
                if (high < 0 || low < 0)
                    return fail(p, "not an upper-case hexadecimal byte");
                record.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
                p += 3;
            }
        }
        else
        {
            const size_t start = p;
            while (p < log.size() && !(log[p] == '\n' && HeadLength(log, p + 1) != 0))
            {
                const auto c = static_cast<unsigned char>(log[p]);
                if (form == TLogForm::Text)
                {
                    ++p;
                }
                else if (c < 0x80)
                {
                    record.bytes.push_back(c);
                    ++p;
                }
                else if ((c == 0xC2 || c == 0xC3) && p + 1 < log.size() &&
                         (static_cast<unsigned char>(log[p + 1]) & 0xC0) == 0x80)
                {
                    // U+0080..U+00FF only: C2 or C3 and one continuation byte.
                    record.bytes.push_back(
                        static_cast<uint8_t>(((c & 0x03u) << 6) | (static_cast<unsigned char>(log[p + 1]) & 0x3Fu)));
                    p += 2;
                }
                else
                {
                    return fail(p, "not the UTF-8 form of a byte value");
                }
            }
            if (form == TLogForm::Text)
                record.text = log.substr(start, p - start);
        }
        records.push_back(std::move(record));
    }
    return true;
}

TMaskedLog MaskTimes(const std::string& log)
{
    TMaskedLog masked;
    std::vector<TLogRecord> records;
    if (!ReadLog(log, TLogForm::Text, records, masked.text))
        return masked;
    for (const TLogRecord& record : records)
    {
        masked.text += "\n" + record.port + " T: " + record.text;
        masked.times.push_back(record.time);
    }
    return masked;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t TVerifyResult::Missing(const std::vector<TPortFeed>& feeds) const
{
    uint64_t missing = 0;
    for (size_t i = 0; i < feeds.size() && i < ports.size(); ++i)
    {
        const uint64_t fed = feeds[i].data->size();
        if (ports[i].captured < fed)
            missing += fed - ports[i].captured;
    }
    return missing;
}

TVerifyResult VerifyLogText(const std::string& log, bool hexMode, const std::vector<TPortFeed>& feeds)
{
    TVerifyResult result;
    for (const TPortFeed& feed : feeds)
        result.ports.push_back({feed.portName, 0, 0});
    auto fail = [&](size_t at, const std::string& what) {
        result.error = "at file offset " + std::to_string(at) + ": " + what;
        return result;
    };

    std::vector<TLogRecord> records;
    std::string readError;
    const bool readable = ReadLog(log, hexMode ? TLogForm::Hex : TLogForm::Bin, records, readError);
    // The records before a fault are compared first: a wrong byte there is
    // the earlier fault.
    for (const TLogRecord& record : records)
    {
        size_t port = feeds.size();
        for (size_t i = 0; i < feeds.size(); ++i)
            if (feeds[i].portName == record.port)
                port = i;
        if (port == feeds.size())
            return fail(record.offset, "unknown port name \"" + record.port + "\"");
        if (record.bytes.empty())
            return fail(record.offset, "record without bytes");
        const std::vector<uint8_t>& fed = *feeds[port].data;
        TPortCapture& capture = result.ports[port];
        for (uint8_t value : record.bytes)
        {
            if (capture.captured >= fed.size())
                return fail(record.offset,
                            record.port + ": more bytes than were fed (" + std::to_string(fed.size()) + ")");
            if (fed[capture.captured] != value)
                return fail(record.offset, record.port + ": byte " + std::to_string(capture.captured) + " is " +
                                               Hex2(value) + ", fed " + Hex2(fed[capture.captured]));
            ++capture.captured;
        }
        ++capture.records;
        ++result.records;
    }
    if (!readable)
    {
        result.error = readError;
        return result;
    }
    for (size_t i = 0; i < feeds.size(); ++i)
    {
        if (result.ports[i].captured != feeds[i].data->size())
        {
            result.error = feeds[i].portName + ": " + std::to_string(result.ports[i].captured) + " of " +
                           std::to_string(feeds[i].data->size()) + " fed bytes in the log";
            return result;
        }
    }
    result.ok = true;
    return result;
}

TVerifyResult VerifyLogFile(const std::string& path, bool hexMode, const std::vector<TPortFeed>& feeds)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        TVerifyResult result;
        result.error = "cannot read " + path;
        return result;
    }
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return VerifyLogText(log, hexMode, feeds);
}
