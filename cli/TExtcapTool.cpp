// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-extcap's extcap lines and its capture.
#include "cli/TExtcapTool.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "TamriskVersion.h"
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

// A file descriptor closed when it goes out of scope.
class TDescriptor
{
public:
    explicit TDescriptor(int fd = -1) : m_fd(fd) {}
    ~TDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

enum class TFifoOpen
{
    Opened,
    Stopped,  // SIGINT or SIGTERM came first
    Failed,   // errno says why
};

// Opens Wireshark's FIFO for writing once its reader has opened it, while
// SIGINT and SIGTERM still stop the program: a FIFO opened without
// O_NONBLOCK would block every signal's effect until Wireshark reads. A
// regular file opens at once. The descriptor blocks again once it is open.
TFifoOpen OpenFifo(const std::string& path, TStopSignals& signals, int& fd)
{
    constexpr int RETRY_MS = 50;
    for (;;)
    {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                return TFifoOpen::Opened;
            const int error = errno;
            ::close(fd);
            fd = -1;
            errno = error;
            return TFifoOpen::Failed;
        }
        if (errno != ENXIO && errno != EINTR)
            return TFifoOpen::Failed;  // ENXIO: a FIFO that nobody reads yet
        if (signals.Wait(std::chrono::milliseconds(RETRY_MS)))
            return TFifoOpen::Stopped;
    }
}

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
    for (unsigned port = 0; port < TCaptureEngine::PORTS; ++port)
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
    engine.SetPortIndex(0, 0);  // COM1, opening device 1
    engine.SetPortIndex(1, 1);  // COM2, opening device 2
    engine.SetBaudIndex(options.baudIndex);
    engine.SetHandshakes(options.rtsCts, options.dtrDsr);
    for (unsigned port = 0; port < TCaptureEngine::PORTS; ++port)
    {
        if (!engine.OpenPort(port))
        {
            err << "tamrisk-extcap: cannot open port " << port + 1 << " (" << PortNames[port].displayName.utf8_str()
                << ") on " << options.device[port] << "\n";
            return 1;
        }
    }

    int opened = -1;
    switch (OpenFifo(options.fifo, signals, opened))
    {
    case TFifoOpen::Opened: break;
    case TFifoOpen::Stopped: return 0;  // stopped before Wireshark took the stream: nothing was captured
    case TFifoOpen::Failed:
        err << "tamrisk-extcap: cannot open the FIFO " << options.fifo << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    TDescriptor fifo(opened);
    const int stream = ::fcntl(fifo.Get(), F_DUPFD_CLOEXEC, 0);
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

    // A FIFO's writer end reports POLLERR once its reader has gone; asked for
    // no events, a regular file reports nothing.
    pollfd waits[2] = {{signals.Descriptor(), POLLIN, 0}, {fifo.Get(), 0, 0}};
    for (;;)
    {
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && waits[0].revents != 0)
        {
            signals.Take();
            break;
        }
        if (ready < 0 || (waits[1].revents & (POLLERR | POLLHUP)) != 0)
            break;
    }
    // Writes what is held while the reader still takes it; into a FIFO
    // whose reader has gone the writes fail at once and the rest is dropped.
    engine.Stop();
    return 0;
}
