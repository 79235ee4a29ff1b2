// The port reader thread: reads its port in chunks while it is open and
// offers each chunk to the byte sink, in its turn, until the sink takes it.
#include "capture/TCommunication.h"

#include <condition_variable>
#include <utility>

#include "serial/PortTables.h"
#include "serial/TSerialPort.h"

struct TReaderEndSignal
{
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;

    void Notify()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ended = true;
        }
        changed.notify_all();
    }
};

namespace {

// How long a reader whose port is closed waits before it looks for a stop
// request that did not come through DeleteAndWait.
constexpr std::chrono::milliseconds CLOSED_WAIT(1000);

// How often a reader tries to open its lost device again.
constexpr std::chrono::milliseconds RETURN_INTERVAL(100);

// How often the reader takes the line error counts from an open port.
constexpr std::chrono::milliseconds ERRORS_INTERVAL(100);

// How long a reader waits for its turn before it looks for a stop request.
constexpr std::chrono::milliseconds TURN_WAIT(20);

// Reports the end of a reader's system thread. Its destructor runs when the
// thread exits, after the thread's last work, so that the owner never goes on
// (or leaves the process) while the thread still runs toolkit code.
class TThreadExitNotice
{
public:
    explicit TThreadExitNotice(std::shared_ptr<TReaderEndSignal> signal) : m_signal(std::move(signal)) {}
    ~TThreadExitNotice() { m_signal->Notify(); }

    TThreadExitNotice(const TThreadExitNotice&) = delete;
    TThreadExitNotice& operator=(const TThreadExitNotice&) = delete;

private:
    std::shared_ptr<TReaderEndSignal> m_signal;
};

thread_local std::unique_ptr<TThreadExitNotice> tExitNotice;

} // namespace

TCommunication::TCommunication()
    : wxThread(wxTHREAD_DETACHED), m_endSignal(std::make_shared<TReaderEndSignal>())
{
}

TCommunication::~TCommunication()
{
    ClosePort();
    if (!m_entered.load())
        m_endSignal->Notify();  // the thread never ran: no exit notice was set up
}

void TCommunication::DiscardPort()
{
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
        m_opened = false;
    }

    // The indexes come from the settings dialog's lists or from the settings
    // store, both within the tables; an index outside them opens nothing.
    const unsigned portIndex = m_portIndex.load();
    if (!IsValidPortIndex(portIndex) || !IsValidBaudIndex(m_baudIndex))
        return m_opened;

    m_port = new TSerialPort(PortNames[portIndex].devicePath);
    TSerialParams params;
    params.baudIndex = m_baudIndex;
    params.byteSize = 8;
    params.parity = 0;
    params.stopBits = 0;
    params.rtsCtsFlow = m_rtsCtsFlow;
    params.dtrDsrFlow = m_dtrDsrFlow;
    m_port->SetParams(&params);
    m_lost = false;
    if (m_port->Open())
    {
        m_opened = true;
        m_openedIndex = static_cast<uint8_t>(portIndex);
        PublishLineErrors();
    }
    WakeReader();
    return m_opened;
}

void TCommunication::ClosePort()
{
    std::lock_guard<std::mutex> gate(m_portGate);
    std::lock_guard<std::mutex> guard(m_portLock);
    m_opened = false;
    m_lost = false;
    if (m_port != nullptr)
        DiscardPort();
    WakeReader();
}

void TCommunication::MarkLost()
{
    PublishLineErrors();
    m_port->Close();
    m_lost = true;
}

bool TCommunication::TryReturn()
{
    if (!m_port->Open())
        return false;
    m_lost = false;
    PublishLineErrors();
    return true;
}

void TCommunication::PublishLineErrors()
{
    TLineErrorCounts counts;
    const bool counted = m_port->LineErrors(&counts);
    m_errorsTaken = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_errorsLock);
    m_countsLineErrors = counted;
    m_lineErrors = counts;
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
    const unsigned index = m_opened ? m_openedIndex : m_portIndex.load();
    return IsValidPortIndex(index) ? PortNames[index].displayName : wxString();
}

wxString TCommunication::GetPortPath()
{
    const unsigned index = m_portIndex.load();
    return IsValidPortIndex(index) ? wxString::FromUTF8(PortNames[index].devicePath) : wxString();
}

wxString TCommunication::GetBaudRateName()
{
    return IsValidBaudIndex(m_baudIndex) ? BaudRates[m_baudIndex].text : wxString();
}

bool TCommunication::IsStopRequested()
{
    return TestDestroy();
}

bool TCommunication::DeleteAndWait(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<TReaderEndSignal> signal = m_endSignal;
    {
        // Wakes a reader that waits for its port. Only Delete ends the loop:
        // the object may be gone as soon as the thread sees the stop, so this
        // is said before Delete, and a reader woken by it looks again at once.
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_stopAsked = true;
    }
    m_wakeUp.notify_all();
    Delete();  // `this` may be gone from here on
    std::unique_lock<std::mutex> guard(signal->lock);
    if (timeout == std::chrono::milliseconds::max())
    {
        signal->changed.wait(guard, [&] { return signal->ended; });
        return true;
    }
    return signal->changed.wait_for(guard, timeout, [&] { return signal->ended; });
}

wxThread::ExitCode TCommunication::Entry()
{
    m_entered = true;
    tExitNotice = std::make_unique<TThreadExitNotice>(m_endSignal);

    // On the thread's stack for the whole loop: nothing is allocated per chunk.
    unsigned char buffer[READ_CHUNK];

    while (!TestDestroy())
    {
        bool open = false;
        bool lost = false;
        int32_t count = 0;
        uint64_t changes = 0;
        TChunkOrigin origin;
        {
            // A mutex does not queue its waiters: without the gate this loop
            // could take the lock again before a waiting OpenPort wakes up.
            std::unique_lock<std::mutex> gate(m_portGate);
            std::lock_guard<std::mutex> guard(m_portLock);
            gate.unlock();
            changes = PortChanges();
            lost = m_port != nullptr && m_lost.load() && !TryReturn();
            open = !lost && m_port != nullptr && m_port->IsOpen();
            if (open)
            {
                count = m_port->Read(buffer, static_cast<int32_t>(READ_CHUNK), this);
                origin.portName = &PortNames[m_openedIndex].displayName;
                if (count == READ_FAILED)
                {
                    MarkLost();
                    count = 0;
                }
                else if (std::chrono::steady_clock::now() - m_errorsTaken >= ERRORS_INTERVAL)
                {
                    PublishLineErrors();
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
        if (count > 0 && m_sink != nullptr)
        {
            origin.firstByte = m_arrival.wall;
            HandOver(buffer, static_cast<unsigned int>(count), origin);
        }
        if (m_holdsPlace)
        {
            m_order->Leave(m_orderSlot);
            m_holdsPlace = false;
        }
    }
    // The device is closed here as well as in the destructor: the owner learns
    // of the end from the exit notice, whenever the thread machinery destroys
    // the object, and may rely on the device being free by then.
    std::lock_guard<std::mutex> gate(m_portGate);
    std::lock_guard<std::mutex> guard(m_portLock);
    if (m_port != nullptr)
        DiscardPort();
    return 0;
}

void TCommunication::OnFirstBytes()
{
    if (m_order != nullptr)
    {
        m_arrival = m_order->Enter(m_orderSlot);
        m_holdsPlace = true;
    }
    else
    {
        m_arrival = TArrivalTime::Now();
    }
}

void TCommunication::HandOver(unsigned char* data, unsigned int count, const TChunkOrigin& origin)
{
    // Nothing is read meanwhile: what arrives waits in the system's receive
    // buffer, so the order of the bytes is kept.
    while (m_holdsPlace && !m_order->WaitTurn(m_orderSlot, TURN_WAIT))
    {
        if (TestDestroy())
            return;  // the chunk is dropped
    }
    unsigned int offset = 0;
    while (count > 0)
    {
        if (TestDestroy())
            return;  // the rest of the chunk is dropped
        const int taken = m_sink->ProcessByte(this, data + offset, count, origin);
        if (taken <= 0)
            continue;
        const unsigned int consumed = static_cast<unsigned int>(taken) < count ? static_cast<unsigned int>(taken) : count;
        offset += consumed;
        count -= consumed;
    }
}
