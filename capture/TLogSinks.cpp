// SPDX-License-Identifier: GPL-3.0-or-later
// The log writer's outputs: the text log and the pcapng stream.
#include "capture/TLogSinks.h"

#include "format/ByteText.h"

void TTextLogSink::Start(const TLogOutput&, bool stream)
{
    m_endLines = stream;
    m_logHex.reset();
}

void TTextLogSink::SetBreakPattern(const uint8_t* pattern, size_t size)
{
    m_breakMatcher = TBreakMatcher(pattern, size);
    m_breakPorts.clear();
    m_breakMatches.clear();
}

int32_t& TTextLogSink::BreakMatchOf(const wxString& port, std::vector<int32_t>& matches)
{
    for (size_t i = 0; i < m_breakPorts.size(); ++i)
        if (m_breakPorts[i] == port)
            return matches[i];
    // A port is added for good, also when the batch's write fails: its
    // committed state is the one it starts with.
    m_breakPorts.push_back(port);
    m_breakMatches.push_back(0);
    if (&matches != &m_breakMatches)
        matches.push_back(0);
    return matches.back();
}

const std::string& TTextLogSink::Build(const std::vector<const TChunk*>& chunks)
{
    TRecordOptions options;
    options.breakEnabled = m_switches.breakEnabled;
    options.breakDetection = m_switches.breakDetection;
    options.breakMatcher = &m_breakMatcher;
    // The match states and the form of the last record move only with a
    // Commit: a batch whose write failed is built again from the same ones.
    m_batchMatches = m_breakMatches;
    m_batchHex = m_logHex;
    m_builder.Clear();
    for (const TChunk* chunk : chunks)
    {
        if (chunk->event != TEventKind::None)
        {
            // An event line between records leaves the break match alone:
            // it is not data.
            if (chunk->markInLog)
                m_builder.AppendEvent(*chunk->portName, RecordTime(chunk->arrival.wall),
                                      LogEventText(chunk->event, chunk->counts, chunk->folded));
            continue;
        }
        // The form is taken once for the whole record. Where it differs from
        // the last record's, a line says so before the record, whether or not
        // events are marked: a reader could not tell the forms apart
        // otherwise.
        options.hex = m_switches.hexMode == nullptr || m_switches.hexMode->load(std::memory_order_relaxed);
        const wxDateTime time = RecordTime(chunk->arrival.wall);
        if (m_batchHex && *m_batchHex != options.hex)
            m_builder.AppendEvent(*chunk->portName, time,
                                  options.hex ? ByteText::FORM_LINE_HEX : ByteText::FORM_LINE_BIN);
        m_batchHex = options.hex;
        m_builder.Begin(*chunk->portName, time);
        m_builder.AppendBytes(chunk->bytes.data(), chunk->bytes.size(), options,
                              BreakMatchOf(*chunk->portName, m_batchMatches));
    }
    const std::string& text = m_builder.Record();
    if (!m_endLines || text.empty() || text.front() != '\n')
        return text;
    // "\nA\nB" becomes "A\nB\n": the same lines, each ended at once.
    m_lines.assign(text, 1, std::string::npos);
    m_lines.push_back('\n');
    return m_lines;
}

void TTextLogSink::Commit()
{
    m_breakMatches.swap(m_batchMatches);
    m_logHex = m_batchHex;
}

void TPcapngLogSink::Start(const TLogOutput& output, bool)
{
    m_pcapng.StartSection(output.application);
}

const std::string& TPcapngLogSink::Build(const std::vector<const TChunk*>& chunks)
{
    // What the batch teaches the stream is forgotten again when the write
    // fails: the batch that is tried again declares its interfaces again.
    m_pcapng.Checkpoint();
    m_blocks.clear();
    m_pcapng.AppendSectionHeader(m_blocks);
    for (const TChunk* chunk : chunks)
    {
        const std::string port(chunk->portName->utf8_str());
        // The very time the text log gives the record: the millisecond of its first byte.
        const int64_t epochMs = RecordTime(chunk->arrival.wall).GetValue().GetValue();
        if (chunk->event == TEventKind::None)
        {
            m_pcapng.AppendReceived(m_blocks, port, epochMs, chunk->bytes.data(), chunk->bytes.size());
            continue;
        }
        // The port's line as it was opened, for its interface; the lines'
        // states follow every event, marked or not: each packet carries them.
        if (chunk->lineRate != 0)
            m_pcapng.SetLine(port, chunk->lineRate, chunk->lineFrame);
        const TLogEvent event{chunk->event, chunk->counts, chunk->folded};
        if (chunk->markInLog)
            m_pcapng.AppendEvent(m_blocks, port, epochMs, event, LogEventText(event.kind, event.counts, event.folded));
        else
            m_pcapng.TakeUnmarkedEvent(port, event);
    }
    return m_blocks;
}
