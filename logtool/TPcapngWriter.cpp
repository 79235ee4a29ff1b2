// pcapng blocks in the writer's own (little-endian) byte order: section
// header, interface description with if_name and if_tsresol, enhanced packet.
#include "logtool/TPcapngWriter.h"

#include <algorithm>
#include <sstream>

#include "logtool/TOutputFile.h"

namespace {

constexpr uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
constexpr uint32_t INTERFACE_DESCRIPTION_BLOCK = 1;
constexpr uint32_t ENHANCED_PACKET_BLOCK = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t OPT_ENDOFOPT = 0;
constexpr uint16_t OPT_COMMENT = 1;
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

// Starts a block in `out`: type and a length that FinishBlock fills in.
void BeginBlock(std::string& out, uint32_t type)
{
    out.clear();
    Put32(out, type);
    Put32(out, 0);
}

void FinishBlock(std::string& out)
{
    PadTo32Bits(out);
    const uint32_t length = static_cast<uint32_t>(out.size() + 4);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    Put32(out, length);
}

} // namespace

uint8_t TRtacEventTypes::Of(const std::string& port, const std::string& event)
{
    std::map<std::string, uint64_t>& counts = m_counts[port];
    static const std::string LINE_ERRORS = "line errors:";
    if (event.compare(0, LINE_ERRORS.size(), LINE_ERRORS) != 0)
    {
        // The driver's counts start from zero when the device is opened.
        if (event == "capture started" || event == "back")
            counts.clear();
        if (event == "lost")
            return RTAC_SERIAL_CAPTURE_DATA_LOST;
        if (event == "capture stopped")
            return RTAC_SERIAL_CAPTURE_COMPLETE;
        return RTAC_SERIAL_STATUS_CHANGE;
    }
    // "line errors: 3 overrun 1 buffer overrun 2 framing": a count, then the
    // kind's one or two words up to the next count.
    std::map<std::string, uint64_t> now;
    std::istringstream words(event.substr(LINE_ERRORS.size()));
    std::string word;
    uint64_t count = 0;
    std::string kind;
    auto keep = [&] {
        if (!kind.empty())
            now[kind] = count;
        kind.clear();
    };
    while (words >> word)
    {
        if (word.find_first_not_of("0123456789") == std::string::npos && word.size() <= 19)
        {
            keep();
            count = std::stoull(word);
        }
        else
        {
            kind += (kind.empty() ? "" : " ") + word;
        }
    }
    keep();
    auto grew = [&](const char* name) {
        const auto found = now.find(name);
        return found != now.end() && found->second > counts[name];
    };
    uint8_t type = RTAC_SERIAL_STATUS_CHANGE;
    if (grew("overrun") || grew("buffer overrun"))
        type = RTAC_SERIAL_OVERFLOW_EVENT;
    else if (grew("framing"))
        type = RTAC_SERIAL_FRAMING_ERROR;
    else if (grew("parity"))
        type = RTAC_SERIAL_PARITY_ERROR;
    else if (grew("break"))
        type = RTAC_SERIAL_BREAK_EVENT;
    counts = now;
    return type;
}

void TPcapngWriter::WriteSectionHeader(const std::string& application)
{
    BeginBlock(m_block, SECTION_HEADER_BLOCK);
    Put32(m_block, BYTE_ORDER_MAGIC);
    Put16(m_block, 1);  // version 1.0
    Put16(m_block, 0);
    Put32(m_block, 0xFFFFFFFF);  // section length not given
    Put32(m_block, 0xFFFFFFFF);
    PutOption(m_block, SHB_USERAPPL, application);
    PutEndOfOptions(m_block);
    FinishBlock(m_block);
    m_out.Append(m_block);
}

uint32_t TPcapngWriter::Interface(const std::string& port)
{
    const auto found = m_interfaces.find(port);
    if (found != m_interfaces.end())
        return found->second;
    const uint32_t id = static_cast<uint32_t>(m_interfaces.size());
    m_interfaces.emplace(port, id);
    BeginBlock(m_block, INTERFACE_DESCRIPTION_BLOCK);
    Put16(m_block, PCAPNG_LINKTYPE_RTAC_SERIAL);
    Put16(m_block, 0);  // reserved
    Put32(m_block, 0);  // no snapshot length limit
    PutOption(m_block, IF_NAME, port);
    PutOption(m_block, IF_TSRESOL, std::string(1, static_cast<char>(TSRESOL_MILLISECONDS)));
    PutEndOfOptions(m_block);
    FinishBlock(m_block);
    m_out.Append(m_block);
    return id;
}

void TPcapngWriter::WriteEvent(uint32_t interfaceId, int64_t epochMs, uint8_t eventType, const std::string& comment)
{
    const uint64_t stamp = static_cast<uint64_t>(epochMs);
    const uint32_t length = static_cast<uint32_t>(RTAC_SERIAL_HEADER_SIZE);
    BeginBlock(m_block, ENHANCED_PACKET_BLOCK);
    Put32(m_block, interfaceId);
    Put32(m_block, static_cast<uint32_t>(stamp >> 32));
    Put32(m_block, static_cast<uint32_t>(stamp & 0xFFFFFFFF));
    Put32(m_block, length);
    Put32(m_block, length);
    Put32BigEndian(m_block, static_cast<uint32_t>(stamp / 1000));
    Put32BigEndian(m_block, static_cast<uint32_t>(stamp % 1000 * 1000));
    m_block.push_back(static_cast<char>(eventType));
    m_block.push_back('\0');
    Put16(m_block, 0);
    PutOption(m_block, OPT_COMMENT, comment);
    PutEndOfOptions(m_block);
    FinishBlock(m_block);
    m_out.Append(m_block);
}

void TPcapngWriter::WriteReceived(uint32_t interfaceId, int64_t epochMs, const uint8_t* data, size_t size)
{
    const uint64_t stamp = static_cast<uint64_t>(epochMs);
    const uint32_t seconds = static_cast<uint32_t>(stamp / 1000);
    const uint32_t microseconds = static_cast<uint32_t>(stamp % 1000 * 1000);
    size_t done = 0;
    do
    {
        const size_t part = std::min(size - done, PCAPNG_PACKET_MAX - RTAC_SERIAL_HEADER_SIZE);
        const uint32_t length = static_cast<uint32_t>(RTAC_SERIAL_HEADER_SIZE + part);
        BeginBlock(m_block, ENHANCED_PACKET_BLOCK);
        Put32(m_block, interfaceId);
        Put32(m_block, static_cast<uint32_t>(stamp >> 32));
        Put32(m_block, static_cast<uint32_t>(stamp & 0xFFFFFFFF));
        Put32(m_block, length);  // captured
        Put32(m_block, length);  // on the line
        Put32BigEndian(m_block, seconds);
        Put32BigEndian(m_block, microseconds);
        m_block.push_back(static_cast<char>(RTAC_SERIAL_DATA_RX_START));
        m_block.push_back('\0');  // control lines: the log does not record them
        Put16(m_block, 0);        // reserved footer
        m_block.append(reinterpret_cast<const char*>(data) + done, part);
        FinishBlock(m_block);
        m_out.Append(m_block);
        done += part;
    } while (done < size);
}
