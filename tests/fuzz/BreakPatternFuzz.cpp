// Fuzz target: the "Put Break after" text, as typed in the window or given to
// tamrisk-capture --break. The bytes are the text in UTF-8 (invalid UTF-8
// gives an empty text, as the window's conversion does). The parsed pattern
// then breaks a record of the same bytes, once through the table encoder and
// once through the reference path: both must write the same text, and the
// match position must stay inside the pattern.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/CaptureTexts.h"
#include "capture/TRecordBuilder.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const std::vector<uint8_t> bytes = ParseBytePatternText(text);
    // One character gives at most one byte.
    Check(bytes.size() <= text.length());
    const std::vector<uint8_t> pattern = ParseBreakPatternText(text);
    Check(pattern.size() <= BREAK_PATTERN_MAX);
    Check(pattern == ParseBytePatternText(text, BREAK_PATTERN_MAX));

    std::atomic<bool> hex{size % 2 == 0};
    std::atomic<bool> breakOn{true};
    TRecordOptions options;
    options.hexMode = &hex;
    options.breakEnabled = &breakOn;
    options.breakPatternLen = static_cast<int32_t>(pattern.size());
    std::copy(pattern.begin(), pattern.end(), options.breakPattern);

    const wxDateTime time(1, wxDateTime::Jan, 2026, 12, 0, 0, 0);
    TRecordBuilder tables, reference;
    reference.SetForceFormat(true);
    int32_t tableMatch = static_cast<int32_t>(size % BREAK_PATTERN_MAX);
    int32_t referenceMatch = tableMatch;
    const std::string fromTables = tables.Build(wxS("COM1"), time, data, size, options, tableMatch);
    const std::string fromReference = reference.Build(wxS("COM1"), time, data, size, options, referenceMatch);
    Check(fromTables == fromReference);
    Check(tableMatch == referenceMatch);
    Check(tableMatch >= 0 && tableMatch < static_cast<int32_t>(RECORD_BREAK_PATTERN_MAX));
    return 0;
}
