// SPDX-License-Identifier: GPL-3.0-or-later
// The character frame's bits and its short form.
#include "serial/TPortConfig.h"

#include <cctype>

namespace {

// Converts a character frame between its field codes and its short text, and works out its length
// on the line. FrameText indexes PARITY_LETTERS by parity code; ParseFrame searches it and takes
// the index as the code. A frame from ParseFrame also passes IsValidFrame, while FrameText and
// FrameHalfBits take unchecked fields and treat an unknown stop code as one stop bit.
constexpr char PARITY_LETTERS[] = {'N', 'O', 'E', 'M', 'S'};
static_assert(LINE_PARITY_NONE == 0 && LINE_PARITY_ODD == 1 && LINE_PARITY_EVEN == 2 && LINE_PARITY_MARK == 3 &&
                  LINE_PARITY_SPACE == 4,
              "the letters are in the order of the parity codes");

}  // namespace

bool IsValidFrame(const TLineFrame& frame)
{
    return frame.dataBits >= 5 && frame.dataBits <= 8 && frame.parity <= LINE_PARITY_SPACE &&
           (frame.stopBits == STOP_BITS_ONE || frame.stopBits == STOP_BITS_ONE_AND_HALF ||
            frame.stopBits == STOP_BITS_TWO);
}

uint32_t FrameHalfBits(const TLineFrame& frame)
{
    // Doubling keeps 1.5 stop bits whole: 5N1.5 gives 2 + 10 + 3 = 15, or 7.5 bits.
    uint32_t halfBits = 2 + 2u * frame.dataBits;  // start bit and data bits
    if (frame.parity != LINE_PARITY_NONE)
        halfBits += 2;
    switch (frame.stopBits)
    {
    case STOP_BITS_ONE_AND_HALF: halfBits += 3; break;
    case STOP_BITS_TWO: halfBits += 4; break;
    default: halfBits += 2; break;
    }
    return halfBits;
}

std::string FrameText(const TLineFrame& frame)
{
    std::string text(1, static_cast<char>('0' + frame.dataBits));
    // The bound keeps the index inside the table; ParseFrame refuses the '?'.
    text += frame.parity <= LINE_PARITY_SPACE ? PARITY_LETTERS[frame.parity] : '?';
    switch (frame.stopBits)
    {
    case STOP_BITS_ONE_AND_HALF: text += "1.5"; break;
    case STOP_BITS_TWO: text += '2'; break;
    default: text += '1'; break;
    }
    return text;
}

std::optional<TLineFrame> ParseFrame(const std::string& text)
{
    // After this text[0] and text[1] exist; "8N1.0" gets through here but fails at the stop bits.
    if (text.size() != 3 && text.size() != 5)
        return std::nullopt;
    TLineFrame frame;
    if (text[0] < '5' || text[0] > '8')
        return std::nullopt;
    frame.dataBits = static_cast<uint8_t>(text[0] - '0');
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    bool known = false;
    for (uint8_t code = 0; code < sizeof PARITY_LETTERS; ++code)
    {
        if (PARITY_LETTERS[code] == parity)
        {
            frame.parity = code;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    const std::string stop = text.substr(2);
    if (stop == "1")
        frame.stopBits = STOP_BITS_ONE;
    else if (stop == "1.5")
        frame.stopBits = STOP_BITS_ONE_AND_HALF;
    else if (stop == "2")
        frame.stopBits = STOP_BITS_TWO;
    else
        return std::nullopt;
    return frame;
}
