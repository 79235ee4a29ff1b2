// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline record builder: every piece goes through the translation lookup
// and a printf-style format into a wide string, byte by byte.
#include "LiteralRecord.h"

#include <wx/intl.h>

#include "support/ReferenceBreaks.h"

std::string BuildLiteralRecord(const wxString& portName, const wxDateTime& time, const unsigned char* data,
                               unsigned count, bool hexMode, const TLiteralBreak& brk)
{
    wxString record = wxString::Format(wxGetTranslation("\n%s "), portName);
    record += time.Format(wxGetTranslation("%H:%M:%S.%l"), wxDateTime::Local);
    record += wxGetTranslation(": ");
    const std::string port(portName.utf8_str());
    for (unsigned i = 0; i < count; ++i)
    {
        const unsigned char b = data[i];
        // As an int: wx formats an unsigned char for %c as a narrow character
        // through the locale, which turns 0x80..0xFF into '?' in the C locale.
        const unsigned value = b;
        if (hexMode)
            record += wxString::Format(wxGetTranslation("%02X "), value);
        else
            record += wxString::Format(wxGetTranslation("%c"), value);
        if (brk.search && brk.search->Take(port, b))
            record += wxGetTranslation("\n");
    }
    // The converted buffer lives only as long as this statement's temporaries.
    const wxScopedCharBuffer utf8 = record.ToUTF8();
    return std::string(utf8.data(), utf8.length());
}
