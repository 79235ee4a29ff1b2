// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a capture log back, for the tests and the benchmarks, through the
// product's own reader (format/TLogReader.h): the records of a log text or
// file with their bytes, the log with its time stamps masked for whole-file
// comparisons, and a check against what was fed into each port. No
// GoogleTest; links the log tool's library (wxBase), no windows.
//
// Stricter than the product where a test needs it: the form is given, and a
// line break of "Put Break after" inside a record is refused, since the
// tests that read records feed no break pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/TLogReader.h"

// A record as the product reads it, with its time of day as the log writes
// it ("HH:MM:SS.mmm").
struct TReadBackRecord : TLogRecord
{
    std::string time;
};

// Reads every record of the log text `log`, which must be in `form` (Hex or
// Bin). False, with `error` saying where and what, at the first thing that
// is not part of a record; `records` then holds the records before it.
[[nodiscard]] bool ReadLog(const std::string& log, TLogForm form, std::vector<TReadBackRecord>& records,
                           std::string& error);

// "PORT:bytes" for every record of the log file at `path`, in order, the
// bytes as they were received; one "unreadable log: ..." entry when the file
// is not a log in `form`.
std::vector<std::string> NamedRecords(const std::string& path, TLogForm form);

// The log with every time stamp replaced by "T", and the time stamps in
// order, so that whole files can be compared. What follows a head is kept as
// written, line breaks included, up to the next line feed that opens a
// record head or an event line; an event line stays as it is. A log that cannot be read gives its error as the text.
struct TMaskedLog
{
    std::string text;
    std::vector<std::string> times;
};
TMaskedLog MaskTimes(const std::string& log);

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// What was fed into one port.
struct TPortFeed
{
    std::string portName;              // "COM1"
    const std::vector<uint8_t>* data;  // what was written into the port
};

struct TPortCapture
{
    std::string portName;
    uint64_t captured = 0;  // bytes found in the log, all matching the feed
    uint64_t records = 0;
};

struct TVerifyResult
{
    bool ok = false;
    std::string error;                // first fault found; empty when ok
    std::vector<TPortCapture> ports;  // in the order of the feeds
    uint64_t records = 0;

    // Fed bytes that the log does not hold, summed over the ports.
    uint64_t Missing(const std::vector<TPortFeed>& feeds) const;
};

// Checks that every record names a fed port and holds at least one byte, and
// that per port the bytes of its records, in file order, are exactly the fed
// bytes in order: a byte lost, doubled, reordered or written into the other
// port's record is reported with its position. Break line feeds are not
// expected. BIN logs can be checked only for data without 0x00, which a BIN
// record does not show, and without 0x0A, which the product's reader refuses
// in BIN.
TVerifyResult VerifyLogText(const std::string& log, bool hexMode, const std::vector<TPortFeed>& feeds);

// The same for a file, read in blocks; a file that cannot be read fails.
TVerifyResult VerifyLogFile(const std::string& path, bool hexMode, const std::vector<TPortFeed>& feeds);
