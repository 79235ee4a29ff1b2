// SPDX-License-Identifier: GPL-3.0-or-later
// pcapng blocks for Wireshark, appended to a byte string: the section header,
// the interface of a port (its name, millisecond time stamps, link type RTAC
// serial), the packets of one received chunk, with the RTAC serial header
// that marks them as received data, and the packet of an event line, with its
// event type and text. TPcapngBuilder builds the stream of them that the log
// writer's pcapng form and tamrisk-log pcapng both write. Standard library
// and the log's events (LogEvents.h) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "format/LogEvents.h"

// LINKTYPE_RTAC_SERIAL: 12 header bytes (seconds and microseconds since 1970,
// big-endian; event type; control lines; 2 reserved bytes), then the bytes.
constexpr uint16_t PCAPNG_LINKTYPE_RTAC_SERIAL = 250;
constexpr size_t RTAC_SERIAL_HEADER_SIZE = 12;
constexpr uint8_t RTAC_SERIAL_STATUS_CHANGE = 0x00;
constexpr uint8_t RTAC_SERIAL_DATA_RX_START = 0x02;
constexpr uint8_t RTAC_SERIAL_CAPTURE_DATA_LOST = 0x05;
constexpr uint8_t RTAC_SERIAL_CAPTURE_COMPLETE = 0x06;
constexpr uint8_t RTAC_SERIAL_FRAMING_ERROR = 0x07;
constexpr uint8_t RTAC_SERIAL_PARITY_ERROR = 0x08;
constexpr uint8_t RTAC_SERIAL_BREAK_EVENT = 0x09;
constexpr uint8_t RTAC_SERIAL_OVERFLOW_EVENT = 0x0A;
// The bits of the header's control-line byte, as Wireshark's RTAC serial
// dissector reads them (rtacser.cts, .dcd, .dsr, .rts, .dtr, .ring).
constexpr uint8_t RTAC_SERIAL_CTS = 0x01;
constexpr uint8_t RTAC_SERIAL_DCD = 0x02;
constexpr uint8_t RTAC_SERIAL_DSR = 0x04;
constexpr uint8_t RTAC_SERIAL_RTS = 0x08;
constexpr uint8_t RTAC_SERIAL_DTR = 0x10;
constexpr uint8_t RTAC_SERIAL_RING = 0x20;
// Wireshark refuses packets longer than this; a longer chunk becomes several
// packets with the chunk's time.
constexpr size_t PCAPNG_PACKET_MAX = 262144;

// The section header block, naming `application`; first, once per stream.
void AppendPcapngSectionHeader(std::string& out, const std::string& application);
// The interface description block of a port named `port`, with the line's
// `description` ("9600 baud 8E1") and its rate in `bitsPerSecond` where they
// are given (not empty, not 0). Interfaces are numbered from 0 in the order
// of their blocks.
void AppendPcapngInterface(std::string& out, const std::string& port, const std::string& description = std::string(),
                           uint64_t bitsPerSecond = 0);
// The enhanced packet blocks of one received chunk, `epochMs` after
// 1970-01-01 00:00 UTC, on interface `interfaceId`, with the port's
// `controlLines` (RTAC_SERIAL_* bits) in each header.
void AppendPcapngReceived(std::string& out, uint32_t interfaceId, int64_t epochMs, const uint8_t* data, size_t size,
                          uint8_t controlLines = 0);
// An event: a packet of the RTAC serial header alone, with `eventType`, the
// port's `controlLines` after the event, and `comment` (the event line's
// text) as its packet comment.
void AppendPcapngEvent(std::string& out, uint32_t interfaceId, int64_t epochMs, uint8_t eventType,
                       const std::string& comment, uint8_t controlLines = 0);

// Each port's modem status inputs as the events so far tell them, as the
// header's control-line byte: CTS on, DSR off and the like set and clear
// a bit; a port's lines count as off when it is opened, lost, back (the
// capture marks again what is on) or closed.
//
// Thread contract: one thread.
class TRtacControlLines
{
public:
    // Takes the event `event` of `port`; returns the port's byte after it.
    uint8_t Apply(const std::string& port, const TLogEvent& event);
    // The port's byte now.
    uint8_t Of(const std::string& port) const;

private:
    std::map<std::string, uint8_t> m_lines;
};

// The RTAC serial event type of each event, in file order: a device
// lost is CAPTURE_DATA_LOST, a capture stopped CAPTURE_COMPLETE, line errors
// the type of the kind whose count grew since the port's last event
// (SERIAL_OVERFLOW_EVENT for overruns, then FRAMING_ERROR, PARITY_ERROR,
// SERIAL_BREAK_EVENT), and every other event STATUS_CHANGE.
//
// Thread contract: one thread.
class TRtacEventTypes
{
public:
    uint8_t Of(const std::string& port, const TLogEvent& event);

private:
    std::map<std::string, TLineErrorCounts> m_counts;  // each port's, as its last event said them
};
