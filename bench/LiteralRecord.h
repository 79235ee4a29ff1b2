// The straightforward way to build one log record: one wxString::Format of the
// translated "%02X " or "%c" per byte, appended to a wxString that is then
// converted to UTF-8. Kept only as the baseline the record builder is measured
// against; the program never uses it. Depends on wxBase only.
#pragma once

#include <cstdint>
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

// The break options as the byte sink sees them for one record. `match` is the
// running count of matched pattern bytes, carried from record to record.
struct TLiteralBreak
{
    bool enabled = false;
    const uint8_t* pattern = nullptr;
    int32_t patternLen = 0;
    int32_t* match = nullptr;
};

// "\n<port> HH:MM:SS.mmm: " followed by each byte in HEX ("%02X ") or BIN
// ("%c"), with a line feed after every completed break pattern; as UTF-8.
std::string BuildLiteralRecord(const wxString& portName, const wxDateTime& time,
                               const unsigned char* data, unsigned count, bool hexMode,
                               const TLiteralBreak& brk);
