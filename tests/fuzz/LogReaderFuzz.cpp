// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the log reader and the date rules over any bytes. The bytes are
// read as a log twice: strict in 16 KiB blocks, and with BIN line feeds as
// data in tiny blocks of a size taken from the input's length. Each record is
// dated as the tool dates it, and the reader's own promises are checked:
// records within the limits and in order, event lines without bytes and with
// a printable text, never the line that changes the form (the reader takes
// that itself), a failure's place inside the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "format/ByteText.h"
#include "format/TLogDates.h"
#include "format/TLogReader.h"
#include "logtool/TLogStats.h"

namespace {

// A broken promise is a crash, so that the fuzzer keeps the input.
void ReadAndDate(const uint8_t* data, size_t size, size_t blockSize, bool binLineFeedsAreData)
{
    TLogReader reader(blockSize);
    reader.OpenMemory(data, size);
    if (binLineFeedsAreData)
        reader.ReadBinLineFeedsAsData();
    // A first date from anywhere in the calendar the tool takes, so that the
    // end of 9999 is reached too.
    const int64_t firstDay = static_cast<int64_t>((size * 2654435761u) % (LAST_DAY_NUMBER + 1));
    TLocalClock clock(DateOfDayNumber(firstDay));
    TMidnightCounter days;
    TLogStats stats;
    TLogRecord record;
    TLogError error;
    uint64_t lastOffset = 0;
    bool any = false;
    for (;;)
    {
        const TLogReader::TStep step = reader.Next(record, error);
        if (step == TLogReader::TStep::End)
            break;
        if (step == TLogReader::TStep::Failed)
        {
            Check(error.hasPlace && error.offset <= size && !error.message.empty());
            Check(!DescribeLogError("log", error).empty());
            break;
        }
        Check(record.bytes.size() <= LOG_RECORD_MAX_BYTES);
        Check(record.port.size() >= 1 && record.port.size() <= LOG_PORT_NAME_MAX);
        Check(record.timeOfDayMs < 24u * 3600 * 1000);
        Check(!any || record.offset > lastOffset);
        Check(record.offset < size);
        // An event line holds no bytes and a text of printable ASCII.
        if (record.isEvent)
        {
            Check(record.bytes.empty());
            Check(!record.event.empty() && record.event.size() <= LOG_EVENT_TEXT_MAX && record.event[0] != ' ');
            for (const char c : record.event)
                Check(c >= 0x20 && c <= 0x7E);
            Check(record.event != ByteText::FORM_LINE_HEX && record.event != ByteText::FORM_LINE_BIN);
        }
        else if (!record.bytes.empty())
        {
            Check(reader.Form() != TLogForm::Unknown);
        }
        any = true;
        lastOffset = record.offset;
        TLocalTime time;
        if (clock.Take(days.Take(record.timeOfDayMs), record.timeOfDayMs, time))
        {
            Check(time.TextWithOffset().size() == 29);
            stats.Add(record, time);
        }
    }
    Check(stats.Ports().size() <= LOG_PORTS_MAX);
    TCalendarDate first;
    if (FirstDateFromModification(static_cast<time_t>(size * 86400 + 3600), 0, days.Last(), days.Crossings(), first))
        Check(DayNumber(first) >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Central European time, whose clocks go back and forward.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Blocks of 16 KiB rather than the tool's 1 MiB: the sanitizer maps and
    // unmaps a buffer that large on every run, which would take most of the
    // fuzzer's time. The reading is the same.
    ReadAndDate(data, size, 16 * 1024, false);
    ReadAndDate(data, size, 1 + size % 7, true);
    return 0;
}
