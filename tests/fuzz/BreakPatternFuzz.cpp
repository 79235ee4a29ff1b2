// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the "Put Break after" text, as typed in the window or given to
// tamrisk-capture --break. The bytes are the text in UTF-8 (invalid UTF-8
// gives an empty text, as the window's conversion does). The parsed pattern
// then breaks the same bytes, cut into three records (COM1, COM2, COM1 again,
// where the input's size says) with each port's match state kept as the log
// writer keeps it: the table encoder, the tests' per-piece formatting
// (support/ReferenceRecords.h) and their plain search
// (support/ReferenceBreaks.h) must write the same text, and every match state
// must stay inside the pattern.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "format/TRecordBuilder.h"
#include "frontend/CaptureTexts.h"
#include "support/ReferenceBreaks.h"
#include "support/ReferenceRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const std::vector<uint8_t> bytes = ParseBytePatternText(text);
    // One character gives at most one byte.
    Check(bytes.size() <= text.length());
    const std::vector<uint8_t> pattern = ParseBreakPatternText(text);
    Check(pattern.size() <= BREAK_PATTERN_MAX);
    Check(pattern == ParseBytePatternText(text, BREAK_PATTERN_MAX));

    const TBreakMatcher matcher(pattern);
    Check(matcher.Length() == static_cast<int32_t>(pattern.size()));

    const bool hex = size % 2 == 0;
    std::atomic<bool> breakOn{true};
    TRecordOptions options;
    options.hex = hex;
    options.breakEnabled = &breakOn;
    options.breakMatcher = &matcher;

    const size_t firstCut = size * 5 / 13;
    const size_t secondCut = firstCut + (size - firstCut) / 2;
    const struct
    {
        const char* port;
        size_t begin, end;
    } records[] = {{"COM1", 0, firstCut}, {"COM2", firstCut, secondCut}, {"COM1", secondCut, size}};

    const wxDateTime time(1, wxDateTime::Jan, 2026, 12, 0, 0, 0);
    TRecordBuilder tables;
    TReferenceRecords reference;
    TReferenceBreaks plain(pattern);
    std::map<std::string, int32_t> tableMatches, referenceMatches;
    std::string expected;
    for (const auto& r : records)
    {
        const wxString port = wxString::FromAscii(r.port);
        tables.Begin(port, time);
        tables.AppendBytes(data + r.begin, r.end - r.begin, options, tableMatches[r.port]);
        reference.Begin(port, time);
        reference.AppendBytes(data + r.begin, r.end - r.begin, options, referenceMatches[r.port]);
        expected += std::string("\n") + r.port + " 12:00:00.000: " +
                    ReferenceBytesText(r.port, std::vector<uint8_t>(data + r.begin, data + r.end), hex, &plain);
    }
    Check(tables.Record() == reference.Record());
    Check(tables.Record() == expected);
    Check(tableMatches == referenceMatches);
    for (const auto& port : tableMatches)
        Check(port.second >= 0 && port.second < std::max<int32_t>(matcher.Length(), 1));
    return 0;
}
