// SPDX-License-Identifier: GPL-3.0-or-later
// The record builder: the bytes' text from tables, written straight into the
// output.
#include "format/TRecordBuilder.h"

#include <cstring>

#include "format/ByteText.h"

namespace {

// Worst case per byte: three HEX characters or two UTF-8 bytes, plus a line feed.
constexpr size_t MAX_BYTES_PER_BYTE = 4;

void AppendUtf8(std::string& out, const wxString& text)
{
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    {
        uint32_t c = (*it).GetValue();
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;  // not a character: UTF-8 has no form for it
        if (c < 0x80)
        {
            out.push_back(static_cast<char>(c));
        }
        else if (c < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

void AppendTwoDigits(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

wxDateTime RecordTime(std::chrono::system_clock::time_point stamp)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stamp.time_since_epoch());
    return wxDateTime(wxLongLong(static_cast<wxLongLong_t>(ms.count())));
}

void TRecordBuilder::AppendEvent(const wxString& portName, const wxDateTime& time, const std::string& text)
{
    AppendHead(portName, time);
    m_record.append(" -- ", 4);
    m_record += text;
    m_record.append(" --", 3);
}

void TRecordBuilder::Begin(const wxString& portName, const wxDateTime& time)
{
    AppendHead(portName, time);
    m_record.append(": ", 2);
}

void TRecordBuilder::AppendHead(const wxString& portName, const wxDateTime& time)
{
    m_record.push_back('\n');
    AppendUtf8(m_record, portName);
    m_record.push_back(' ');
    const wxDateTime::Tm tm = time.GetTm(wxDateTime::Local);
    AppendTwoDigits(m_record, tm.hour);
    m_record.push_back(':');
    AppendTwoDigits(m_record, tm.min);
    m_record.push_back(':');
    AppendTwoDigits(m_record, tm.sec);
    m_record.push_back('.');
    m_record.push_back(static_cast<char>('0' + tm.msec / 100 % 10));
    AppendTwoDigits(m_record, tm.msec);
}

void TRecordBuilder::AppendBytes(const uint8_t* data, size_t count, const TRecordOptions& options, int32_t& breakMatch)
{
    // Everything the loop reads is copied into locals first: the output is
    // written through a char pointer, which may alias anything, so the
    // compiler would otherwise load every option again after each byte. The
    // break switch is still read once for every byte.
    const bool hex = options.hex;
    const TBreakMatcher* const matcher = options.breakDetection ? options.breakMatcher : nullptr;
    const std::atomic<bool>* const breakEnabled = matcher ? options.breakEnabled : nullptr;
    int32_t match = matcher ? matcher->ValidState(breakMatch) : breakMatch;

    // Grow once to the worst case, write through a pointer, then cut to what
    // was written; the capacity stays for the next record.
    const size_t start = m_record.size();
    m_record.resize(start + count * MAX_BYTES_PER_BYTE);
    char* const first = &m_record[0];
    char* out = first + start;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t b = data[i];
        if (hex)
        {
            std::memcpy(out, ByteText::HEX.text[b], 3);
            out += 3;
        }
        else
        {
            std::memcpy(out, ByteText::BIN.text[b], 2);
            out += ByteText::BIN.length[b];
        }
        // Matched after the byte's text is written rather than before: the
        // loop measured faster that way, the matching being independent of it.
        bool lineBreak = false;
        if (breakEnabled != nullptr && breakEnabled->load(std::memory_order_relaxed))
            match = matcher->Step(match, b, lineBreak);
        if (lineBreak)
            *out++ = '\n';
    }
    m_record.resize(static_cast<size_t>(out - first));
    breakMatch = match;
}
