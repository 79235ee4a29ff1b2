// Writes a capture as pcapng for Wireshark: a section header, one interface
// per port (its name, millisecond time stamps, link type RTAC serial), one
// packet per record with the RTAC serial header that marks it as received
// data, and one per event line with the event's type and a comment. Writes into a TOutputFile; no wxWidgets.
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
constexpr uint8_t RTAC_SERIAL_STATUS_CHANGE = 0x00;
constexpr uint8_t RTAC_SERIAL_DATA_RX_START = 0x02;
constexpr uint8_t RTAC_SERIAL_CAPTURE_DATA_LOST = 0x05;
constexpr uint8_t RTAC_SERIAL_CAPTURE_COMPLETE = 0x06;
constexpr uint8_t RTAC_SERIAL_FRAMING_ERROR = 0x07;
constexpr uint8_t RTAC_SERIAL_PARITY_ERROR = 0x08;
constexpr uint8_t RTAC_SERIAL_BREAK_EVENT = 0x09;
constexpr uint8_t RTAC_SERIAL_OVERFLOW_EVENT = 0x0A;
// Wireshark refuses packets longer than this; a longer record becomes several
// packets with the record's time.
constexpr size_t PCAPNG_PACKET_MAX = 262144;

// The RTAC serial event type of each event line, in file order: a device
// lost is CAPTURE_DATA_LOST, a capture stopped CAPTURE_COMPLETE, line errors
// the type of the kind whose count grew since the port's last event
// (SERIAL_OVERFLOW_EVENT for overruns, then FRAMING_ERROR, PARITY_ERROR,
// SERIAL_BREAK_EVENT), and every other event STATUS_CHANGE.
class TRtacEventTypes
{
public:
    uint8_t Of(const std::string& port, const std::string& event);

private:
    // Per kind, as the line errors' text names them.
    std::map<std::string, std::map<std::string, uint64_t>> m_counts;
};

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
    // An event: a packet of the RTAC serial header alone, with `eventType`
    // and `comment` as its packet comment.
    void WriteEvent(uint32_t interfaceId, int64_t epochMs, uint8_t eventType, const std::string& comment);

private:
    TOutputFile& m_out;
    std::map<std::string, uint32_t> m_interfaces;
    std::string m_block;  // reused for every block
};
