// SPDX-License-Identifier: GPL-3.0-or-later
// Byte pattern texts and the line errors' text.
#include "frontend/CaptureTexts.h"

#include <wx/intl.h>

#include "format/ByteText.h"
#include "format/TRecordBuilder.h"

std::vector<uint8_t> ParseBytePatternText(const wxString& text, size_t maxChars)
{
    // d == 2: outside an escape; d == 0 or 1: that many hex digits read after "$".
    constexpr int OUTSIDE = 2;
    const size_t length = text.length();
    std::vector<uint8_t> pattern;
    int d = OUTSIDE;
    uint16_t acc = 0;

    for (size_t i = 0; i < length && i < maxChars; ++i)
    {
        const wxUniChar ch = text[i];
        if (ch == '$' && d == OUTSIDE)
        {
            d = 0;
            acc = 0;
            continue;
        }
        if (d == OUTSIDE)
        {
            pattern.push_back(static_cast<uint8_t>(ch.GetValue() & 0xFF));
            continue;
        }

        acc = static_cast<uint16_t>(acc * 16);
        const int digit = ByteText::DigitValue(ch.GetValue());
        if (digit >= 0)
        {
            acc = static_cast<uint16_t>(acc + digit);
            ++d;
            if (d == OUTSIDE)
                pattern.push_back(static_cast<uint8_t>(acc & 0xFF));
            else if (i == length - 1)
                pattern.push_back(static_cast<uint8_t>(acc & 0xFF));  // text ends after one digit
        }
        else if (ch == '$')
        {
            // "$$" is a dollar sign; a digit read before it is dropped.
            pattern.push_back(0x24);
            d = OUTSIDE;
        }
        else
        {
            // The escape ends early: keep what the digits gave, drop ch.
            pattern.push_back(static_cast<uint8_t>((acc / 16) & 0xFF));
            d = OUTSIDE;
        }
    }
    return pattern;
}

std::vector<uint8_t> ParseBreakPatternText(const wxString& text)
{
    // One character gives at most one byte, so the bytes fit.
    return ParseBytePatternText(text, BREAK_PATTERN_MAX);
}

wxString LineErrorsText(const wxString& port, bool counted, const TLineErrorCounts& counts)
{
    wxString text = port + wxT(' ');
    if (!counted)
        return text + wxGetTranslation("n/a");
    bool any = false;
    for (const TLineErrorKind& kind : LineErrorKinds(counts))
    {
        if (kind.count == 0)
            continue;
        if (any)
            text << wxT(' ');
        text << kind.count << wxT(' ') << wxGetTranslation(kind.word);
        any = true;
    }
    return any ? text : text + wxGetTranslation("none");
}
