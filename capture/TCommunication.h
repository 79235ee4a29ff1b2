// A port reader: one detached thread per port that reads its serial port in
// chunks while the port is open and hands each chunk to the byte sink, in the
// order of the chunks' first bytes across both readers.
//
// Thread contract:
// - OpenPort, ClosePort, GetPortName, GetBaudRateName, the settings fields and
//   m_opened belong to the GUI thread; Entry runs on the reader's own thread.
// - m_portLock guards m_port and m_openedIndex: the reader holds it around
//   IsOpen and Read, OpenPort and ClosePort hold it for their whole run. It is
//   never held while a chunk is handed to the sink or while the reader sleeps.
//   m_portGate is taken before it on both sides; OpenPort and ClosePort hold
//   the gate while they wait, so the reader cannot take the lock again at once
//   and the owner waits for one read at most.
// - m_portIndex, the chosen port, is written on the GUI thread and read by
//   GetPortPath on any thread, so it is atomic. A new choice applies from the
//   next OpenPort: the chunks and the status texts carry m_openedIndex, the
//   port the device was opened under.
// - m_lost is written by the reader (under m_portLock) and read by the GUI
//   thread's status texts. While it is set the reader has closed the device
//   and tries to open it again; OpenPort and ClosePort clear it.
// - m_errorsLock guards the line error counts that the reader takes from the
//   port (under m_portLock, so never from a closed descriptor) for the GUI.
// - m_wakeLock guards m_portChanges and m_stopAsked, with which OpenPort,
//   ClosePort and DeleteAndWait wake a reader that waits for its port.
// - m_sink, m_order and m_orderSlot are set before the thread runs and never
//   changed afterwards.
// - The thread is detached: the thread machinery destroys the object when
//   Entry has returned. End it with DeleteAndWait (GUI thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <wx/thread.h>

#include "capture/TArrivalOrder.h"
#include "capture/TCommInterface.h"
#include "capture/TCommProcessByteInterface.h"
#include "serial/TSerialLayerInterface.h"

class TSerialPort;
struct TReaderEndSignal;

constexpr unsigned READ_CHUNK = 4000;

class TCommunication : public wxThread, public TCommInterface, private TReadListener
{
public:
    TCommunication();
    ~TCommunication() override;

    // (Re)opens the port with the current settings fields; true when open.
    bool OpenPort();
    // Closes the port and destroys its handle; always succeeds.
    void ClosePort();

    // The port the device is open under; the chosen port while none is open.
    wxString GetPortName() override;
    // The device path of the chosen port.
    wxString GetPortPath() override;
    wxString GetBaudRateName() override;
    bool IsStopRequested() override;

    // True while the open port's device has gone away and the reader waits for
    // it to come back.
    bool IsLost() const { return m_lost.load(); }
    // The line errors counted since the port was last opened, as the reader
    // last took them; false where the driver keeps no counters or no port was
    // opened.
    bool GetLineErrors(TLineErrorCounts* counts);

    // Asks the thread to stop (wxThread::Delete) and waits until it has ended
    // and closed its port. Delete alone does not wait for a detached thread on
    // POSIX. The thread must have been created. False when it has not ended
    // within `timeout`; it then still ends on its own. The object must not be
    // used after this call.
    bool DeleteAndWait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

    bool m_opened = false;
    std::atomic<uint8_t> m_portIndex{0};
    uint8_t m_baudIndex = 6;
    bool m_rtsCtsFlow = false;
    bool m_dtrDsrFlow = false;
    TSerialPort* m_port = nullptr;
    TCommProcessByteInterface* m_sink = nullptr;
    // Shared with the other reader; null: chunks go to the sink as they come.
    TArrivalOrder* m_order = nullptr;
    unsigned m_orderSlot = 0;

protected:
    ExitCode Entry() override;

private:
    // On the reader thread, inside Read: stamps the chunk and takes its place.
    void OnFirstBytes() override;
    // Hands one chunk to the sink, in its turn, until all of it is taken or a
    // stop is requested.
    void HandOver(unsigned char* data, unsigned int count, const TChunkOrigin& origin);
    // Closes and destroys the handle; the caller holds m_portLock.
    void DiscardPort();
    // Under m_portLock: the read failed, the device is gone or hung up.
    void MarkLost();
    // Under m_portLock: opens the lost device again; true when it is back.
    bool TryReturn();
    // Under m_portLock: takes the port's line error counts for the GUI.
    void PublishLineErrors();
    // Tells a reader waiting in WaitForPort that its port changed.
    void WakeReader();
    // Waits until the port changed since `seenChanges`, a stop is asked for,
    // or `limit` has passed.
    void WaitForPort(uint64_t seenChanges, std::chrono::milliseconds limit);
    uint64_t PortChanges();

    std::mutex m_portGate;
    std::mutex m_portLock;
    uint8_t m_openedIndex = 0;
    std::atomic<bool> m_lost{false};
    std::chrono::steady_clock::time_point m_errorsTaken;  // reader thread only

    std::mutex m_errorsLock;
    bool m_countsLineErrors = false;
    TLineErrorCounts m_lineErrors;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    uint64_t m_portChanges = 0;
    bool m_stopAsked = false;

    // Reader thread only: the arrival of the chunk being read or handed over.
    TArrivalTime m_arrival;
    bool m_holdsPlace = false;
    // Set when Entry starts; a reader whose thread never ran reports its end
    // from the destructor.
    std::atomic<bool> m_entered{false};
    // Outlives the object, so that DeleteAndWait can learn of the thread's end.
    std::shared_ptr<TReaderEndSignal> m_endSignal;
};
