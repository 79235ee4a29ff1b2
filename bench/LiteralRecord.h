// SPDX-License-Identifier: GPL-3.0-or-later
// The straightforward way to build one log record: one wxString::Format of the
// translated "%02X " or "%c" per byte, appended to a wxString that is then
// converted to UTF-8. Kept only as the baseline the record builder is measured
// against; the program never uses it. Depends on wxBase and the tests' plain
// break search (support/ReferenceBreaks.h).
#pragma once

#include <cstdint>
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

class TReferenceBreaks;

// The break options for one record: on with a search, which keeps each
// port's latest bytes from record to record. The literal way searches
// plainly, the tests' way (support/ReferenceBreaks.h).
struct TLiteralBreak
{
    TReferenceBreaks* search = nullptr;  // null: off
};

// "\n<port> HH:MM:SS.mmm: " followed by each byte in HEX ("%02X ") or BIN
// ("%c"), with a line feed after every completed break pattern; as UTF-8.
std::string BuildLiteralRecord(const wxString& portName, const wxDateTime& time, const unsigned char* data,
                               unsigned count, bool hexMode, const TLiteralBreak& brk);
