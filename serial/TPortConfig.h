// SPDX-License-Identifier: GPL-3.0-or-later
// A port as the user names it: the name its records are logged under, the
// device it opens and its line settings (rate, character frame, handshakes).
// The engine and the front ends pass ports as these values; the window's
// COMn rows and Tamrisk.ini are one way of making them.
// Plain C++ only: no wxWidgets, no system headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serial/TSerialLayerInterface.h"

// The rates a port may be set to, in bits per second: what Linux' BOTHER and
// Windows' DCB.BaudRate take, within what serial adapters reach.
constexpr uint32_t MIN_BAUD_RATE = 50;
constexpr uint32_t MAX_BAUD_RATE = 4000000;

// At most this many ports in one capture, at least one.
constexpr unsigned MAX_CAPTURE_PORTS = 8;

// The character frame: data bits, parity and stop bits (LINE_PARITY_*,
// STOP_BITS_*). 8N1 unless set.
struct TLineFrame
{
    uint8_t dataBits = 8;  // 5..8
    uint8_t parity = LINE_PARITY_NONE;
    uint8_t stopBits = STOP_BITS_ONE;

    bool operator==(const TLineFrame& o) const
    {
        return dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits;
    }
    bool operator!=(const TLineFrame& o) const { return !(*this == o); }
};

// Whether every field of the frame is one a driver can be asked for.
bool IsValidFrame(const TLineFrame& frame);

// The bits one character takes on the line, in half bits (so that 1.5 stop
// bits count): start bit, data bits, the parity bit where there is one, and
// the stop bits. 8N1 is 20 (10 bits), 8E1 22, 7E1 20, 8N2 22.
uint32_t FrameHalfBits(const TLineFrame& frame);

// The usual short form: data bits, N/O/E/M/S, stop bits ("8N1", "7E1",
// "8N1.5").
std::string FrameText(const TLineFrame& frame);
// Reads the short form, upper or lower case; nullopt for anything else.
std::optional<TLineFrame> ParseFrame(const std::string& text);

// Whether `rate` is a rate a port may be asked for.
inline bool IsValidBaudRate(uint32_t rate)
{
    return rate >= MIN_BAUD_RATE && rate <= MAX_BAUD_RATE;
}

struct TPortConfig
{
    std::string name;  // the name its records and events are logged under, "COM1"..
    std::string path;  // the device it opens
    uint32_t baudRate = 9600;
    TLineFrame frame;
    bool rtsCts = false;  // RTS/CTS handshake
    bool dtrDsr = false;  // DTR/DSR handshake

    bool operator==(const TPortConfig& o) const
    {
        return name == o.name && path == o.path && baudRate == o.baudRate && frame == o.frame && rtsCts == o.rtsCts &&
               dtrDsr == o.dtrDsr;
    }
};
