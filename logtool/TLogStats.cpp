// SPDX-License-Identifier: GPL-3.0-or-later
// The summary of a log and its printed report.
#include "logtool/TLogStats.h"

#include <algorithm>
#include <cstdio>

#include "format/TLogDates.h"

std::string FormatDuration(uint64_t ms)
{
    const uint64_t hours = ms / 3600000;
    const unsigned minutes = static_cast<unsigned>(ms / 60000 % 60);
    const unsigned seconds = static_cast<unsigned>(ms / 1000 % 60);
    const unsigned millis = static_cast<unsigned>(ms % 1000);
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%llu h %02u min %02u.%03u s", static_cast<unsigned long long>(hours), minutes,
                      seconds, millis);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%u min %02u.%03u s", minutes, seconds, millis);
    else
        std::snprintf(text, sizeof text, "%u.%03u s", seconds, millis);
    return text;
}

void TLogStats::Add(const TLogRecord& record, const TLocalTime& time)
{
    if (record.isEvent)
    {
        const auto found = m_eventIndex.emplace(record.port, m_events.size());
        if (found.second)
            m_events.push_back(TPortEvents{record.port, 0, {}});
        TPortEvents& port = m_events[found.first->second];
        ++port.events;
        const std::string kind = record.event.substr(0, record.event.find(':'));
        const auto same = std::find_if(port.kinds.begin(), port.kinds.end(),
                                       [&](const std::pair<std::string, uint64_t>& k) { return k.first == kind; });
        if (same == port.kinds.end())
            port.kinds.emplace_back(kind, 1);
        else
            ++same->second;
        return;
    }
    ++m_records;
    // Each port's row through an index: a log of many port names costs a
    // lookup per record, not a walk through every row.
    const auto found = m_index.emplace(record.port, m_ports.size());
    if (found.second)
    {
        TPortStats first;
        first.port = record.port;
        first.first = time;
        first.last = time;
        m_ports.push_back(first);
    }
    else
    {
        TPortStats& port = m_ports[found.first->second];
        const uint64_t silence =
            time.epochMs >= port.last.epochMs ? static_cast<uint64_t>(time.epochMs - port.last.epochMs) : 0;
        if (!port.hasSilence || silence > port.silenceMs)
        {
            port.hasSilence = true;
            port.silenceMs = silence;
            port.silenceStart = port.last;
        }
        port.last = time;
    }
    TPortStats& port = m_ports[found.first->second];
    port.bytes += record.bytes.size();
    ++port.records;
    m_turnarounds.Take(found.first->second, time.epochMs, record.bytes.size());
}

void TLogStats::Print(std::ostream& out, const std::string& logName, TLogForm form, uint64_t crossings,
                      const std::string& dateSource, bool bothForms) const
{
    out << logName << ": ";
    if (m_records == 0)
    {
        out << "no records\n";
        PrintEvents(out);
        return;
    }
    if (bothForms)
        out << "HEX and BIN log (switched during the capture), " << m_records << " records";
    else if (form == TLogForm::Unknown)
        out << m_records << " records, none with bytes";
    else
        out << LogFormName(form) << " log, " << m_records << " records";
    out << ", dates " << dateSource << "\n";
    if (bothForms)
        out << "BIN records: a zero byte is never written in BIN, so zero bytes received while the log was "
               "in BIN are in none of these counts\n";
    else if (form == TLogForm::Bin)
        out << "BIN log: a zero byte is never written in BIN, so zero bytes received are in none of "
               "these counts\n";

    struct TRow
    {
        std::string cells[6];
    };
    std::vector<TRow> rows;
    rows.push_back({{"port", "bytes", "records", "first", "last", "longest silence"}});
    for (const TPortStats& port : m_ports)
    {
        TRow row{{port.port, std::to_string(port.bytes), std::to_string(port.records), port.first.Text(),
                  port.last.Text(), "-"}};
        if (port.hasSilence)
            row.cells[5] = FormatDuration(port.silenceMs) + " after " + port.silenceStart.Text();
        rows.push_back(row);
    }
    size_t widths[6] = {};
    for (const TRow& row : rows)
        for (size_t i = 0; i < 6; ++i)
            widths[i] = std::max(widths[i], row.cells[i].size());
    for (const TRow& row : rows)
    {
        std::string line;
        for (size_t i = 0; i < 6; ++i)
        {
            // Numbers to the right, texts to the left; the last column unpadded.
            const std::string& cell = row.cells[i];
            const std::string pad(widths[i] - cell.size(), ' ');
            if (i == 1 || i == 2)
                line += pad + cell;
            else if (i == 5)
                line += cell;
            else
                line += cell + pad;
            if (i < 5)
                line += "  ";
        }
        out << line << "\n";
    }
    out << "midnight crossings: " << crossings << "\n";
    std::vector<std::string> names;
    for (const TPortStats& port : m_ports)
        names.push_back(port.port);
    m_turnarounds.Print(out, names);
    PrintEvents(out);
}

void TLogStats::PrintEvents(std::ostream& out) const
{
    if (m_events.empty())
        return;
    out << "event lines per port:\n";
    for (const TPortEvents& port : m_events)
    {
        out << "  " << port.port << ": " << port.events << " (";
        for (size_t i = 0; i < port.kinds.size(); ++i)
            out << (i > 0 ? ", " : "") << port.kinds[i].first << " " << port.kinds[i].second;
        out << ")\n";
    }
}
