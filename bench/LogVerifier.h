// Reads a capture log back and checks it against what was fed into each port:
// every record must be "\n<port> HH:MM:SS.mmm: " followed by the bytes in HEX
// ("%02X ") or BIN (the characters, UTF-8), and per port the bytes of all its
// records, concatenated in file order, must equal the fed bytes in order.
// Break patterns are not expected. No wxWidgets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TPortFeed
{
    std::string portName;               // "COM1"
    const std::vector<uint8_t>* data;   // what was written into the port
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
    std::string error;  // first fault found; empty when ok
    std::vector<TPortCapture> ports;  // in the order of the feeds
    uint64_t records = 0;

    // Fed bytes that the log does not hold, summed over the ports.
    uint64_t Missing(const std::vector<TPortFeed>& feeds) const;
};

// Checks the log text `log`. BIN logs can be checked only for data without
// 0x00 and 0x0A (see MakeFeedData).
TVerifyResult VerifyLogText(const std::string& log, bool hexMode, const std::vector<TPortFeed>& feeds);

// The same for a file; a file that cannot be read fails.
TVerifyResult VerifyLogFile(const std::string& path, bool hexMode, const std::vector<TPortFeed>& feeds);
