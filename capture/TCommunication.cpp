// SPDX-License-Identifier: GPL-3.0-or-later
// The port reader thread: reads its port in chunks while it is open and
// queues each chunk, stamped with the arrival of its first bytes.
#include "capture/TCommunication.h"

#include <system_error>

#include "capture/TChunkMerge.h"
#include "serial/TSerialPort.h"

namespace {

// How long a reader whose port is closed waits before it looks again; a new
// port or a stop wakes it at once.
constexpr std::chrono::milliseconds CLOSED_WAIT(1000);

// How often a reader tries to open its lost device again.
constexpr std::chrono::milliseconds RETURN_INTERVAL(100);

// How often the reader takes the line error counts from an open port.
constexpr std::chrono::milliseconds ERRORS_INTERVAL(100);

// How long a stopping reader goes on reading what its port still has.
constexpr std::chrono::milliseconds LAST_SWEEP(500);

}  // namespace

TCommunication::TCommunication(TChunkMerge& merge, unsigned port, TSerialLayerInterface* layer,
                               std::shared_ptr<const void> keepAlive)
    : m_merge(merge), m_queuePort(port), m_layer(layer), m_keepAlive(std::move(keepAlive))
{}

TCommunication::~TCommunication()
{
    // A reader left behind is destroyed by its own thread, once its read has
    // returned: the thread is no longer joinable then.
    Stop();
    ClosePort();
}

bool TCommunication::Start()
{
    if (m_thread.joinable() || m_leftBehind)
        return true;
    try
    {
        m_thread = std::thread([self = shared_from_this()] {
            self->Entry();
            {
                std::lock_guard<std::mutex> guard(self->m_wakeLock);
                self->m_ended = true;
            }
            self->m_wakeUp.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        return false;  // the system has no thread to spare
    }
    return true;
}

void TCommunication::RequestStop()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_stopAsked = true;
    }
    m_wakeUp.notify_all();
}

bool TCommunication::Stop(std::chrono::milliseconds limit)
{
    RequestStop();
    if (!m_thread.joinable())
        return !m_leftBehind;
    {
        std::unique_lock<std::mutex> guard(m_wakeLock);
        const auto ended = [this] { return m_ended; };
        if (limit == std::chrono::milliseconds::max())
            m_wakeUp.wait(guard, ended);
        else if (!m_wakeUp.wait_for(guard, limit, ended))
        {
            guard.unlock();
            m_leftBehind = true;
            m_thread.detach();
            return false;
        }
    }
    m_thread.join();
    return true;
}

bool TCommunication::StopAsked()
{
    std::lock_guard<std::mutex> guard(m_wakeLock);
    return m_stopAsked;
}

void TCommunication::DiscardPort()
{
    // Waiting bytes never taken: their place in the order is given up.
    if (m_waitingQueued)
        m_merge.EndRead(m_queuePort, nullptr, 0, OpenedName());
    m_waitingQueued = false;
    m_waitingAtOpen = 0;
    TSerialPort* old = m_port;
    m_port = nullptr;
    delete old;
}

bool TCommunication::OpenPort()
{
    std::lock_guard<std::mutex> gate(m_portGate);
    std::lock_guard<std::mutex> guard(m_portLock);
    if (m_port != nullptr)
    {
        DiscardPort();
        if (m_opened)
            m_merge.AddEvent(m_queuePort, TEventKind::Stopped, OpenedName());
        m_opened = false;
    }

    // A port with no device is not in use; one whose rate or frame no driver
    // takes opens nothing either (the handle refuses it before it touches
    // the device).
    const TPortConfig config = Config();
    if (config.path.empty())
        return m_opened;

    m_port = new TSerialPort(config.path.c_str(), m_layer);
    TSerialParams params;
    params.baudRate = config.baudRate;
    params.frame = config.frame;
    params.rtsCtsFlow = config.rtsCts;
    params.dtrDsrFlow = config.dtrDsr;
    m_port->SetParams(&params);
    m_lost = false;
    const bool opened = m_port->Open();
    {
        std::lock_guard<std::mutex> errorsGuard(m_errorsLock);
        m_lastOpen =
            TOpenOutcome{m_port->OpenFailure(), m_port->SystemError(), m_port->ActualBaudRate(), m_port->ActualFrame()};
    }
    if (opened)
    {
        m_opened = true;
        m_openedName = InternPortName(config.name);
        // Counted before the event: a byte that comes once the open is told
        // is read as it comes, not as one that waited from before.
        const int32_t waiting = m_port->BytesWaiting();
        m_merge.AddOpened(m_queuePort, TEventKind::Started, OpenedName(), config.baudRate, config.frame);
        NoteWaitingBytes(waiting);
        PublishLineErrors(true);
        m_port->WatchModemLines(this);  // a device without modem lines has nothing to watch
    }
    WakeReader();
    return m_opened;
}

void TCommunication::ClosePort()
{
    std::lock_guard<std::mutex> gate(m_portGate);
    std::lock_guard<std::mutex> guard(m_portLock);
    // The modem watch ends first, so that no line change follows the close.
    if (m_port != nullptr)
        m_port->Close();
    // A stopped reader has closed its device already; the port was open all
    // the same until now.
    if (m_opened)
        m_merge.AddEvent(m_queuePort, TEventKind::Stopped, OpenedName());
    m_opened = false;
    m_lost = false;
    if (m_port != nullptr)
        DiscardPort();
    WakeReader();
}

void TCommunication::MarkLost()
{
    PublishLineErrors(false);
    m_port->Close();
    // Queued before the state shows it: whatever comes after the loss is
    // seen is stamped after it.
    m_merge.AddEvent(m_queuePort, TEventKind::Lost, OpenedName());
    m_lost = true;
}

bool TCommunication::TryReturn()
{
    if (!m_port->Open())
        return false;
    const int32_t waiting = m_port->BytesWaiting();  // before the event, as at the first open
    m_merge.AddOpened(m_queuePort, TEventKind::Back, OpenedName(), m_port->Params().baudRate, m_port->Params().frame);
    NoteWaitingBytes(waiting);
    m_lost = false;
    PublishLineErrors(true);
    m_port->WatchModemLines(this);
    return true;
}

void TCommunication::PublishLineErrors(bool fresh)
{
    TLineErrorCounts counts;
    const bool counted = m_port->LineErrors(&counts);
    m_errorsTaken = std::chrono::steady_clock::now();
    TLineErrorCounts before;
    {
        std::lock_guard<std::mutex> guard(m_errorsLock);
        before = m_lineErrors;
        m_countsLineErrors = counted;
        m_lineErrors = counts;
    }
    // Counts start from zero when a device is opened: only a count that grew
    // since the device was opened is an event.
    const bool more = counts.overrun > before.overrun || counts.bufferOverrun > before.bufferOverrun ||
                      counts.framing > before.framing || counts.parity > before.parity || counts.breaks > before.breaks;
    if (!fresh && counted && more)
        m_merge.AddEvent(m_queuePort, TEventKind::LineErrors, OpenedName(), counts);
}

void TCommunication::NoteWaitingBytes(int32_t waiting)
{
    // Stamped when the reader first reads, these bytes would stand after
    // whatever another port said meanwhile, although they came before it:
    // an answer could stand before its request. Their place is taken now,
    // at the open, as a read in progress; the reader takes them at its first
    // look rather than here, so that a capture refused before its readers
    // start leaves every waiting byte on its port. A driver's buffer holds
    // a few KiB (4 KiB in Linux' terminal layer): one chunk's worth counts.
    // Where the driver cannot count them, nothing is taken for waiting.
    m_waitingAtOpen = waiting > 0 ? std::min<int32_t>(waiting, READ_CHUNK) : 0;
    if (m_waitingAtOpen == 0 || m_flushWaiting.load())
        return;
    m_merge.AddEvent(m_queuePort, TEventKind::Waiting, OpenedName(), {}, true);
    m_merge.BeginRead(m_queuePort);
    m_waitingQueued = true;
}

void TCommunication::TakeWaitingBytes()
{
    unsigned char buffer[READ_CHUNK];
    int32_t taken = 0;
    while (taken < m_waitingAtOpen)
    {
        const int32_t count = m_port->TakeWaiting(buffer + taken, m_waitingAtOpen - taken);
        if (count <= 0)
            break;  // a failure shows at the reader's next read
        taken += count;
    }
    m_waitingAtOpen = 0;
    if (m_waitingQueued)
        m_merge.EndRead(m_queuePort, buffer, static_cast<size_t>(taken), OpenedName());
    m_waitingQueued = false;  // dropped otherwise
}

const wxString* TCommunication::OpenedName() const
{
    return m_openedName;
}

void TCommunication::SetConfig(const TPortConfig& config)
{
    std::lock_guard<std::mutex> guard(m_configLock);
    m_config = config;
}

TPortConfig TCommunication::Config() const
{
    std::lock_guard<std::mutex> guard(m_configLock);
    return m_config;
}

TOpenOutcome TCommunication::LastOpen()
{
    std::lock_guard<std::mutex> guard(m_errorsLock);
    return m_lastOpen;
}

bool TCommunication::GetLineErrors(TLineErrorCounts* counts)
{
    std::lock_guard<std::mutex> guard(m_errorsLock);
    *counts = m_lineErrors;
    return m_countsLineErrors;
}

void TCommunication::WakeReader()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        ++m_portChanges;
    }
    m_wakeUp.notify_all();
}

uint64_t TCommunication::PortChanges()
{
    std::lock_guard<std::mutex> guard(m_wakeLock);
    return m_portChanges;
}

void TCommunication::WaitForPort(uint64_t seenChanges, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(m_wakeLock);
    m_wakeUp.wait_for(guard, limit, [&] { return m_stopAsked || m_portChanges != seenChanges; });
}

wxString TCommunication::GetPortName()
{
    if (m_opened && m_openedName != nullptr)
        return *m_openedName;
    return wxString::FromUTF8(Config().name);
}

wxString TCommunication::GetPortPath()
{
    return wxString::FromUTF8(Config().path);
}

wxString TCommunication::GetBaudRateName()
{
    return wxString::Format("%u", Config().baudRate);
}

void TCommunication::Entry()
{
    // On the thread's stack for the whole loop: a chunk is copied into its
    // queue at its own size.
    unsigned char buffer[READ_CHUNK];

    while (!StopAsked())
    {
        // Nothing is read while the queue is full: what arrives meanwhile
        // waits in the system's receive buffer, in order.
        if (!m_merge.WaitForRoom(m_queuePort, READ_CHUNK))
            break;
        bool open = false;
        bool lost = false;
        int32_t count = 0;
        uint64_t changes = 0;
        const wxString* portName = nullptr;
        {
            // A mutex does not queue its waiters: without the gate this loop
            // could take the lock again before a waiting OpenPort wakes up.
            std::unique_lock<std::mutex> gate(m_portGate);
            std::lock_guard<std::mutex> guard(m_portLock);
            gate.unlock();
            changes = PortChanges();
            lost = m_port != nullptr && m_lost.load() && !TryReturn();
            open = !lost && m_port != nullptr && m_port->IsOpen();
            if (open && m_waitingAtOpen > 0)
                TakeWaitingBytes();
            if (open)
            {
                count = m_port->Read(buffer, static_cast<int32_t>(READ_CHUNK), this);
                portName = m_openedName;
                if (count == READ_FAILED)
                {
                    MarkLost();
                    count = 0;
                }
                else if (m_port->MarkedInLastRead() > 0 ||
                         std::chrono::steady_clock::now() - m_errorsTaken >= ERRORS_INTERVAL)
                {
                    // A byte the driver marked as received bad: its count is
                    // taken now, while the read's record is not queued yet,
                    // so that the event stands right behind the record it
                    // fell in. The handshake lines' counts are looked at
                    // with the errors', for a change the watch's wait missed.
                    PublishLineErrors(false);
                    m_port->LookAtModemLines();
                }
            }
        }
        if (!open)
        {
            WaitForPort(changes, lost ? RETURN_INTERVAL : CLOSED_WAIT);
            continue;
        }
        // The next read starts straight away: a failed read already lasts
        // the port's read time-out.
        m_merge.EndRead(m_queuePort, buffer, static_cast<size_t>(count), portName);
    }
    // What had arrived before the stop is still read: the last bytes of a
    // conversation are often the ones the user wants. The queue's bound no
    // longer counts; the sweep ends with the first read that gets nothing.
    const auto sweepEnd = std::chrono::steady_clock::now() + LAST_SWEEP;
    while (std::chrono::steady_clock::now() < sweepEnd)
    {
        int32_t count = 0;
        const wxString* portName = nullptr;
        {
            std::lock_guard<std::mutex> gate(m_portGate);
            std::lock_guard<std::mutex> guard(m_portLock);
            if (m_port == nullptr || m_lost.load() || !m_port->IsOpen())
                break;
            count = m_port->Read(buffer, static_cast<int32_t>(READ_CHUNK), this);
            portName = m_openedName;
        }
        m_merge.EndRead(m_queuePort, buffer, count > 0 ? static_cast<size_t>(count) : 0, portName);
        if (count <= 0)
            break;
    }
    // The device is closed when the thread ends, so that the owner may rely
    // on it being free once Stop has returned.
    std::lock_guard<std::mutex> gate(m_portGate);
    std::lock_guard<std::mutex> guard(m_portLock);
    if (m_port != nullptr)
        DiscardPort();
}

void TCommunication::OnFirstBytes()
{
    m_merge.BeginRead(m_queuePort);
}

void TCommunication::OnModemLine(uint8_t line, bool on)
{
    m_merge.AddEvent(m_queuePort, ModemLineEvent(line, on), OpenedName());
}
