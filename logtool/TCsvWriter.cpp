// SPDX-License-Identifier: GPL-3.0-or-later
// CSV rows of records.
#include "logtool/TCsvWriter.h"

#include "logtool/TOutputFile.h"

void AppendCsvField(std::string& out, const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
    {
        out += field;
        return;
    }
    out.push_back('"');
    size_t from = 0;
    for (size_t quote = field.find('"'); quote != std::string::npos; quote = field.find('"', quote + 1))
    {
        out.append(field, from, quote + 1 - from);
        out.push_back('"');
        from = quote + 1;
    }
    out.append(field, from, std::string::npos);
    out.push_back('"');
}

namespace {

// The text of every byte value: "XX" and the UTF-8 of its character.
struct TByteTexts
{
    char hex[256][2];
    uint8_t textLength[256];
    char text[256][3];

    constexpr TByteTexts() : hex(), textLength(), text()
    {
        constexpr char digits[] = "0123456789ABCDEF";
        for (unsigned b = 0; b < 256; ++b)
        {
            hex[b][0] = digits[b >> 4];
            hex[b][1] = digits[b & 0xF];
            // Control pictures U+2400..U+241F and U+2421 (three UTF-8 bytes),
            // U+00B7 for 80-9F, otherwise the character itself.
            const unsigned picture = b < 0x20 ? 0x2400 + b : b == 0x7F ? 0x2421 : 0;
            if (picture != 0)
            {
                textLength[b] = 3;
                text[b][0] = static_cast<char>(0xE0 | (picture >> 12));
                text[b][1] = static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
                text[b][2] = static_cast<char>(0x80 | (picture & 0x3F));
            }
            else if (b < 0x80)
            {
                textLength[b] = 1;
                text[b][0] = static_cast<char>(b);
            }
            else
            {
                const unsigned c = b < 0xA0 ? 0xB7 : b;
                textLength[b] = 2;
                text[b][0] = static_cast<char>(0xC0 | (c >> 6));
                text[b][1] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
};
constexpr TByteTexts BYTE_TEXTS;

void AppendHexText(std::string& out, const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const size_t start = out.size();
    out.resize(start + size * 3 - 1);
    char* p = &out[start];
    for (size_t i = 0; i < size; ++i)
    {
        if (i > 0)
            *p++ = ' ';
        *p++ = BYTE_TEXTS.hex[data[i]][0];
        *p++ = BYTE_TEXTS.hex[data[i]][1];
    }
}

void AppendPrintableText(std::string& out, const uint8_t* data, size_t size)
{
    const size_t start = out.size();
    out.resize(start + size * 3);
    char* const first = &out[0];
    char* p = first + start;
    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t b = data[i];
        p[0] = BYTE_TEXTS.text[b][0];
        p[1] = BYTE_TEXTS.text[b][1];
        p[2] = BYTE_TEXTS.text[b][2];
        p += BYTE_TEXTS.textLength[b];
    }
    out.resize(static_cast<size_t>(p - first));
}

}  // namespace

std::string HexText(const uint8_t* data, size_t size)
{
    std::string text;
    AppendHexText(text, data, size);
    return text;
}

std::string PrintableText(const uint8_t* data, size_t size)
{
    std::string text;
    AppendPrintableText(text, data, size);
    return text;
}

void TCsvWriter::WriteHeader()
{
    m_out.Append("port,time,bytes_hex,text\r\n");
}

void TCsvWriter::WriteRow(const std::string& port, const std::string& time, const uint8_t* data, size_t size)
{
    m_row.clear();
    AppendCsvField(m_row, port);
    m_row.push_back(',');
    AppendCsvField(m_row, time);
    m_row.push_back(',');
    AppendHexText(m_row, data, size);  // digits and spaces: never quoted
    m_row.push_back(',');
    m_text.clear();
    AppendPrintableText(m_text, data, size);
    AppendCsvField(m_row, m_text);
    m_row += "\r\n";
    m_out.Append(m_row);
}

void TCsvWriter::WriteEventRow(const std::string& port, const std::string& time, const std::string& event)
{
    m_row.clear();
    AppendCsvField(m_row, port);
    m_row.push_back(',');
    AppendCsvField(m_row, time);
    m_row += ",,";
    AppendCsvField(m_row, "-- " + event + " --");
    m_row += "\r\n";
    m_out.Append(m_row);
}
