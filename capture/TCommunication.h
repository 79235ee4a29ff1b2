// A port reader: one detached thread per port that reads its serial port in
// chunks while the port is open and hands each chunk to the byte sink.
//
// Thread contract:
// - OpenPort, ClosePort, the settings fields and m_opened belong to the GUI
//   thread; Entry runs on the reader's own thread.
// - m_portLock guards m_port: the reader holds it around IsOpen and Read,
//   OpenPort and ClosePort hold it for their whole run. It is never held while
//   a chunk is handed to the sink or while the reader sleeps.
// - m_portIndex is read on the reader thread (GetPortName, through the sink),
//   so it is atomic.
// - m_sink is set before the thread runs and never changed afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <wx/thread.h>

#include "capture/TCommInterface.h"
#include "capture/TCommProcessByteInterface.h"

class TSerialPort;

constexpr unsigned READ_CHUNK = 4000;

class TCommunication : public wxThread, public TCommInterface
{
public:
    TCommunication();
    ~TCommunication() override;

    // (Re)opens the port with the current settings fields; true when open.
    bool OpenPort();
    // Closes the port and destroys its handle; always succeeds.
    void ClosePort();

    wxString GetPortName() override;
    wxString GetPortPath() override;
    wxString GetBaudRateName() override;
    bool IsStopRequested() override;

    bool m_opened = false;
    std::atomic<uint8_t> m_portIndex{0};
    uint8_t m_baudIndex = 6;
    bool m_rtsCtsFlow = false;
    bool m_dtrDsrFlow = false;
    TSerialPort* m_port = nullptr;
    TCommProcessByteInterface* m_sink = nullptr;

protected:
    ExitCode Entry() override;

private:
    std::mutex m_portLock;
};
