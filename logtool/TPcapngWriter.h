// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a capture log as pcapng for Wireshark: the stream that the live
// capture writes too (format/TPcapngBuilder.h), with one line for every
// port's interface and every event line marked, into a TOutputFile. No
// wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstdint>
#include <string>

#include "format/TLogReader.h"
#include "format/TPcapngBuilder.h"
#include "serial/TPortConfig.h"

class TOutputFile;

class TPcapngWriter
{
public:
    explicit TPcapngWriter(TOutputFile& out) : m_out(out) {}

    // The section header, naming `application`; first, once. Every port's
    // interface names `baud` as its speed and "9600 baud 8E1" as its
    // description; baud 0 names none.
    void WriteHead(const std::string& application, uint32_t baud, const TLineFrame& frame);
    // The packet of one record or event line at `epochMs` after 1970-01-01
    // 00:00 UTC, after its port's interface where this is the port's first.
    void WriteRecord(const TLogRecord& record, int64_t epochMs);

private:
    TOutputFile& m_out;
    TPcapngBuilder m_stream;
    std::string m_blocks;  // reused for every record
};
