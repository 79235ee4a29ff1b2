// SPDX-License-Identifier: GPL-3.0-or-later
// pcapng blocks in the writer's own (little-endian) byte order: section
// header, interface description with if_name, if_description, if_speed and
// if_tsresol, enhanced packet
// (with a comment for an event).
#include "format/PcapngBlocks.h"

#include <algorithm>

namespace {

// Appends pcapng blocks to a byte string and works out the two RTAC header bytes that depend on a
// port's events. Each Append function opens a block with BeginBlock, puts its fields and closes it
// with FinishBlock, which fills in the length. Padding is counted from the string's beginning, so
// the string must hold whole 32-bit words when a block starts. TRtacEventTypes and
// TRtacControlLines keep state per port name and need the events in the order they happened.
constexpr uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
constexpr uint32_t INTERFACE_DESCRIPTION_BLOCK = 1;
constexpr uint32_t ENHANCED_PACKET_BLOCK = 6;
// Goes out low byte first, as 4D 3C 2B 1A, from which a reader tells the section's byte order.
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t OPT_ENDOFOPT = 0;
constexpr uint16_t OPT_COMMENT = 1;
constexpr uint16_t SHB_USERAPPL = 4;
constexpr uint16_t IF_NAME = 2;
constexpr uint16_t IF_DESCRIPTION = 3;
constexpr uint16_t IF_SPEED = 8;
constexpr uint16_t IF_TSRESOL = 9;
constexpr uint8_t TSRESOL_MILLISECONDS = 3;  // 10^-3 s

void Put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string Little64(uint64_t v)
{
    std::string bytes;
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    return bytes;
}

// For the times in the RTAC serial header, which are big-endian whatever the section's byte order.
void Put32BigEndian(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PadTo32Bits(std::string& out)
{
    while (out.size() % 4 != 0)
        out.push_back('\0');
}

// The length field leaves out the padding, so a reader can drop the zeros: "9600 baud 8E1" gives
// length 13, then 3 zeros, 20 bytes in all.
void PutOption(std::string& out, uint16_t code, const std::string& value)
{
    Put16(out, code);
    Put16(out, static_cast<uint16_t>(value.size()));
    out += value;
    PadTo32Bits(out);
}

void PutEndOfOptions(std::string& out)
{
    Put16(out, OPT_ENDOFOPT);
    Put16(out, 0);
}

// Starts a block at the end of `out`: type and a length that FinishBlock
// fills in. Returns where the block starts. `out` is a whole number of 32-bit
// words long, since every block is.
size_t BeginBlock(std::string& out, uint32_t type)
{
    const size_t start = out.size();
    Put32(out, type);
    Put32(out, 0);
    return start;
}

void FinishBlock(std::string& out, size_t start)
{
    PadTo32Bits(out);
    // The 4 extra bytes are the closing copy of the length, written last. An event with the
    // comment "lost" has 52 bytes at this point and so a length of 56.
    const uint32_t length = static_cast<uint32_t>(out.size() - start + 4);
    for (int i = 0; i < 4; ++i)
        out[start + 4 + static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    Put32(out, length);
}

}  // namespace

void AppendPcapngSectionHeader(std::string& out, const std::string& application)
{
    const size_t start = BeginBlock(out, SECTION_HEADER_BLOCK);
    Put32(out, BYTE_ORDER_MAGIC);
    Put16(out, 1);  // version 1.0
    Put16(out, 0);
    // All 64 bits set, so that packets can be appended without coming back to this block.
    Put32(out, 0xFFFFFFFF);  // section length not given
    Put32(out, 0xFFFFFFFF);
    PutOption(out, SHB_USERAPPL, application);
    PutEndOfOptions(out);
    FinishBlock(out, start);
}

void AppendPcapngInterface(std::string& out, const std::string& port, const std::string& description,
                           uint64_t bitsPerSecond)
{
    const size_t start = BeginBlock(out, INTERFACE_DESCRIPTION_BLOCK);
    Put16(out, PCAPNG_LINKTYPE_RTAC_SERIAL);
    Put16(out, 0);  // reserved
    Put32(out, 0);  // no snapshot length limit
    PutOption(out, IF_NAME, port);
    if (!description.empty())
        PutOption(out, IF_DESCRIPTION, description);
    if (bitsPerSecond != 0)
        PutOption(out, IF_SPEED, Little64(bitsPerSecond));
    // Without this option readers take the time stamps as microseconds.
    PutOption(out, IF_TSRESOL, std::string(1, static_cast<char>(TSRESOL_MILLISECONDS)));
    PutEndOfOptions(out);
    FinishBlock(out, start);
}

void AppendPcapngReceived(std::string& out, uint32_t interfaceId, int64_t epochMs, const uint8_t* data, size_t size,
                          uint8_t controlLines)
{
    const uint64_t stamp = static_cast<uint64_t>(epochMs);
    // The time stands twice in a packet: in milliseconds in the block's own fields, and split for
    // the RTAC header. 1500 ms splits into 1 s and 500000 microseconds.
    const uint32_t seconds = static_cast<uint32_t>(stamp / 1000);
    const uint32_t microseconds = static_cast<uint32_t>(stamp % 1000 * 1000);
    size_t done = 0;
    // Runs at least once, so an empty chunk still gives a packet of the header alone. A packet
    // takes up to 262132 data bytes: a chunk of 300000 becomes packets of 262132 and 37868.
    do
    {
        const size_t part = std::min(size - done, PCAPNG_PACKET_MAX - RTAC_SERIAL_HEADER_SIZE);
        const uint32_t length = static_cast<uint32_t>(RTAC_SERIAL_HEADER_SIZE + part);
        const size_t start = BeginBlock(out, ENHANCED_PACKET_BLOCK);
        Put32(out, interfaceId);
        Put32(out, static_cast<uint32_t>(stamp >> 32));
        Put32(out, static_cast<uint32_t>(stamp & 0xFFFFFFFF));
        Put32(out, length);  // captured
        Put32(out, length);  // on the line
        Put32BigEndian(out, seconds);
        Put32BigEndian(out, microseconds);
        out.push_back(static_cast<char>(RTAC_SERIAL_DATA_RX_START));
        out.push_back(static_cast<char>(controlLines));
        Put16(out, 0);  // reserved footer
        out.append(reinterpret_cast<const char*>(data) + done, part);
        // The padding added here is not in the packet's length: 3 data bytes give a length of 15
        // and take 16 bytes.
        FinishBlock(out, start);
        done += part;
    } while (done < size);
}

void AppendPcapngEvent(std::string& out, uint32_t interfaceId, int64_t epochMs, uint8_t eventType,
                       const std::string& comment, uint8_t controlLines)
{
    const uint64_t stamp = static_cast<uint64_t>(epochMs);
    const uint32_t length = static_cast<uint32_t>(RTAC_SERIAL_HEADER_SIZE);
    const size_t start = BeginBlock(out, ENHANCED_PACKET_BLOCK);
    Put32(out, interfaceId);
    Put32(out, static_cast<uint32_t>(stamp >> 32));
    Put32(out, static_cast<uint32_t>(stamp & 0xFFFFFFFF));
    // Covers the 12 header bytes only; the comment follows as an option, outside the packet data.
    Put32(out, length);
    Put32(out, length);
    Put32BigEndian(out, static_cast<uint32_t>(stamp / 1000));
    Put32BigEndian(out, static_cast<uint32_t>(stamp % 1000 * 1000));
    out.push_back(static_cast<char>(eventType));
    out.push_back(static_cast<char>(controlLines));
    Put16(out, 0);
    PutOption(out, OPT_COMMENT, comment);
    PutEndOfOptions(out);
    FinishBlock(out, start);
}

// LineErrors events carry totals, so the type comes from comparing them with the port's stored
// counts, which start at zero for a new port. Stopped and Lost leave those counts alone.
uint8_t TRtacEventTypes::Of(const std::string& port, const TLogEvent& event)
{
    TLineErrorCounts& counts = m_counts[port];
    switch (event.kind)
    {
    case TEventKind::LineErrors: break;
    // The driver's counts start from zero when the device is opened.
    case TEventKind::Started:
    case TEventKind::Back: counts = TLineErrorCounts(); return RTAC_SERIAL_STATUS_CHANGE;
    case TEventKind::Lost: return RTAC_SERIAL_CAPTURE_DATA_LOST;
    case TEventKind::Stopped: return RTAC_SERIAL_CAPTURE_COMPLETE;
    default: return RTAC_SERIAL_STATUS_CHANGE;
    }
    const TLineErrorCounts& now = event.counts;
    uint8_t type = RTAC_SERIAL_STATUS_CHANGE;
    // A packet has one type, so the first kind in this order that grew wins: going from 3 overruns
    // to 3 overruns, 1 framing and 1 break gives RTAC_SERIAL_FRAMING_ERROR.
    if (now.overrun > counts.overrun || now.bufferOverrun > counts.bufferOverrun)
        type = RTAC_SERIAL_OVERFLOW_EVENT;
    else if (now.framing > counts.framing)
        type = RTAC_SERIAL_FRAMING_ERROR;
    else if (now.parity > counts.parity)
        type = RTAC_SERIAL_PARITY_ERROR;
    else if (now.breaks > counts.breaks)
        type = RTAC_SERIAL_BREAK_EVENT;
    counts = now;
    return type;
}

// Events that are neither a modem line's nor named by EndsModemLines, LinesFolded among them,
// leave the byte as it was. The RTS and DTR bits are never set here.
uint8_t TRtacControlLines::Apply(const std::string& port, const TLogEvent& event)
{
    uint8_t& lines = m_lines[port];
    static const struct
    {
        uint8_t line;  // MODEM_*
        uint8_t bit;   // RTAC_SERIAL_*
    } BITS[] = {{MODEM_CTS, RTAC_SERIAL_CTS},
                {MODEM_DSR, RTAC_SERIAL_DSR},
                {MODEM_DCD, RTAC_SERIAL_DCD},
                {MODEM_RI, RTAC_SERIAL_RING}};
    uint8_t line = 0;
    bool on = false;
    if (ModemLineOf(event.kind, &line, &on))
    {
        // Changes this line's bit alone: CTS on, then DSR on give 0x01 | 0x04 = 0x05, and CTS off
        // then leaves 0x04.
        for (const auto& bit : BITS)
            if (bit.line == line)
                lines = static_cast<uint8_t>(on ? lines | bit.bit : lines & ~bit.bit);
    }
    else if (EndsModemLines(event.kind))
    {
        lines = 0;
    }
    return lines;
}

// Looks the port up without adding it; a port with no events yet reads as 0, all lines off.
uint8_t TRtacControlLines::Of(const std::string& port) const
{
    const auto found = m_lines.find(port);
    return found != m_lines.end() ? found->second : 0;
}
