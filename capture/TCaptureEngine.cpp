// SPDX-License-Identifier: GPL-3.0-or-later
// The capture engine: its readers, its writer and their shared block.
#include "capture/TCaptureEngine.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "capture/TChunkMerge.h"
#include "capture/TCommunication.h"
#include "capture/TLogWriter.h"
#include "capture/TSimulatedTrigger.h"

// What the writer thread uses: kept alive by the thread itself as long as it
// runs, so that the engine may go while a write hangs.
struct TCaptureShared
{
    TCaptureShared(size_t queueBytes, std::chrono::steady_clock::time_point triggerOrigin)
        : merge(queueBytes, &events), trigger(triggerOrigin), writer(merge, trigger, tap)
    {}

    TEventFeed events;
    TChunkMerge merge;
    TSimulatedTrigger trigger;
    TLiveTap tap;
    TLogWriter writer;
};

// Tells Stop that the writer's thread has ended.
struct TWriterEnd
{
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
};

bool TPortSnapshot::operator==(const TPortSnapshot& o) const
{
    return present == o.present && used == o.used && name == o.name && path == o.path && rate == o.rate &&
           frame == o.frame && lastOpen.failure == o.lastOpen.failure &&
           lastOpen.systemError == o.lastOpen.systemError && lastOpen.actualRate == o.lastOpen.actualRate &&
           lastOpen.actualFrame == o.lastOpen.actualFrame && opened == o.opened && lost == o.lost &&
           counted == o.counted && counts == o.counts && leftBehind == o.leftBehind;
}

bool TCaptureSnapshot::operator==(const TCaptureSnapshot& o) const
{
    return port == o.port && savedBytes == o.savedBytes && logWriteFailed == o.logWriteFailed &&
           logReaderGone == o.logReaderGone && logUnansweredSeconds == o.logUnansweredSeconds &&
           hasLogFile == o.hasLogFile;
}

TCaptureEngine::TCaptureEngine(size_t queueBytes, std::chrono::steady_clock::time_point triggerOrigin,
                               TSerialLayerInterface* layer)
    : m_shared(std::make_shared<TCaptureShared>(queueBytes, triggerOrigin)),
      m_layer(layer),
      m_writerEnd(std::make_shared<TWriterEnd>())
{
    SetPortCount(DEFAULT_PORTS);
}

bool TCaptureEngine::SetPortCount(unsigned count)
{
    if (m_started || count < 1 || count > MAX_CAPTURE_PORTS)
        return false;
    while (m_readers.size() > count)
    {
        m_readers.back()->ClosePort();
        m_readers.pop_back();
    }
    while (m_readers.size() < count)
    {
        const auto port = static_cast<unsigned>(m_readers.size());
        m_readers.push_back(std::make_shared<TCommunication>(m_shared->merge, port, m_layer, m_shared));
        m_readers.back()->SetFlushWaiting(m_flushWaiting);
    }
    m_readerRuns.assign(count, false);
    return true;
}

TCaptureEngine::~TCaptureEngine()
{
    Stop();
}

bool TCaptureEngine::Start()
{
    m_started = true;
    bool all = true;
    for (unsigned port = 0; port < PortCount(); ++port)
    {
        m_readerRuns[port] = m_readers[port]->Start();
        all = all && m_readerRuns[port];
    }
    try
    {
        std::shared_ptr<TCaptureShared> shared = m_shared;
        std::shared_ptr<TWriterEnd> end = m_writerEnd;
        m_writer = std::thread([shared, end] {
            shared->writer.Run();
            std::lock_guard<std::mutex> guard(end->lock);
            end->ended = true;
            end->changed.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return all;
}

bool TCaptureEngine::Stop(std::chrono::milliseconds writerWait)
{
    if (m_stopped)
        return m_stopReport.end == TStopEnd::Written;
    m_stopped = true;
    using TClock = std::chrono::steady_clock;
    // Both readers sweep their ports at the same time; one waiting for room
    // stops waiting, and the sweep ignores the bound. A reader whose read
    // does not return by the deadline is left behind with its device.
    for (const auto& reader : m_readers)
        reader->RequestStop();
    m_shared->merge.Stop();
    const TClock::time_point readersEnd = TClock::now() + READERS_WAIT;
    for (unsigned port = 0; port < PortCount(); ++port)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readersEnd - TClock::now());
        if (m_readers[port]->Stop(std::max(left, std::chrono::milliseconds(0))))
        {
            m_readers[port]->ClosePort();
        }
        else
        {
            // Its read may have begun with a first byte: the other ports'
            // later chunks must not wait for it.
            m_shared->merge.AbandonRead(port);
        }
        m_readerRuns[port] = false;
    }
    if (!m_writer.joinable())
        return true;
    // The writer writes everything held; it is given up only once a write
    // has made no progress for `writerWait`, so a long backlog on a slow
    // disk is still written whole.
    m_shared->writer.Drain();
    bool ended = false;
    // Progress is any byte the output takes: a batch of 256 KiB of records,
    // some 800 KB as HEX, may take longer than `writerWait` to go into a
    // slow but working output.
    const auto outSoFar = [this] { return m_shared->writer.SavedBytes() + m_shared->writer.BytesOut(); };
    uint64_t saved = outSoFar();
    TClock::time_point progress = TClock::now();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard(m_writerEnd->lock);
            ended = m_writerEnd->changed.wait_for(guard, WRITER_LOOK, [&] { return m_writerEnd->ended; });
        }
        if (ended)
            break;
        const uint64_t now = outSoFar();
        if (now != saved)
        {
            saved = now;
            progress = TClock::now();
        }
        else if (TClock::now() - progress >= writerWait)
        {
            break;
        }
    }
    if (ended)
        m_writer.join();
    else
        m_writer.detach();  // stuck in a write; what it uses stays with it
    if (!ended)
        m_stopReport.end = TStopEnd::WriterLeft;
    else if (m_shared->writer.Dropped())
        m_stopReport = {TStopEnd::Dropped, m_shared->writer.DroppedBytes()};
    return m_stopReport.end == TStopEnd::Written;
}

void TCaptureEngine::SetPort(unsigned port, const TPortConfig& config)
{
    if (port < PortCount())
        m_readers[port]->SetConfig(config);
}

void TCaptureEngine::SetFlushWaiting(bool on)
{
    m_flushWaiting = on;
    for (const auto& reader : m_readers)
        reader->SetFlushWaiting(on);
}

TPortConfig TCaptureEngine::Port(unsigned port) const
{
    return port < PortCount() ? m_readers[port]->Config() : TPortConfig();
}

bool TCaptureEngine::OpenPort(unsigned port)
{
    if (port >= PortCount())
        return false;
    // Before Start every reader may still start; after it, a port whose
    // reader did not is absent.
    return (!m_started || m_readerRuns[port]) && !m_readers[port]->LeftBehind() && m_readers[port]->OpenPort();
}

void TCaptureEngine::ClosePort(unsigned port)
{
    if (port >= PortCount() || m_readers[port]->LeftBehind())
        return;  // its thread still holds the device in a read that hangs
    m_readers[port]->ClosePort();
}

bool TCaptureEngine::OpenPorts()
{
    bool any = false;
    bool all = true;
    for (unsigned port = 0; port < PortCount(); ++port)
    {
        if (m_readers[port]->Config().path.empty())
            continue;
        any = true;
        all = OpenPort(port) && all;
    }
    return any && all;
}

void TCaptureEngine::ClosePorts()
{
    for (unsigned port = 0; port < PortCount(); ++port)
        ClosePort(port);
}

bool TCaptureEngine::OpenLogFile(const std::string& path)
{
    std::unique_ptr<TLogFileThread> file = TLogFileThread::Open(path);
    const bool opened = file != nullptr;
    const int error = errno;
    m_shared->writer.NewLogFile(std::move(file));
    errno = error;
    return opened;
}

void TCaptureEngine::UseLogFile(std::unique_ptr<TLogFileThread> file, TLogOutput output)
{
    m_shared->writer.NewLogFile(std::move(file), std::move(output));
}

void TCaptureEngine::UseLogFile(TLogFile file, TLogOutput output)
{
    m_shared->writer.NewLogFile(std::move(file), std::move(output));
}

void TCaptureEngine::CloseLogFile()
{
    m_shared->writer.CloseLogFile();
}

void TCaptureEngine::SetHexMode(bool hex)
{
    m_shared->writer.SetHexMode(hex);
}

bool TCaptureEngine::HexMode() const
{
    return m_shared->writer.HexMode();
}

void TCaptureEngine::SetBreakEnabled(bool on)
{
    m_shared->writer.SetBreakEnabled(on);
}

void TCaptureEngine::SetBreakPattern(const std::vector<uint8_t>& pattern)
{
    m_shared->writer.SetBreakPattern(pattern);
}

void TCaptureEngine::SetMarkEvents(bool on)
{
    m_shared->merge.SetMarkEvents(on);
}

bool TCaptureEngine::MarkEvents() const
{
    return m_shared->merge.MarkEvents();
}

void TCaptureEngine::SetTrigger(bool on, uint32_t period, uint32_t pulse)
{
    m_shared->trigger.Set(on, period, pulse);
    m_shared->merge.Wake();  // a hold may end or begin now
}

bool TCaptureEngine::TriggerOn() const
{
    return m_shared->trigger.IsOn();
}

uint32_t TCaptureEngine::TriggerPeriod() const
{
    return m_shared->trigger.Period();
}

uint32_t TCaptureEngine::TriggerPulse() const
{
    return m_shared->trigger.Pulse();
}

TCaptureSnapshot TCaptureEngine::Snapshot() const
{
    TCaptureSnapshot snapshot;
    snapshot.port.resize(PortCount());
    for (unsigned i = 0; i < PortCount(); ++i)
    {
        TCommunication& reader = *m_readers[i];
        TPortSnapshot& port = snapshot.port[i];
        port.present = m_readerRuns[i];
        // Before Start too: a front end that opens its ports first says why
        // one did not open.
        port.lastOpen = reader.LastOpen();
        port.leftBehind = reader.LeftBehind();
        if (!port.present)
            continue;
        const TPortConfig config = reader.Config();
        port.used = !config.path.empty();
        port.name = reader.GetPortName();
        port.path = wxString::FromUTF8(config.path);
        port.rate = wxString::Format("%u", config.baudRate);
        port.frame = FrameText(config.frame);
        port.opened = reader.m_opened;
        port.lost = reader.IsLost();
        port.counted = reader.GetLineErrors(&port.counts);
    }
    snapshot.savedBytes = m_shared->writer.SavedBytes();
    snapshot.logWriteFailed = m_shared->writer.WriteFailed();
    snapshot.logReaderGone = m_shared->writer.ReaderGone();
    const std::chrono::seconds unanswered = m_shared->writer.UnansweredFor();
    if (unanswered >= UNANSWERED_AFTER)
        snapshot.logUnansweredSeconds = static_cast<uint32_t>(unanswered.count());
    snapshot.hasLogFile = m_shared->writer.HasLogFile();
    return snapshot;
}

uint64_t TCaptureEngine::SavedBytes() const
{
    return m_shared->writer.SavedBytes();
}

uint64_t TCaptureEngine::QueuedBytes(unsigned port) const
{
    return m_shared->merge.QueuedBytes(port);
}

std::vector<TCaptureEvent> TCaptureEngine::TakeEvents(uint64_t* dropped)
{
    return m_shared->events.Take(dropped);
}

TLiveTap& TCaptureEngine::LiveTap()
{
    return m_shared->tap;
}
