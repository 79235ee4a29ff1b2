// pcapng blocks for Wireshark, appended to a byte string: the section header,
// the interface of a port (its name, millisecond time stamps, link type RTAC
// serial) and the packets of one received chunk, with the RTAC serial header
// that marks them as received data. Used by the log writer's pcapng form and
// by tamrisk-log pcapng, so that both write the same blocks. Standard library
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// LINKTYPE_RTAC_SERIAL: 12 header bytes (seconds and microseconds since 1970,
// big-endian; event type; control lines; 2 reserved bytes), then the bytes.
constexpr uint16_t PCAPNG_LINKTYPE_RTAC_SERIAL = 250;
constexpr size_t RTAC_SERIAL_HEADER_SIZE = 12;
constexpr uint8_t RTAC_SERIAL_DATA_RX_START = 0x02;
// Wireshark refuses packets longer than this; a longer chunk becomes several
// packets with the chunk's time.
constexpr size_t PCAPNG_PACKET_MAX = 262144;

// The section header block, naming `application`; first, once per stream.
void AppendPcapngSectionHeader(std::string& out, const std::string& application);
// The interface description block of a port named `port`. Interfaces are
// numbered from 0 in the order of their blocks.
void AppendPcapngInterface(std::string& out, const std::string& port);
// The enhanced packet blocks of one received chunk, `epochMs` after
// 1970-01-01 00:00 UTC, on interface `interfaceId`.
void AppendPcapngReceived(std::string& out, uint32_t interfaceId, int64_t epochMs, const uint8_t* data,
                          size_t size);
