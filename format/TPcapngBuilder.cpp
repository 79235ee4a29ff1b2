// SPDX-License-Identifier: GPL-3.0-or-later
// The pcapng stream's blocks and what it remembers, with the copies that a
// rollback restores.
#include "format/TPcapngBuilder.h"

#include <iterator>

// Only what belongs to one file starts over here; m_lines, m_controlLines and m_eventTypes are
// left as they are.
void TPcapngBuilder::StartSection(const std::string& application)
{
    m_application = application;
    m_headerDue = true;
    m_interfaces.clear();
    // The saved interface count refers to the numbering just cleared, so a later Rollback must not
    // use it.
    m_saved.reset();
}

void TPcapngBuilder::AppendSectionHeader(std::string& out)
{
    if (!m_headerDue)
        return;
    AppendPcapngSectionHeader(out, m_application);
    m_headerDue = false;
}

TPcapngBuilder::TLine TPcapngBuilder::LineOf(uint32_t rate, const TLineFrame& frame)
{
    if (rate == 0)
        return TLine();
    return {std::to_string(rate) + " baud " + FrameText(frame), rate};
}

void TPcapngBuilder::SetEveryLine(uint32_t rate, const TLineFrame& frame)
{
    m_everyLine = LineOf(rate, frame);
}

void TPcapngBuilder::SetLine(const std::string& port, uint32_t rate, const TLineFrame& frame)
{
    // Copied only before the first change since the checkpoint: a second copy would hold a state
    // from the middle of the batch.
    if (m_saved && !m_saved->lines)
        m_saved->lines = m_lines;
    m_lines[port] = LineOf(rate, frame);
}

uint32_t TPcapngBuilder::Interface(std::string& out, const std::string& port)
{
    const auto found = m_interfaces.find(port);
    if (found != m_interfaces.end())
        return found->second;
    // The numbers in use run from 0 without gaps, since Rollback erases only the highest, so the
    // size is the next free one: with ports at 0 and 1, the new port gets 2.
    const uint32_t id = static_cast<uint32_t>(m_interfaces.size());
    m_interfaces.emplace(port, id);
    // The line as the port was opened: Wireshark shows it as the
    // interface's description and speed.
    const auto own = m_lines.find(port);
    // An entry in m_lines wins even when it was set with rate 0; that port then names no line
    // rather than m_everyLine.
    const TLine& line = own != m_lines.end() ? own->second : m_everyLine;
    AppendPcapngInterface(out, port, line.description, line.rate);
    return id;
}

uint8_t TPcapngBuilder::ApplyControlLines(const std::string& port, const TLogEvent& event)
{
    if (m_saved && !m_saved->controlLines)
        m_saved->controlLines = m_controlLines;
    return m_controlLines.Apply(port, event);
}

void TPcapngBuilder::AppendReceived(std::string& out, const std::string& port, int64_t epochMs, const uint8_t* data,
                                    size_t size)
{
    // This may append the interface's block, which has to stand in the stream before the first
    // packet that refers to its number.
    const uint32_t id = Interface(out, port);
    AppendPcapngReceived(out, id, epochMs, data, size, m_controlLines.Of(port));
}

void TPcapngBuilder::AppendEvent(std::string& out, const std::string& port, int64_t epochMs, const TLogEvent& event,
                                 const std::string& comment)
{
    // Applied before the packet is built, because the packet carries the state after the event.
    const uint8_t lines = ApplyControlLines(port, event);
    const uint32_t id = Interface(out, port);
    if (m_saved && !m_saved->eventTypes)
        m_saved->eventTypes = m_eventTypes;
    AppendPcapngEvent(out, id, epochMs, m_eventTypes.Of(port, event), comment, lines);
}

void TPcapngBuilder::TakeUnmarkedEvent(const std::string& port, const TLogEvent& event)
{
    ApplyControlLines(port, event);
}

void TPcapngBuilder::Checkpoint()
{
    m_saved = TSaved{m_interfaces.size(), m_headerDue, std::nullopt, std::nullopt, std::nullopt};
}

// With 2 interfaces at the checkpoint, those numbered 2 and up are erased and the next new port
// gets 2 again. Bytes already appended to the caller's `out` are not taken back.
void TPcapngBuilder::Rollback()
{
    if (!m_saved)
        return;
    // The interfaces declared since are the ones numbered from the count then.
    for (auto it = m_interfaces.begin(); it != m_interfaces.end();)
        it = it->second >= m_saved->interfaces ? m_interfaces.erase(it) : std::next(it);
    m_headerDue = m_saved->headerDue;
    if (m_saved->lines)
        m_lines = std::move(*m_saved->lines);
    if (m_saved->controlLines)
        m_controlLines = std::move(*m_saved->controlLines);
    if (m_saved->eventTypes)
        m_eventTypes = std::move(*m_saved->eventTypes);
    // The saved parts have been moved out, so the checkpoint is used up; another batch needs a new
    // Checkpoint.
    m_saved.reset();
}
