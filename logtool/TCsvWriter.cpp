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
    for (const char c : field)
    {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string HexText(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 3);
    for (size_t i = 0; i < size; ++i)
    {
        if (i > 0)
            text.push_back(' ');
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xF]);
    }
    return text;
}

std::string PrintableText(const uint8_t* data, size_t size)
{
    std::string text;
    text.reserve(size * 2);
    auto appendThreeBytes = [&text](unsigned codePoint) {
        text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    };
    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t b = data[i];
        if (b < 0x20)
            appendThreeBytes(0x2400 + b);
        else if (b == 0x7F)
            appendThreeBytes(0x2421);
        else if (b < 0x80)
            text.push_back(static_cast<char>(b));
        else if (b < 0xA0)
            text += "\xC2\xB7";
        else
        {
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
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
    AppendCsvField(m_row, HexText(data, size));
    m_row.push_back(',');
    AppendCsvField(m_row, PrintableText(data, size));
    m_row += "\r\n";
    m_out.Append(m_row);
}
