// SPDX-License-Identifier: GPL-3.0-or-later
// The reference records: per-piece wxString::Format, converted to UTF-8.
#include "support/ReferenceRecords.h"

#include <atomic>

namespace {

// The format's pieces.
const wxString HEAD_PIECE(wxS("\n%s "));
const wxString TIME_PIECE(wxS("%H:%M:%S.%l"));
const wxString COLON_PIECE(wxS(": "));
const wxString HEX_PIECE(wxS("%02X "));
const wxString BIN_PIECE(wxS("%c"));
const wxString BREAK_PIECE(wxS("\n"));

// Break detection over the bytes of one record: the one matcher of the
// program, with the switch read once per byte. The match state is the port's,
// kept by the caller from record to record.
class TBreakSteps
{
public:
    TBreakSteps(const TRecordOptions& options, int32_t& breakMatch)
        : m_matcher(options.breakDetection ? options.breakMatcher : nullptr),
          m_breakEnabled(m_matcher ? options.breakEnabled : nullptr),
          m_match(breakMatch)
    {
        if (m_matcher)
            m_match = m_matcher->ValidState(m_match);
    }

    // Takes byte b; true when a line feed must follow its text. While the
    // switch is off the byte is not matched and the state stays.
    bool Next(uint8_t b)
    {
        bool complete = false;
        if (m_breakEnabled != nullptr && m_breakEnabled->load(std::memory_order_relaxed))
            m_match = m_matcher->Step(m_match, b, complete);
        return complete;
    }

private:
    const TBreakMatcher* const m_matcher;
    const std::atomic<bool>* const m_breakEnabled;
    int32_t& m_match;
};

}  // namespace

void TReferenceRecords::Begin(const wxString& portName, const wxDateTime& time)
{
    AppendHead(portName, time);
    AppendFormatted(COLON_PIECE);
}

void TReferenceRecords::AppendEvent(const wxString& portName, const wxDateTime& time, const std::string& text)
{
    AppendHead(portName, time);
    m_record.append(" -- ", 4);
    m_record += text;
    m_record.append(" --", 3);
}

void TReferenceRecords::AppendHead(const wxString& portName, const wxDateTime& time)
{
    AppendFormatted(wxString::Format(HEAD_PIECE, portName));
    AppendFormatted(time.Format(TIME_PIECE, wxDateTime::Local));
}

void TReferenceRecords::AppendBytes(const uint8_t* data, size_t count, const TRecordOptions& options,
                                    int32_t& breakMatch)
{
    TBreakSteps matcher(options, breakMatch);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t b = data[i];
        const bool lineBreak = matcher.Next(b);
        if (options.hex)
            AppendFormatted(wxString::Format(HEX_PIECE, static_cast<unsigned>(b)));
        else
            // From the code point: a wxUniChar of an unsigned char would decode it
            // through the locale instead.
            AppendFormatted(wxString::Format(BIN_PIECE, wxUniChar(static_cast<unsigned>(b))));
        if (lineBreak)
            AppendFormatted(BREAK_PIECE);
    }
}

void TReferenceRecords::AppendFormatted(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.ToUTF8();
    m_record.append(utf8.data(), utf8.length());
}
