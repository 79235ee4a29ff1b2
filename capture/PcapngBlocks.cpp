// pcapng blocks in the writer's own (little-endian) byte order: section
// header, interface description with if_name and if_tsresol, enhanced packet.
#include "capture/PcapngBlocks.h"

#include <algorithm>

namespace {

constexpr uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
constexpr uint32_t INTERFACE_DESCRIPTION_BLOCK = 1;
constexpr uint32_t ENHANCED_PACKET_BLOCK = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t OPT_ENDOFOPT = 0;
constexpr uint16_t SHB_USERAPPL = 4;
constexpr uint16_t IF_NAME = 2;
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
    const uint32_t length = static_cast<uint32_t>(out.size() - start + 4);
    for (int i = 0; i < 4; ++i)
        out[start + 4 + static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    Put32(out, length);
}

} // namespace

void AppendPcapngSectionHeader(std::string& out, const std::string& application)
{
    const size_t start = BeginBlock(out, SECTION_HEADER_BLOCK);
    Put32(out, BYTE_ORDER_MAGIC);
    Put16(out, 1);  // version 1.0
    Put16(out, 0);
    Put32(out, 0xFFFFFFFF);  // section length not given
    Put32(out, 0xFFFFFFFF);
    PutOption(out, SHB_USERAPPL, application);
    PutEndOfOptions(out);
    FinishBlock(out, start);
}

void AppendPcapngInterface(std::string& out, const std::string& port)
{
    const size_t start = BeginBlock(out, INTERFACE_DESCRIPTION_BLOCK);
    Put16(out, PCAPNG_LINKTYPE_RTAC_SERIAL);
    Put16(out, 0);  // reserved
    Put32(out, 0);  // no snapshot length limit
    PutOption(out, IF_NAME, port);
    PutOption(out, IF_TSRESOL, std::string(1, static_cast<char>(TSRESOL_MILLISECONDS)));
    PutEndOfOptions(out);
    FinishBlock(out, start);
}

void AppendPcapngReceived(std::string& out, uint32_t interfaceId, int64_t epochMs, const uint8_t* data,
                          size_t size)
{
    const uint64_t stamp = static_cast<uint64_t>(epochMs);
    const uint32_t seconds = static_cast<uint32_t>(stamp / 1000);
    const uint32_t microseconds = static_cast<uint32_t>(stamp % 1000 * 1000);
    size_t done = 0;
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
        out.push_back('\0');  // control lines: the capture does not record them
        Put16(out, 0);        // reserved footer
        out.append(reinterpret_cast<const char*>(data) + done, part);
        FinishBlock(out, start);
        done += part;
    } while (done < size);
}
