// Writes a capture as pcapng for Wireshark: a section header, one interface
// per port (its name, millisecond time stamps, link type RTAC serial), and one
// packet per record with the RTAC serial header that marks it as received
// data. Writes into a TOutputFile; no wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class TOutputFile;

// LINKTYPE_RTAC_SERIAL: 12 header bytes (seconds and microseconds since 1970,
// big-endian; event type; control lines; 2 reserved bytes), then the bytes.
constexpr uint16_t PCAPNG_LINKTYPE_RTAC_SERIAL = 250;
constexpr size_t RTAC_SERIAL_HEADER_SIZE = 12;
constexpr uint8_t RTAC_SERIAL_DATA_RX_START = 0x02;
// Wireshark refuses packets longer than this; a longer record becomes several
// packets with the record's time.
constexpr size_t PCAPNG_PACKET_MAX = 262144;

class TPcapngWriter
{
public:
    explicit TPcapngWriter(TOutputFile& out) : m_out(out) {}

    // The section header block; first, once.
    void WriteSectionHeader(const std::string& application);
    // The interface of a port, written the first time the port is named.
    uint32_t Interface(const std::string& port);
    // One received chunk, `epochMs` after 1970-01-01 00:00 UTC.
    void WriteReceived(uint32_t interfaceId, int64_t epochMs, const uint8_t* data, size_t size);

private:
    TOutputFile& m_out;
    std::map<std::string, uint32_t> m_interfaces;
    std::string m_block;  // reused for every block
};
