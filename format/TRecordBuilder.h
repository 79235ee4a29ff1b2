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

#include "format/LogEvents.h"
#include "format/TBreakMatcher.h"
#include "serial/TSerialLayerInterface.h"

// A record's time stamp (the wall-clock time of its first bytes) as the time
// its head shows, to the millisecond.
wxDateTime RecordTime(std::chrono::system_clock::time_point stamp);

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
