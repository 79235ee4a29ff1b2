// SPDX-License-Identifier: GPL-3.0-or-later
// The plain search that the program's break matcher (capture/TBreakMatcher)
// is checked against, and the plain text of a record's bytes with its line
// feeds: a line feed follows a byte when that port's latest bytes, as many as
// the pattern has, are the pattern. It keeps each port's last bytes and
// compares them whole at every byte, which is slow and obviously right; it
// lives here, in the tests, so that the program has one matcher. Used by the
// tests, the break_pattern fuzz target and the benchmarks' literal record.
// Standard library only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TReferenceBreaks
{
public:
    explicit TReferenceBreaks(std::vector<uint8_t> pattern = {}) : m_pattern(std::move(pattern)) {}

    // Another pattern starts afresh on every port: bytes taken before it
    // count for none of its occurrences. The same pattern again changes nothing.
    void SetPattern(const std::vector<uint8_t>& pattern)
    {
        if (pattern == m_pattern)
            return;
        m_pattern = pattern;
        m_latest.clear();
    }
    const std::vector<uint8_t>& Pattern() const { return m_pattern; }

    // Takes the port's next byte: true when its latest bytes are now the
    // pattern (always, for the empty pattern).
    bool Take(const std::string& port, uint8_t byte)
    {
        std::vector<uint8_t>& latest = m_latest[port];
        latest.push_back(byte);
        if (latest.size() > m_pattern.size())
            latest.erase(latest.begin());
        return latest == m_pattern;
    }

private:
    std::vector<uint8_t> m_pattern;
    std::map<std::string, std::vector<uint8_t>> m_latest;  // at most the pattern's length per port
};

// The text of `bytes` as a record of `port` holds it: "XX " per byte in HEX,
// the character in UTF-8 in BIN (nothing for a zero byte), and a line feed
// after each byte that completes the pattern, when `breaks` is given.
inline std::string ReferenceBytesText(const std::string& port, const std::vector<uint8_t>& bytes, bool hex,
                                      TReferenceBreaks* breaks)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t b : bytes)
    {
        if (hex)
        {
            text += digits[b >> 4];
            text += digits[b & 0xF];
            text += ' ';
        }
        else if (b >= 0x80)
        {
            text += static_cast<char>(0xC0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
        else if (b != 0)
        {
            text += static_cast<char>(b);
        }
        if (breaks && breaks->Take(port, b))
            text += '\n';
    }
    return text;
}
