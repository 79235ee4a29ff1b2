// Log read-back for the capture benchmark: a strict parser of the record
// format that compares each byte with the feed as it goes, so the first
// dropped, duplicated or reordered byte is reported with its position.
#include "LogVerifier.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace
{
// Gives 0 to 15, or -1 for a character that is no digit, so callers must test the sign before
// combining two results.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is not the record format
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS.mmm: " with every field in range.
bool IsTimeStamp(const std::string& s, size_t p)
{
    // A '0' in the form stands for any digit; every other character must match exactly. The form
    // is 14 characters long without its terminator, the same 14 the caller skips afterwards.
    static const char form[] = "00:00:00.000: ";
    // Needs p <= s.size(), or the unsigned subtraction would wrap. The caller passes the position
    // just after a space it found, which is at most the size.
    if (s.size() - p < sizeof form - 1)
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

std::string Hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}
}  // namespace

// Sums each port's shortfall against its feed. After a failed check this also counts everything
// behind the point where parsing stopped, not just bytes absent from the log.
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

// Walks the log once, record by record, and stops at the first deviation. Each port has its own
// read position in its feed, so records of different ports may interleave freely while the order
// within a port is enforced. An empty log passes only when all feeds are empty.
TVerifyResult VerifyLogText(const std::string& log, bool hexMode, const std::vector<TPortFeed>& feeds)
{
    TVerifyResult result;
    // Keeps result.ports parallel to feeds, so one index serves both here and in Missing().
    for (const TPortFeed& feed : feeds)
        result.ports.push_back({feed.portName, 0, 0});

    // Stores the message in the shared result and returns a copy, so the counts reached so far go
    // out with the error.
    auto fail = [&](size_t at, const std::string& what) {
        result.error = "at file offset " + std::to_string(at) + ": " + what;
        return result;
    };

    size_t p = 0;
    while (p < log.size())
    {
        const size_t recordStart = p;
        if (log[p] != '\n')
            return fail(p, "expected a line feed at the start of a record");
        ++p;
        const size_t space = log.find(' ', p);
        if (space == std::string::npos)
            return fail(p, "record head without a space after the port name");
        const std::string name = log.substr(p, space - p);
        size_t port = feeds.size();
        // There is no early exit, so if two feeds share a name the last one gets the records.
        for (size_t i = 0; i < feeds.size(); ++i)
            if (feeds[i].portName == name)
                port = i;
        if (port == feeds.size())
            return fail(p, "unknown port name \"" + name + "\"");
        p = space + 1;
        if (!IsTimeStamp(log, p))
            return fail(p, "malformed time stamp");
        p += 14;

        const std::vector<uint8_t>& fed = *feeds[port].data;
        TPortCapture& cap = result.ports[port];
        // Checks one decoded byte against the port's next expected one; captured is both the count
        // and the feed index. On a mismatch the error is already in result, so the callers just
        // return it.
        auto take = [&](unsigned value, size_t at) -> bool {
            if (cap.captured >= fed.size())
            {
                fail(at, name + ": more bytes than were fed (" + std::to_string(fed.size()) + ")");
                return false;
            }
            if (fed[cap.captured] != value)
            {
                fail(at, name + ": byte " + std::to_string(cap.captured) + " is " + Hex2(value) +
                             ", fed " + Hex2(fed[cap.captured]));
                return false;
            }
            ++cap.captured;
            return true;
        };

        if (hexMode)
        {
            while (p < log.size() && log[p] != '\n')
            {
                // The length test comes first and keeps the reads at p + 1 and p + 2 inside the
                // log.
                if (log.size() - p < 3 || log[p + 2] != ' ')
                    return fail(p, "HEX byte is not two digits and a space");
                const int hi = HexDigit(log[p]);
                const int lo = HexDigit(log[p + 1]);
                if (hi < 0 || lo < 0)
                    return fail(p, "not an upper-case hexadecimal byte");
                if (!take(static_cast<unsigned>(hi * 16 + lo), p))
                    return result;
                p += 3;
            }
        }
        else
        {
            // A line feed always ends the record here, so a BIN feed can verify only if it
            // contains no 0x0A byte.
            while (p < log.size() && log[p] != '\n')
            {
                const auto b = static_cast<unsigned char>(log[p]);
                unsigned value = b;
                size_t len = 1;
                if (b >= 0x80)
                {
                    // U+0080..U+00FF only: C2 or C3 and one continuation byte.
                    if ((b != 0xC2 && b != 0xC3) || p + 1 >= log.size() ||
                        (static_cast<unsigned char>(log[p + 1]) & 0xC0) != 0x80)
                        return fail(p, "not the UTF-8 form of a byte value");
                    // Joins the low bits of both bytes: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
                    value = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(log[p + 1]) & 0x3Fu);
                    len = 2;
                }
                if (!take(value, p))
                    return result;
                p += len;
            }
        }
        // True when p never moved past the head: for "COM1" that is 1 + 4 + 1 + 14 = 20 characters
        // after recordStart.
        if (p == recordStart + 1 + name.size() + 1 + 14)
            return fail(recordStart, "record without bytes");
        ++cap.records;
        ++result.records;
    }

    // Bytes lost at the end of a feed cause no mismatch above, so only this final count reveals
    // them.
    for (size_t i = 0; i < feeds.size(); ++i)
    {
        if (result.ports[i].captured != feeds[i].data->size())
        {
            result.error = feeds[i].portName + ": " + std::to_string(result.ports[i].captured) +
                           " of " + std::to_string(feeds[i].data->size()) + " fed bytes in the log";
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
    // Holds the whole file in memory. The extra parentheses around the first iterator keep the
    // line from being parsed as a function declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return VerifyLogText(log, hexMode, feeds);
}
