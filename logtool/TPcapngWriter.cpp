// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log's pcapng output: the shared blocks, written to an output file.
#include "logtool/TPcapngWriter.h"

#include "logtool/TOutputFile.h"

void TPcapngWriter::WriteSectionHeader(const std::string& application)
{
    m_block.clear();
    AppendPcapngSectionHeader(m_block, application);
    m_out.Append(m_block);
}

void TPcapngWriter::SetLine(uint32_t baud, const TLineFrame& frame)
{
    m_baud = baud;
    m_lineDescription = baud == 0 ? std::string() : std::to_string(baud) + " baud " + FrameText(frame);
}

uint32_t TPcapngWriter::Interface(const std::string& port)
{
    const auto found = m_interfaces.find(port);
    if (found != m_interfaces.end())
        return found->second;
    const uint32_t id = static_cast<uint32_t>(m_interfaces.size());
    m_interfaces.emplace(port, id);
    m_block.clear();
    AppendPcapngInterface(m_block, port, m_lineDescription, m_baud);
    m_out.Append(m_block);
    return id;
}

void TPcapngWriter::WriteEvent(uint32_t interfaceId, int64_t epochMs, uint8_t eventType, const std::string& comment,
                               uint8_t controlLines)
{
    m_block.clear();
    AppendPcapngEvent(m_block, interfaceId, epochMs, eventType, comment, controlLines);
    m_out.Append(m_block);
}

void TPcapngWriter::WriteReceived(uint32_t interfaceId, int64_t epochMs, const uint8_t* data, size_t size,
                                  uint8_t controlLines)
{
    m_block.clear();
    AppendPcapngReceived(m_block, interfaceId, epochMs, data, size, controlLines);
    m_out.Append(m_block);
}
