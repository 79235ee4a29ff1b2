// SPDX-License-Identifier: GPL-3.0-or-later
// What an event line of the log says: the kinds of events, their text (the
// log's format, written between " -- " and " --"), and that text read back
// into the event it came from. Standard library and the serial layer's
// counts only.
//
// Thread contract: free functions of their arguments only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "serial/TSerialLayerInterface.h"

// What an event line marks; the capture queues these beside its chunks of
// bytes (None: a chunk of bytes).
enum class TEventKind : uint8_t
{
    None,        // a chunk of bytes
    Started,     // the port was opened
    Stopped,     // the port was closed
    Lost,        // the open port's device went away
    Back,        // the lost device is open again
    LineErrors,  // the driver counted more line errors; `counts` holds them all
    // The port's next record holds bytes that waited in the driver from
    // before the port was opened: its stamp is the open's, not their arrival.
    Waiting,
    // A modem status input changed (or was on when the port was opened).
    CtsOn,
    CtsOff,
    DsrOn,
    DsrOff,
    DcdOn,
    DcdOff,
    RiOn,
    RiOff,
    // Handshake-line changes came faster than the log took them and were
    // folded into one count; the line events after it bring each folded
    // line to its state at the end.
    LinesFolded,
};

// The event of the modem status input `line` (a MODEM_* bit) turning on or off.
TEventKind ModemLineEvent(uint8_t line, bool on);
// The line (a MODEM_* bit) and state of a modem line event; false for any
// other kind.
bool ModemLineOf(TEventKind kind, uint8_t* line, bool* on);

// Whether the port's modem status inputs count as off after `kind`: it was
// opened, closed, lost or back (the watch then tells again what is on).
bool EndsModemLines(TEventKind kind);

// The kinds of line errors, in the fixed order and with the words that the
// log's event lines and the front ends' texts both use.
struct TLineErrorKind
{
    uint32_t count;
    const char* word;  // "overrun", "buffer overrun", "framing", "parity", "break"
};
std::array<TLineErrorKind, 5> LineErrorKinds(const TLineErrorCounts& counts);

// The text of an event line between its dashes: "capture started", "capture
// stopped", "lost", "back", "waiting from before the capture", "line
// errors: " and the counts of the kinds counted ("line errors: 3 overrun 1
// framing"), a modem status input's
// name and state ("CTS on", "DSR off", "DCD on", "RI off"), or "handshake
// lines: " and the number of changes `folded` ("handshake lines: 812
// changes folded"). Never translated: it is the log's format.
std::string LogEventText(TEventKind kind, const TLineErrorCounts& counts, uint64_t folded = 0);

// An event as the capture queues it and the pcapng stream takes it.
struct TLogEvent
{
    TEventKind kind = TEventKind::None;
    TLineErrorCounts counts;  // of LineErrors
    uint64_t folded = 0;      // of LinesFolded
};

// The event of an event line's `text`, as LogEventText writes it; kind None
// for a text it does not write (a form line, or a line of another version).
// Counts beyond 32 bits read as the largest that fits.
TLogEvent ParseLogEventText(const std::string& text);
