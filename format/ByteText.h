// SPDX-License-Identifier: GPL-3.0-or-later
// The text of one byte, as the log and its readers write and read it: two
// upper-case hexadecimal digits (HEX), or the character U+0000..U+00FF in
// UTF-8 (BIN), the value of a hexadecimal digit, and the line that says where
// a log's bytes change form. Tables built at compile time; standard library
// only.
#pragma once

#include <cstdint>

namespace ByteText {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// "%02X " of every byte value: two digits and a space.
struct THexTable
{
    char text[256][3];
    constexpr THexTable() : text()
    {
        for (unsigned b = 0; b < 256; ++b)
        {
            text[b][0] = HEX_DIGITS[b >> 4];
            text[b][1] = HEX_DIGITS[b & 0xF];
            text[b][2] = ' ';
        }
    }
};

// The character of every byte value in UTF-8: U+0000 gives nothing,
// U+0001..U+007F one byte, U+0080..U+00FF two bytes (C2 or C3, then the
// continuation byte).
struct TBinTable
{
    uint8_t length[256];
    char text[256][2];
    constexpr TBinTable() : length(), text()
    {
        for (unsigned b = 0; b < 256; ++b)
        {
            if (b == 0)
            {
                length[b] = 0;
            }
            else if (b < 0x80)
            {
                length[b] = 1;
                text[b][0] = static_cast<char>(b);
            }
            else
            {
                length[b] = 2;
                text[b][0] = static_cast<char>(0xC0 | (b >> 6));
                text[b][1] = static_cast<char>(0x80 | (b & 0x3F));
            }
        }
    }
};

inline constexpr THexTable HEX;
inline constexpr TBinTable BIN;

// The texts of the line a log holds where its bytes change form ("Logged
// data" switched while the log was open): an event line of the next record's
// port and time, "COM1 10:15:30.042 -- bytes as BIN --", before that record.
// The log's first records have none; they are in the form they look.
constexpr char FORM_LINE_HEX[] = "bytes as HEX";
constexpr char FORM_LINE_BIN[] = "bytes as BIN";

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int DigitValue(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}

}  // namespace ByteText
