// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a capture as pcapng for Wireshark: a section header, one interface
// per port (its name, the line's rate and frame where they are given,
// millisecond time stamps, link type RTAC serial), one
// packet per record with the RTAC serial header that marks it as received
// data, and one per event line with the event's type and a comment; the
// blocks are those of format/PcapngBlocks.h, which the live capture writes
// too. Writes into a TOutputFile; no wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "format/PcapngBlocks.h"
#include "serial/TPortConfig.h"

class TOutputFile;

class TPcapngWriter
{
public:
    explicit TPcapngWriter(TOutputFile& out) : m_out(out) {}

    // The section header block; first, once.
    void WriteSectionHeader(const std::string& application);
    // The line every port's interface names from then on: `baud` as its
    // speed and "9600 baud 8E1" as its description; baud 0 names none.
    void SetLine(uint32_t baud, const TLineFrame& frame);
    // The interface of a port, written the first time the port is named.
    uint32_t Interface(const std::string& port);
    // One received chunk, `epochMs` after 1970-01-01 00:00 UTC, with the
    // port's `controlLines` (RTAC_SERIAL_* bits).
    void WriteReceived(uint32_t interfaceId, int64_t epochMs, const uint8_t* data, size_t size,
                       uint8_t controlLines = 0);
    // An event: a packet of the RTAC serial header alone, with `eventType`,
    // the port's `controlLines` after it and `comment` as its packet comment.
    void WriteEvent(uint32_t interfaceId, int64_t epochMs, uint8_t eventType, const std::string& comment,
                    uint8_t controlLines = 0);

private:
    TOutputFile& m_out;
    std::map<std::string, uint32_t> m_interfaces;
    std::string m_lineDescription;  // empty: no line named
    uint32_t m_baud = 0;
    std::string m_block;  // reused for every block
};
