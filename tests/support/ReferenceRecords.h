// SPDX-License-Identifier: GPL-3.0-or-later
// The reference that the record builder's table encoder
// (format/TRecordBuilder) is checked against: the same records and event
// lines, with every piece of the format written by wxString::Format and
// converted to UTF-8, one piece at a time, which is slow and plainly right.
// The break pattern is matched by the program's matcher (TBreakMatcher, with
// its own plain search in support/ReferenceBreaks.h) and the switch is read
// once for every byte, as the builder reads it, so that the two differ in the
// text alone. It lives here, in the tests, so that the program has one
// encoder. Used by the tests and the break_pattern fuzz target; BuildRecord,
// one record alone from either encoder, also by the benchmarks. Needs wxBase
// and the log format's library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

#include "format/TRecordBuilder.h"

// Builds records and event lines as TRecordBuilder does, piece by piece
// through wxString::Format; the same members, the same text.
//
// Thread contract: used by one thread at a time, as the builder is.
class TReferenceRecords
{
public:
    // Empties the text built so far.
    void Clear() { m_record.clear(); }

    // Starts a new record after the text built so far: line feed, port name,
    // space, time, ": ".
    void Begin(const wxString& portName, const wxDateTime& time);

    // Appends the text of `count` bytes, with a line feed after each
    // completed break pattern; `breakMatch` is the port's match state, as
    // TRecordBuilder::AppendBytes takes it.
    void AppendBytes(const uint8_t* data, size_t count, const TRecordOptions& options, int32_t& breakMatch);

    // Appends an event line: line feed, port name, space, time, " -- ",
    // `text`, " --".
    void AppendEvent(const wxString& portName, const wxDateTime& time, const std::string& text);

    // The records built since the last Clear, UTF-8.
    const std::string& Record() const { return m_record; }

private:
    void AppendFormatted(const wxString& text);
    // Line feed, port name, space and time: what records and events begin with.
    void AppendHead(const wxString& portName, const wxDateTime& time);

    std::string m_record;
};

// Clear, Begin and AppendBytes in one, on the program's builder or on the
// reference: the one record of `count` bytes. Valid until the builder's next
// Clear.
template <class TBuilder>
const std::string& BuildRecord(TBuilder& builder, const wxString& portName, const wxDateTime& time, const uint8_t* data,
                               size_t count, const TRecordOptions& options, int32_t& breakMatch)
{
    builder.Clear();
    builder.Begin(portName, time);
    builder.AppendBytes(data, count, options, breakMatch);
    return builder.Record();
}
