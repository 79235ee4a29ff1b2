// Reads a capture log back, for the tests and the benchmarks: splits it into
// records, decodes their bytes, masks the time stamps for whole-file
// comparisons, and checks it against what was fed into each port. No
// wxWidgets, no GoogleTest.
//
// A record is "\n<port> HH:MM:SS.mmm: " followed by the bytes: in HEX two
// upper-case digits and a space per byte, in BIN the character of each byte
// (0x80 to 0xFF in their two-byte UTF-8 form). A line feed starts the next
// record when a record head follows it; in BIN any other line feed is the
// byte 0x0A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TLogForm
{
    Hex,
    Bin,
    Text,  // the bytes are kept as written, break line feeds included
};

struct TLogRecord
{
    size_t offset = 0;  // of the line feed that opens the record
    std::string port;
    std::string time;            // "HH:MM:SS.mmm"
    std::string text;            // TLogForm::Text only: what follows the head
    std::vector<uint8_t> bytes;  // TLogForm::Hex and Bin: the decoded bytes
};

// Reads every record of `log`. False, with `error` saying where and what, at
// the first thing that is not part of a record; `records` then holds the
// records before it.
[[nodiscard]] bool ReadLog(const std::string& log, TLogForm form, std::vector<TLogRecord>& records,
                           std::string& error);

// The log with every time stamp replaced by "T", and the time stamps in
// order, so that whole files can be compared. A log that cannot be read gives
// its error as the text.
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
// record does not show.
TVerifyResult VerifyLogText(const std::string& log, bool hexMode, const std::vector<TPortFeed>& feeds);

// The same for a file; a file that cannot be read fails.
TVerifyResult VerifyLogFile(const std::string& path, bool hexMode, const std::vector<TPortFeed>& feeds);
