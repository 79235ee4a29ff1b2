// SPDX-License-Identifier: GPL-3.0-or-later
// The log writer's outputs: each turns a batch of the merge's records and
// events, in the log's order, into the bytes of one write. The text log
// (TTextLogSink) and the pcapng stream for Wireshark (TPcapngLogSink). A
// sink's state (the form of the last record, the break pattern's matches,
// the stream's interfaces) moves with a batch only once its write went
// through: a batch whose write failed is built again from the same state.
// Standard library, wxBase strings and time; no window, no file.
//
// Thread contract: each sink belongs to the log writer's thread alone; the
// atomics a text batch reads (the HEX/BIN switch and the break switch) are
// the writer's, set on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "capture/TChunkMerge.h"
#include "capture/TLogFile.h"
#include "format/TBreakMatcher.h"
#include "format/TPcapngBuilder.h"
#include "format/TRecordBuilder.h"

class TLogSink
{
public:
    virtual ~TLogSink() = default;

    // A new file, to be written as `output` says; `stream`: a pipe, FIFO or
    // terminal rather than a file.
    virtual void Start(const TLogOutput& output, bool stream) = 0;
    // The bytes of `chunks` (records and events in the log's order), with
    // whatever is due before them (pcapng's section header); empty when
    // there is nothing to write. Valid until the next call.
    virtual const std::string& Build(const std::vector<const TChunk*>& chunks) = 0;
    // The bytes of the last Build are written: its state is the sink's now.
    virtual void Commit() = 0;
    // They were not: the sink is as it was before that Build.
    virtual void Rollback() = 0;
};

// The switches a text batch reads, as they stand at the time of each record
// (HEX or BIN) and of each byte (the break switch).
struct TTextSwitches
{
    const std::atomic<bool>* hexMode = nullptr;
    const std::atomic<bool>* breakEnabled = nullptr;
    // false while the simulated trigger is on: no line feeds for the pattern.
    bool breakDetection = true;
};

class TTextLogSink final : public TLogSink
{
public:
    void Start(const TLogOutput& output, bool stream) override;
    // A new break pattern (its first BREAK_PATTERN_MAX bytes): matching starts
    // afresh on every port.
    void SetBreakPattern(const uint8_t* pattern, size_t size);
    // The switches the next Build reads.
    void SetSwitches(const TTextSwitches& switches) { m_switches = switches; }
    const std::string& Build(const std::vector<const TChunk*>& chunks) override;
    void Commit() override;
    void Rollback() override {}

private:
    // The match state of the port in `matches`, which runs parallel to
    // m_breakPorts; a port not seen since the last pattern gets one at 0.
    int32_t& BreakMatchOf(const wxString& port, std::vector<int32_t>& matches);

    TTextSwitches m_switches;
    TRecordBuilder m_builder;
    // Into a stream (a pipe, a terminal): each record's line is ended as it
    // is written, rather than by the line feed that begins the next record,
    // so that a reader there sees a lone request whole. A file keeps the
    // log's form byte for byte.
    bool m_endLines = false;
    std::string m_lines;  // a batch's records with their lines so ended
    // The break pattern's matcher; each port's match state, by the port's
    // name: the pattern matches within one port's bytes only. The states are
    // those of the bytes written so far.
    TBreakMatcher m_breakMatcher;
    std::vector<wxString> m_breakPorts;
    std::vector<int32_t> m_breakMatches;
    std::vector<int32_t> m_batchMatches;  // those of the last Build
    // The form of the last record written into the file (none yet: its first
    // record needs no line that says its form), and that of the last Build.
    std::optional<bool> m_logHex;
    std::optional<bool> m_batchHex;
};

class TPcapngLogSink final : public TLogSink
{
public:
    void Start(const TLogOutput& output, bool stream) override;
    const std::string& Build(const std::vector<const TChunk*>& chunks) override;
    void Commit() override {}
    void Rollback() override { m_pcapng.Rollback(); }

private:
    // The stream, which learns each port's line from its Started and Back
    // events, and the blocks of a batch.
    TPcapngBuilder m_pcapng;
    std::string m_blocks;
};
