// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's extcap lines and its capture.
#include "cli/TExtcapTool.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "TamriskVersion.h"
#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "cli/TCaptureArgs.h"
#include "cli/TStopSignals.h"
#include "format/PcapngBlocks.h"
#include "serial/PortTables.h"

namespace {

// Wireshark reads "{name=value}" up to the next closing brace: braces and
// line ends in a text would end it early.
std::string Field(const std::string& text)
{
    std::string field = text;
    for (char& c : field)
    {
        if (c == '{')
            c = '(';
        else if (c == '}')
            c = ')';
        else if (c == '\n' || c == '\r')
            c = ' ';
    }
    return field;
}

std::string DeviceValues(unsigned port, const std::vector<TSerialDeviceChoice>& devices)
{
    std::string text;
    for (size_t i = 0; i < devices.size(); ++i)
    {
        text += "value {arg=" + std::to_string(port) + "}{value=" + Field(devices[i].path) +
                "}{display=" + Field(SerialDeviceLabel(devices[i])) + "}";
        if (i == port)
            text += "{default=true}";
        text += "\n";
    }
    return text;
}

enum class TFifoOpen
{
    Opened,
    Stopped,  // a stop signal came first
    Failed,   // Error() says why
};

#ifdef _WIN32
// Wireshark for Windows hands an extcap program a named pipe it has made
// ("\\.\pipe\..."), whose reader end it holds; any other path is a file,
// made or emptied. The capture writes into a C runtime descriptor of its own
// (TLogFile); this object keeps a handle of the pipe to ask, while nothing is
// written, whether the reader has gone.
class TWiresharkStream
{
public:
    ~TWiresharkStream()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }

    TFifoOpen Open(const std::string& path, TStopSignals& signals)
    {
        m_pipe = path.rfind("\\\\.\\pipe\\", 0) == 0;
        constexpr int RETRY_MS = 50;
        for (;;)
        {
            m_handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   m_pipe ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_handle != INVALID_HANDLE_VALUE)
                return TFifoOpen::Opened;
            const DWORD error = GetLastError();
            // A pipe whose one instance another client holds: Wireshark
            // makes a new one for each capture, so wait for it.
            if (!m_pipe || error != ERROR_PIPE_BUSY)
            {
                m_error = "Windows error " + std::to_string(error);
                return TFifoOpen::Failed;
            }
            if (signals.Wait(std::chrono::milliseconds(RETRY_MS)))
                return TFifoOpen::Stopped;
        }
    }

    // A descriptor of its own for the capture's log file; -1 on failure.
    int TakeStream()
    {
        HANDLE copy = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(GetCurrentProcess(), m_handle, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return -1;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
        if (fd < 0)
            CloseHandle(copy);
        return fd;
    }

    // Waits for a stop signal, or for the pipe's reader to go: a write of
    // nothing fails once Wireshark has closed its end. Looks four times a
    // second; the capture's own writes see a closed pipe at once.
    void WaitForEnd(TStopSignals& signals, TCaptureEngine& engine)
    {
        for (;;)
        {
            if (signals.Wait(std::chrono::milliseconds(250)) || engine.Snapshot().logReaderGone)
                return;
            DWORD written = 0;
            if (m_pipe && !WriteFile(m_handle, "", 0, &written, nullptr))
                return;
        }
    }

    const std::string& Error() const { return m_error; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_pipe = false;
    std::string m_error;
};
#else
// Wireshark's FIFO (or a regular file, made or emptied at once). This object
// keeps a descriptor of its own to learn, while nothing is written, that the
// reader has gone; the capture writes into another.
class TWiresharkStream
{
public:
    ~TWiresharkStream()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Opens the FIFO for writing once its reader has opened it, while stop
    // signals still stop the program: a FIFO opened without O_NONBLOCK would
    // block every signal's effect until Wireshark reads. The descriptor
    // blocks again once it is open.
    TFifoOpen Open(const std::string& path, TStopSignals& signals)
    {
        constexpr int RETRY_MS = 50;
        for (;;)
        {
            m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
            if (m_fd >= 0)
            {
                const int flags = ::fcntl(m_fd, F_GETFL);
                if (flags >= 0 && ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                    return TFifoOpen::Opened;
                m_error = std::strerror(errno);
                return TFifoOpen::Failed;
            }
            if (errno != ENXIO && errno != EINTR)  // ENXIO: a FIFO that nobody reads yet
            {
                m_error = std::strerror(errno);
                return TFifoOpen::Failed;
            }
            if (signals.Wait(std::chrono::milliseconds(RETRY_MS)))
                return TFifoOpen::Stopped;
        }
    }

    // A descriptor of its own for the capture's log file; -1 on failure.
    int TakeStream() { return ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0); }

    // Waits for a stop signal, or for the FIFO's reader to go: its writer
    // end reports POLLERR then; asked for no events, a regular file reports
    // nothing.
    void WaitForEnd(TStopSignals& signals, TCaptureEngine&)
    {
        pollfd waits[2] = {{signals.Descriptor(), POLLIN, 0}, {m_fd, 0, 0}};
        for (;;)
        {
            const int ready = ::poll(waits, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready > 0 && waits[0].revents != 0)
            {
                signals.Take();
                return;
            }
            if (ready < 0 || (waits[1].revents & (POLLERR | POLLHUP)) != 0)
                return;
        }
    }

    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};
#endif

}  // namespace

std::string ExtcapInterfacesText()
{
    return std::string("extcap {version=") + TAMRISK_VERSION_TEXT + "}\n" + "interface {value=" + EXTCAP_INTERFACE +
           "}{display=Tamrisk: two serial ports}\n";
}

std::string ExtcapDltsText()
{
    return "dlt {number=" + std::to_string(PCAPNG_LINKTYPE_RTAC_SERIAL) + "}{name=RTAC_SERIAL}{display=RTAC serial}\n";
}

std::string ExtcapDeviceValuesText(unsigned port, const std::vector<TSerialDeviceChoice>& devices)
{
    return DeviceValues(port, devices);
}

std::string ExtcapConfigText(const std::vector<TSerialDeviceChoice>& devices)
{
    std::string text;
    for (unsigned port = 0; port < 2; ++port)
    {
        const std::string n = std::to_string(port + 1);
        text += "arg {number=" + std::to_string(port) + "}{call=--device" + n + "}{display=Port " + n + " device (COM" +
                n +
                ")}{type=selector}{required=true}{reload=true}"
                "{tooltip=The serial device of port " +
                n + ", recorded as COM" + n + "; a path not in the list can be typed}{group=Ports}\n";
    }
    text += "arg {number=2}{call=--baud}{display=Baud rate}{type=selector}{required=true}"
            "{tooltip=The baud rate of both ports}{group=Ports}\n";
    text += "arg {number=3}{call=--rtscts}{display=RTS/CTS handshake}{type=boolflag}{default=false}{group=Ports}\n";
    text += "arg {number=4}{call=--dtrdsr}{display=DTR/DSR handshake}{type=boolflag}{default=false}{group=Ports}\n";
    text += DeviceValues(0, devices) + DeviceValues(1, devices);
    for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
    {
        const std::string rate = std::to_string(BaudRates[i].rate);
        text += "value {arg=2}{value=" + rate + "}{display=" + rate + "}";
        if (i == EXTCAP_DEFAULT_BAUD_INDEX)
            text += "{default=true}";
        text += "\n";
    }
    return text;
}

int RunExtcapCapture(const TExtcapOptions& options, std::ostream& err)
{
    for (unsigned port = 0; port < TCaptureEngine::DEFAULT_PORTS; ++port)
    {
        if (!SetPortDevicePath(port, options.device[port]))
        {
            err << "tamrisk-extcap: cannot use the device name " << Quoted(options.device[port]) << "\n";
            return 1;
        }
    }
    TStopSignals signals;  // before the engine's threads start, so they inherit the mask
    if (!signals.Ready())
    {
        err << "tamrisk-extcap: cannot wait for signals: " << std::strerror(errno) << "\n";
        return 1;
    }

    // Both ports are opened before anything is written and before either is
    // read: a port that does not open refuses the capture with nothing taken
    // from the other one and nothing sent to Wireshark.
    TCaptureEngine engine;
    SetPortRow(engine, 0, 0);  // COM1, opening device 1
    SetPortRow(engine, 1, 1);  // COM2, opening device 2
    SetBaudRow(engine, options.baudIndex);
    SetHandshakes(engine, options.rtsCts, options.dtrDsr);
    for (unsigned port = 0; port < TCaptureEngine::DEFAULT_PORTS; ++port)
    {
        if (!engine.OpenPort(port))
        {
            err << "tamrisk-extcap: cannot open port " << port + 1 << " (" << PortNames[port].displayName.utf8_str()
                << ") on " << options.device[port] << "\n";
            return 1;
        }
    }

    TWiresharkStream fifo;
    switch (fifo.Open(options.fifo, signals))
    {
    case TFifoOpen::Opened: break;
    case TFifoOpen::Stopped: return 0;  // stopped before Wireshark took the stream: nothing was captured
    case TFifoOpen::Failed:
        err << "tamrisk-extcap: cannot open the FIFO " << options.fifo << ": " << fifo.Error() << "\n";
        return 1;
    }
    const int stream = fifo.TakeStream();
    if (stream < 0)
    {
        err << "tamrisk-extcap: cannot write to the FIFO " << options.fifo << "\n";
        return 1;
    }
    TLogOutput output;
    output.pcapng = true;
    output.application = std::string("tamrisk-extcap ") + TAMRISK_VERSION_TEXT;
    engine.UseLogFile(TLogFile::Adopt(stream), output);
    if (!engine.Start())
    {
        err << "tamrisk-extcap: cannot start the capture's threads\n";
        engine.Stop(std::chrono::seconds(1));
        return 1;
    }

    fifo.WaitForEnd(signals, engine);
    // Writes what is held while the reader still takes it; into a FIFO
    // whose reader has gone the writes fail at once and the rest is dropped.
    engine.Stop();
    return 0;
}
