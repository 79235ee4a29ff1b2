// SPDX-License-Identifier: GPL-3.0-or-later
// The real log writer on a log file, on a thread of its own, its chunks and
// events put straight into its queues as the port readers put them, under
// the names COM1 and COM2: for tests of what the writer makes of a given
// row of chunks. GoogleTest-free; the capture and format libraries only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "capture/TChunkMerge.h"
#include "capture/TLiveTap.h"
#include "capture/TLogFile.h"
#include "capture/TLogWriter.h"
#include "capture/TSimulatedTrigger.h"
#include "support/CoreTestSupport.h"

class TWriterRun
{
public:
    explicit TWriterRun(bool hex) : m_writer(m_merge, m_trigger, m_tap) { m_writer.SetHexMode(hex); }
    ~TWriterRun()
    {
        if (m_thread.joinable())
            Finish();
    }
    TWriterRun(const TWriterRun&) = delete;
    TWriterRun& operator=(const TWriterRun&) = delete;

    // Opens `path` as the log and starts the writer; false when it did not open.
    bool Start(const std::string& path)
    {
        TLogFile file = TLogFile::Open(path);
        if (!file.IsOpen())
            return false;
        m_writer.NewLogFile(std::move(file));
        m_thread = std::thread([this] { m_writer.Run(); });
        return true;
    }

    // A chunk of port 0 (COM1) or 1 (COM2).
    void Chunk(int port, const std::vector<uint8_t>& bytes)
    {
        m_merge.EndRead(static_cast<unsigned>(port), bytes.data(), bytes.size(), &PortName(port));
        m_fed += bytes.size();
    }
    void Event(int port, TEventKind kind) { m_merge.AddEvent(static_cast<unsigned>(port), kind, &PortName(port)); }

    // Waits until every chunk fed so far is written.
    bool WaitWritten()
    {
        return WaitUntil([&] { return m_writer.SavedBytes() == m_fed; }, std::chrono::seconds(60));
    }

    // Writes what is left and ends the writer.
    void Finish()
    {
        m_writer.Drain();
        m_thread.join();
    }

    TLogWriter& Writer() { return m_writer; }
    TChunkMerge& Merge() { return m_merge; }

    static const wxString& PortName(int port)
    {
        static const wxString names[] = {wxS("COM1"), wxS("COM2")};
        return names[port];
    }

private:
    TChunkMerge m_merge{size_t{1} << 22};
    TSimulatedTrigger m_trigger;
    TLiveTap m_tap;
    TLogWriter m_writer;
    std::thread m_thread;
    uint64_t m_fed = 0;
};
