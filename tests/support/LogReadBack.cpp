// SPDX-License-Identifier: GPL-3.0-or-later
// Log read-back for every test and benchmark that looks at a log: the
// product's reader underneath, the product's head parser for the masked text.
#include "support/LogReadBack.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "format/TLogDates.h"
#include "support/FuzzSeeds.h"

namespace {

// Two upper-case digits as a HEX log writes them, for the messages of Verify: 0x0A gives 0A.
std::string Hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

// The length of a record's text as the capture writes it without line
// breaks of "Put Break after": its head, then three characters per byte in
// HEX, one or two (UTF-8) in BIN.
uint64_t UnbrokenLength(const TLogRecord& record, TLogForm form)
{
    // Line feed, port name, space and the 14 characters of "10:15:30.042: ". With two HEX bytes,
    // "\nCOM3 10:15:30.042: 49 4E " comes to 1 + 4 + 1 + 14 + 6 = 26.
    uint64_t length = 1 + record.port.size() + 1 + 14;
    for (uint8_t byte : record.bytes)
        length += form == TLogForm::Hex ? 3 : byte < 0x80 ? 1 : 2;
    return length;
}

// Reads the records of an opened reader: see ReadLog.
// The log files the program writes begin with the line feed before their
// first record; the reader also takes a log whose lines were ended as they
// were written (into a pipe), which no file of the program is. Empty where
// `log` begins as a file does.
std::string FileLeadError(const std::string& log)
{
    // An empty log passes: ReadLog takes it as a log without records, and Verify then finds the
    // fed bytes missing.
    if (log.empty() || log.front() == '\n')
        return std::string();
    return "log: line 1, byte offset 0: not a Tamrisk log file: it begins with a line feed, then a record head";
}

// Keeps each record only once the one before it has proved free of line breaks. `size` must be the
// whole log's length in bytes, since it serves as the end of the last record.
bool ReadRecords(TLogReader& reader, uint64_t size, TLogForm form, std::vector<TReadBackRecord>& records,
                 std::string& error)
{
    records.clear();
    error.clear();
    // A record's end is known when the next one begins.
    auto unbroken = [&](uint64_t end) {
        if (records.empty())
            return true;
        const TReadBackRecord& last = records.back();
        // "\nCOM1 10:15:30.042: 41 \n" spans 24 bytes where 23 are due, so it is refused. The
        // length follows the form the reader found, not the one asked for, so that a log in the
        // wrong form is not mistaken for a broken one.
        if (end - last.offset == UnbrokenLength(last, reader.Form()))
            return true;
        error = "log: line " + std::to_string(last.line) + ", byte offset " + std::to_string(last.offset) +
                ": a line break inside the record, which these tests do not expect";
        // Removed only after the message is built, because `last` refers to this element.
        records.pop_back();
        return false;
    };
    TReadBackRecord record;
    TLogError logError;
    for (;;)
    {
        switch (reader.Next(record, logError))
        {
        case TLogReader::TStep::Failed: error = DescribeLogError("log", logError); return false;
        case TLogReader::TStep::End:
            // Compared only at the end, so the records of a log in the wrong form stay in
            // `records`. An undecided form is no mismatch.
            if (reader.Form() != TLogForm::Unknown && reader.Form() != form)
            {
                error = std::string("log: a ") + LogFormName(reader.Form()) + " log, not " + LogFormName(form);
                return false;
            }
            return unbroken(size);
        case TLogReader::TStep::Record:
            if (!unbroken(record.offset))
                return false;
            record.time = FormatTimeOfDay(record.timeOfDayMs);
            records.push_back(record);
            break;
        }
    }
}

}  // namespace

bool ReadLog(const std::string& log, TLogForm form, std::vector<TReadBackRecord>& records, std::string& error)
{
    // Handed over before any check, so that refused logs become seeds too.
    KeepFuzzSeed("log_reader", log);
    // The lead check can return before ReadRecords clears the vector; a reused one would then keep
    // the records of an earlier log.
    records.clear();
    error = FileLeadError(log);
    if (!error.empty())
        return false;
    TLogReader reader;
    reader.OpenMemory(log.data(), log.size());
    reader.ReadBinLineFeedsAsData();
    return ReadRecords(reader, log.size(), form, records, error);
}

// Walks from entry to entry by the lengths the head parsers return and copies what lies between
// undecoded, so it needs no form and checks no record bytes.
TMaskedLog MaskTimes(const std::string& log)
{
    TMaskedLog masked;
    const char* const text = log.data();
    const size_t size = log.size();
    std::string port;
    uint32_t timeOfDayMs = 0;
    size_t p = 0;
    const auto opensEntry = [&](size_t at) {
        // Null outputs: this looks ahead while `port` and `timeOfDayMs` still hold the current
        // record's values, which are written out after the search.
        return LogHeadLength(text + at, size - at, nullptr, nullptr) != 0 ||
               LogEventLength(text + at, size - at, nullptr, nullptr, nullptr) != 0;
    };
    std::string event;
    while (p < size)
    {
        if (const size_t line = LogEventLength(text + p, size - p, &port, &timeOfDayMs, &event))
        {
            masked.text += "\n" + port + " T -- " + event + " --";
            masked.times.push_back(FormatTimeOfDay(timeOfDayMs));
            p += line;
            continue;
        }
        const size_t head = LogHeadLength(text + p, size - p, &port, &timeOfDayMs);
        if (head == 0)
        {
            // Reached at the start of the log or right after an event line, since a record's text
            // runs on until an entry opens or the log ends. The error replaces all text masked so
            // far.
            masked.text = "byte offset " + std::to_string(p) + ": expected a line feed and a record head";
            masked.times.clear();
            return masked;
        }
        size_t next = p + head;
        // In "42 \n79 \nCOM1 01:02:03.004: x" the first line feed opens no entry and stays in the
        // text; the second ends the record.
        while (next < size && !(text[next] == '\n' && opensEntry(next)))
            ++next;
        masked.text += "\n" + port + " T: ";
        masked.text.append(text + p + head, next - p - head);
        masked.times.push_back(FormatTimeOfDay(timeOfDayMs));
        p = next;
    }
    return masked;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pairs ports and feeds by index. A result that failed before Verify has no ports and gives 0, so
// 0 alone does not mean a complete log; after a fault, the bytes not reached count as missing.
uint64_t TVerifyResult::Missing(const std::vector<TPortFeed>& feeds) const
{
    uint64_t missing = 0;
    for (size_t i = 0; i < feeds.size() && i < ports.size(); ++i)
    {
        const uint64_t fed = feeds[i].data->size();
        if (ports[i].captured < fed)
            missing += fed - ports[i].captured;
    }
    return missing;
}

namespace {

TVerifyResult Verify(TLogReader& reader, uint64_t size, bool hexMode, const std::vector<TPortFeed>& feeds)
{
    TVerifyResult result;
    for (const TPortFeed& feed : feeds)
        result.ports.push_back({feed.portName, 0, 0});
    auto fail = [&](uint64_t at, const std::string& what) {
        result.error = "at byte offset " + std::to_string(at) + ": " + what;
        return result;
    };

    std::vector<TReadBackRecord> records;
    std::string readError;
    const bool readable = ReadRecords(reader, size, hexMode ? TLogForm::Hex : TLogForm::Bin, records, readError);
    // The records before a fault are compared first: a wrong byte there is
    // the earlier fault.
    for (const TReadBackRecord& record : records)
    {
        // The number of feeds stands for "not found". Where two feeds share a name, the last one
        // gets the bytes.
        size_t port = feeds.size();
        for (size_t i = 0; i < feeds.size(); ++i)
            if (feeds[i].portName == record.port)
                port = i;
        if (port == feeds.size())
            return fail(record.offset, "unknown port name \"" + record.port + "\"");
        if (record.bytes.empty())
            return fail(record.offset, "record without bytes");
        const std::vector<uint8_t>& fed = *feeds[port].data;
        // `captured` is also the index of the next byte due and carries over between records:
        // after "49 4E" the port's next record must go on at index 2, whatever other ports wrote
        // in between.
        TPortCapture& capture = result.ports[port];
        for (uint8_t value : record.bytes)
        {
            // Must come before the comparison, which would otherwise read past the end of the
            // feed.
            if (capture.captured >= fed.size())
                return fail(record.offset,
                            record.port + ": more bytes than were fed (" + std::to_string(fed.size()) + ")");
            if (fed[capture.captured] != value)
                return fail(record.offset, record.port + ": byte " + std::to_string(capture.captured) + " is " +
                                               Hex2(value) + ", fed " + Hex2(fed[capture.captured]));
            ++capture.captured;
        }
        ++capture.records;
        ++result.records;
    }
    if (!readable)
    {
        result.error = readError;
        return result;
    }
    for (size_t i = 0; i < feeds.size(); ++i)
    {
        // A lost tail shows only here, since every byte present matched: four of five bytes give
        // "4 of 5".
        if (result.ports[i].captured != feeds[i].data->size())
        {
            result.error = feeds[i].portName + ": " + std::to_string(result.ports[i].captured) + " of " +
                           std::to_string(feeds[i].data->size()) + " fed bytes in the log";
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace

TVerifyResult VerifyLogText(const std::string& log, bool hexMode, const std::vector<TPortFeed>& feeds)
{
    KeepFuzzSeed("log_reader", log);
    TVerifyResult lead;
    lead.error = FileLeadError(log);
    if (!lead.error.empty())
        return lead;
    TLogReader reader;
    reader.OpenMemory(log.data(), log.size());
    reader.ReadBinLineFeedsAsData();
    return Verify(reader, log.size(), hexMode, feeds);
}

TVerifyResult VerifyLogFile(const std::string& path, bool hexMode, const std::vector<TPortFeed>& feeds)
{
    TLogReader reader;
    TLogError error;
    if (!reader.Open(path, error))
    {
        TVerifyResult result;
        result.error = "cannot read " + DescribeLogError(path, error);
        return result;
    }
    // An empty file leaves this line feed in place and so passes the lead check, as an empty text
    // does.
    char first = '\n';
    std::ifstream(path, std::ios::binary).get(first);
    TVerifyResult lead;
    lead.error = FileLeadError(std::string(1, first));
    if (!lead.error.empty())
        return lead;
    reader.ReadBinLineFeedsAsData();
    // The last record's length is held against this size, so the file must be complete when it is
    // opened.
    return Verify(reader, static_cast<uint64_t>(reader.Status().st_size), hexMode, feeds);
}

std::vector<std::string> NamedRecords(const std::string& path, TLogForm form)
{
    std::vector<TReadBackRecord> records;
    std::string error;
    // On a fault the records read before it are dropped and the error is the only entry. A file
    // that cannot be opened reads as empty text and gives an empty list.
    if (!ReadLog(ReadWholeFile(path), form, records, error))
        return {"unreadable log: " + error};
    std::vector<std::string> named;
    for (const TReadBackRecord& record : records)
        named.push_back(record.port + ":" + std::string(record.bytes.begin(), record.bytes.end()));
    return named;
}
