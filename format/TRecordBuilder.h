// SPDX-License-Identifier: GPL-3.0-or-later
// Builds one log record in UTF-8: "\n", the port's name, a space, the local
// time HH:MM:SS.mmm, ": ", then every byte as "%02X " (HEX) or as the
// character U+0000..U+00FF (BIN), with a line feed after each completed break
// pattern (TBreakMatcher; the caller keeps each port's match state). Also the
// event lines that mark what happened to a port: "\n", the
// name, a space, the time, then " -- ", the event's text and " --", with no
// colon after the time, so that no event line is ever a record head. Needs
// wxBase and the serial layer's counts only (strings and local time); no
// window.
//
// The pieces of the format are fixed: they are the log file's format, which
// tamrisk-log and other readers rely on, so no translation catalogue may
// change them. The bytes are encoded from tables straight into the output;
// the tests compare them with a reference that formats every piece with
// wxString::Format (tests/support/ReferenceRecords.h).
//
// Thread contract: a builder is used by one thread at a time (the capture's
// log writer). The break switch behind TRecordOptions is read once for every
// byte, so a change another thread makes meanwhile takes effect from the next
// byte; the form is the caller's choice for the whole record.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

#include "format/TBreakMatcher.h"
#include "serial/TSerialLayerInterface.h"

// A record's time stamp (the wall-clock time of its first bytes) as the time
// its head shows, to the millisecond.
wxDateTime RecordTime(std::chrono::system_clock::time_point stamp);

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

// What the byte loop needs to know besides the bytes.
struct TRecordOptions
{
    // true: HEX, false: BIN, for every byte of the record: a record in both
    // forms could not be read back.
    bool hex = true;
    // The "Put Break after" switch. Read once per byte (the same value serves
    // the match and the line feed of that byte); null counts as off.
    const std::atomic<bool>* breakEnabled = nullptr;
    // false while the simulated trigger is on: no line feeds, the switch is
    // not read and the match state is left alone.
    bool breakDetection = true;
    // The break pattern, made ready for matching once per pattern; null: no
    // line feeds, as with the switch off.
    const TBreakMatcher* breakMatcher = nullptr;
};

class TRecordBuilder
{
public:
    // Empties the text built so far; the buffer keeps its size.
    void Clear() { m_record.clear(); }

    // Starts a new record after the text built so far: line feed, port name,
    // space, time, ": ".
    void Begin(const wxString& portName, const wxDateTime& time);

    // Appends the text of `count` bytes. `breakMatch` is the match state of
    // the bytes' port (TBreakMatcher): how many leading pattern bytes that
    // port's latest bytes match. It carries over from one record of the port
    // to its next; the other port has its own. It is valid only with the
    // pattern it was matched with.
    void AppendBytes(const uint8_t* data, size_t count, const TRecordOptions& options, int32_t& breakMatch);

    // Appends an event line after the text built so far: line feed, port
    // name, space, time, " -- ", `text`, " --". The next record's line feed
    // ends it.
    void AppendEvent(const wxString& portName, const wxDateTime& time, const std::string& text);

    // The records built since the last Clear, UTF-8. Valid until the next Clear.
    const std::string& Record() const { return m_record; }

private:
    // Line feed, port name, space and time: what records and events begin with.
    void AppendHead(const wxString& portName, const wxDateTime& time);

    std::string m_record;  // reused: grows to the largest batch, then stays
};
