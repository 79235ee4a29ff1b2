// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log's pcapng output: the shared stream, written to an output file.
#include "logtool/TPcapngWriter.h"

#include "logtool/TOutputFile.h"

void TPcapngWriter::WriteHead(const std::string& application, uint32_t baud, const TLineFrame& frame)
{
    m_stream.StartSection(application);
    m_stream.SetEveryLine(baud, frame);
    m_blocks.clear();
    m_stream.AppendSectionHeader(m_blocks);
    m_out.Append(m_blocks);
}

void TPcapngWriter::WriteRecord(const TLogRecord& record, int64_t epochMs)
{
    // The Append calls add to m_blocks, which WriteHead also fills, so without this clear the
    // bytes of the call before would be written again.
    m_blocks.clear();
    if (record.isEvent)
        m_stream.AppendEvent(m_blocks, record.port, epochMs, ParseLogEventText(record.event), record.event);
    else
        m_stream.AppendReceived(m_blocks, record.port, epochMs, record.bytes.data(), record.bytes.size());
    // Returns nothing on a failed write: m_out keeps the error, drops later records and reports it
    // at Commit.
    m_out.Append(m_blocks);
}
