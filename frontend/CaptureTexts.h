// SPDX-License-Identifier: GPL-3.0-or-later
// The texts a user types for byte patterns and the capture's status texts:
// "Put Break after" and the live view's "Find" take "$XY" for the byte 0xXY;
// the line errors are shown per port. wxBase strings and translation only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "format/TBreakMatcher.h"
#include "serial/TSerialLayerInterface.h"

// Turns a byte pattern text into bytes: "$XY" is the byte 0xXY, "$$" a dollar
// sign, any other character its own low 8 bits. Only the first `maxChars`
// characters count.
std::vector<uint8_t> ParseBytePatternText(const wxString& text, size_t maxChars = SIZE_MAX);

// The "Put Break after" pattern: the bytes of the first BREAK_PATTERN_MAX
// characters of the text.
std::vector<uint8_t> ParseBreakPatternText(const wxString& text);

// One port's part of the line errors' text: "COM1 none", "COM1 3 overrun
// 1 framing" (only the kinds counted, in a fixed order), or "COM1 n/a" where
// the driver keeps no counters.
wxString LineErrorsText(const wxString& port, bool counted, const TLineErrorCounts& counts);
