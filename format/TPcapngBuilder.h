// SPDX-License-Identifier: GPL-3.0-or-later
// A pcapng stream for Wireshark, built block by block with what it has to
// remember: whether the section header is still due, which ports have an
// interface and its number (in the order of their first packets), each
// port's line for the interface that describes it, each port's control lines
// and the counts behind the event lines' types. The blocks are those of
// format/PcapngBlocks.h. The log writer's pcapng form and tamrisk-log pcapng
// both build their streams with it, so that the same records make the same
// bytes. Standard library and the serial layer's line frame; no wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "format/PcapngBlocks.h"
#include "serial/TPortConfig.h"

class TPcapngBuilder
{
public:
    // Begins a section (a file): its header, naming `application`, is due,
    // and each port gets its interface again before its first packet, the
    // interfaces numbered from 0 once more. The ports' lines, control lines
    // and event counts go on: they are the ports', not the file's. A
    // checkpoint taken before is forgotten.
    void StartSection(const std::string& application);
    // Appends the section header while it is due; it is then no longer due.
    void AppendSectionHeader(std::string& out);

    // The line that the interface of a port without a line of its own
    // names: `rate` as its speed and "9600 baud 8E1" as its description
    // (tamrisk-log's --baud and --line). Rate 0 names none, as before any call.
    void SetEveryLine(uint32_t rate, const TLineFrame& frame);
    // The port's own line, as it was last opened, for its interface declared
    // after this. Rate 0 names none.
    void SetLine(const std::string& port, uint32_t rate, const TLineFrame& frame);

    // The packets of a chunk the port received, `epochMs` after 1970-01-01
    // 00:00 UTC, with the port's control lines; the port's interface first
    // when the section has none for it yet.
    void AppendReceived(std::string& out, const std::string& port, int64_t epochMs, const uint8_t* data, size_t size);
    // An event the log marks: the port's control lines follow it, and its
    // packet carries its type (counted from the port's marked events so
    // far), the lines after it and `comment` (the event line's text) as the
    // comment; the port's interface first when the section has none for it
    // yet.
    void AppendEvent(std::string& out, const std::string& port, int64_t epochMs, const TLogEvent& event,
                     const std::string& comment);
    // An event the log does not mark: the port's control lines follow
    // it all the same, but it makes no packet and no interface, and its type
    // is not counted.
    void TakeUnmarkedEvent(const std::string& port, const TLogEvent& event);

    // The live capture's batch, whose write may fail: Rollback returns the
    // builder to the state of the last Checkpoint (the interfaces, the
    // section header's being due, the ports' own lines, their control lines
    // and their event counts), so that the batch tried again builds the
    // same blocks, its new interfaces and a header that was due included.
    // A part is copied when it first changes after the checkpoint; a part
    // that does not change costs nothing.
    void Checkpoint();
    // Does nothing without a checkpoint since the last StartSection or
    // Rollback.
    void Rollback();

private:
    struct TLine
    {
        std::string description;  // empty: none named
        uint32_t rate = 0;
    };
    // What Rollback restores: the number of interfaces, the header's being
    // due, and each other part as it was before its first change.
    struct TSaved
    {
        size_t interfaces;
        bool headerDue;
        std::optional<std::map<std::string, TLine>> lines;
        std::optional<TRtacControlLines> controlLines;
        std::optional<TRtacEventTypes> eventTypes;
    };

    static TLine LineOf(uint32_t rate, const TLineFrame& frame);
    // The port's interface, declared in `out` when the section has none for it.
    uint32_t Interface(std::string& out, const std::string& port);
    // The port's control lines after `event`.
    uint8_t ApplyControlLines(const std::string& port, const TLogEvent& event);

    std::string m_application;
    bool m_headerDue = false;
    std::map<std::string, uint32_t> m_interfaces;  // each port's interface in this section
    TLine m_everyLine;
    std::map<std::string, TLine> m_lines;
    TRtacControlLines m_controlLines;
    TRtacEventTypes m_eventTypes;
    std::optional<TSaved> m_saved;  // since the last Checkpoint
};
