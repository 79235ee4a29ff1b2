// SPDX-License-Identifier: GPL-3.0-or-later
// Writes records as CSV by RFC 4180: a header row, then one row per record
// "port,time,bytes_hex,text" (an event line's row has no bytes and the event as
// its text), rows ending in CR LF, a field quoted when it
// holds a comma, a double quote, CR or LF (its quotes doubled). No wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TOutputFile;

// Appends one field, quoted when it needs to be.
void AppendCsvField(std::string& out, const std::string& field);

// The bytes as "49 4E 46" (upper-case, one space between bytes).
std::string HexText(const uint8_t* data, size_t size);

// The bytes as text in UTF-8: each byte as the character of the same code
// (Latin-1), control characters 00-1F and 7F as their Unicode control pictures
// (U+2400-U+241F, U+2421: "␍␊" for CR LF), and 80-9F, which have no picture,
// as U+00B7 "·".
std::string PrintableText(const uint8_t* data, size_t size);

class TCsvWriter
{
public:
    explicit TCsvWriter(TOutputFile& out) : m_out(out) {}

    void WriteHeader();
    // `time` is the record's date and time, "YYYY-MM-DD HH:MM:SS.mmm".
    void WriteRow(const std::string& port, const std::string& time, const uint8_t* data, size_t size);
    // An event line: no bytes, and "-- TEXT --" as the text, as the log shows it.
    void WriteEventRow(const std::string& port, const std::string& time, const std::string& event);

private:
    TOutputFile& m_out;
    std::string m_row;   // reused for every row
    std::string m_text;  // the text field before quoting
};
