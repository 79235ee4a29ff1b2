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

#include <atomic>
#include <memory>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "TamriskVersion.h"
#include "capture/TCaptureEngine.h"
#include "cli/TCaptureArgs.h"
#include "cli/TCaptureSession.h"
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

// The values of device option `port`: the found devices, the first the
// default of port 1; for the other ports "none" first, their default, so that
// a machine with one serial device does not offer it to two ports.
std::string DeviceValues(unsigned port, const std::vector<TSerialDeviceChoice>& devices)
{
    const std::string arg = "value {arg=" + std::to_string(port) + "}";
    std::string text;
    if (port > 0)
        text += arg + "{value=" + EXTCAP_NO_DEVICE + "}{display=(none)}{default=true}\n";
    for (size_t i = 0; i < devices.size(); ++i)
    {
        text += arg + "{value=" + Field(devices[i].path) + "}{display=" + Field(SerialDeviceLabel(devices[i])) + "}";
        if (port == 0 && i == 0)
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
// (TLogFile); this object asks, while nothing is written, whether the reader
// has gone.
//
// Windows serialises the requests on a handle opened without
// FILE_FLAG_OVERLAPPED, and the capture's descriptor shares this handle's
// file object: a look made while a write waits for room in a full pipe
// would wait behind it. So the looks run on a thread of their own, and the
// session reads only their last answer. A look still waiting when the
// program ends is left behind: it holds nothing the program needs.
//
// Thread contract: every member on the session's thread; the look thread
// shares only TLooks, through its atomics and its own handle of the pipe.
class TWiresharkStream
{
public:
    ~TWiresharkStream()
    {
        if (m_looks)
        {
            m_looks->stop.store(true);
            SetEvent(m_looks->wake);
        }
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
                return StartLooks() ? TFifoOpen::Opened : TFifoOpen::Failed;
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

    // Whether the pipe's reader has gone, as the last look found it. The
    // capture's own writes see a closed pipe at once.
    bool ReaderGone() const { return m_looks && m_looks->gone.load(); }

    const std::string& Error() const { return m_error; }

private:
    // What the look thread shares with this object, kept by both.
    struct TLooks
    {
        HANDLE pipe = INVALID_HANDLE_VALUE;  // the thread's own handle; it closes it
        HANDLE wake = nullptr;               // set to end the thread's wait between looks
        std::atomic<bool> stop{false};
        std::atomic<bool> gone{false};

        ~TLooks()
        {
            if (pipe != INVALID_HANDLE_VALUE)
                CloseHandle(pipe);
            if (wake != nullptr)
                CloseHandle(wake);
        }
    };

    // A write of nothing fails once Wireshark has closed its end of the pipe.
    static void Look(const std::shared_ptr<TLooks>& looks)
    {
        constexpr DWORD LOOK_MS = 100;
        while (!looks->stop.load())
        {
            DWORD written = 0;
            if (!WriteFile(looks->pipe, "", 0, &written, nullptr))
            {
                looks->gone.store(true);
                return;
            }
            WaitForSingleObject(looks->wake, LOOK_MS);
        }
    }

    bool StartLooks()
    {
        if (!m_pipe)
            return true;  // a file has no reader to lose
        auto looks = std::make_shared<TLooks>();
        looks->wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (looks->wake == nullptr || !DuplicateHandle(GetCurrentProcess(), m_handle, GetCurrentProcess(), &looks->pipe,
                                                       0, FALSE, DUPLICATE_SAME_ACCESS))
        {
            m_error = "Windows error " + std::to_string(GetLastError());
            return false;
        }
        std::thread([looks] { Look(looks); }).detach();
        m_looks = std::move(looks);
        return true;
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_pipe = false;
    std::shared_ptr<TLooks> m_looks;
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

    // Whether the FIFO's reader has gone: its writer end reports POLLERR
    // then; asked for no events, a regular file reports nothing.
    bool ReaderGone()
    {
        pollfd look{m_fd, 0, 0};
        return ::poll(&look, 1, 0) > 0 && (look.revents & (POLLERR | POLLHUP)) != 0;
    }

    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};
#endif

// Wireshark's part of a session: the pcapng stream into its FIFO, opened once
// every port is open, and the end of the capture when Wireshark closes it.
class TExtcapFrontEnd final : public TSessionFrontEnd
{
public:
    explicit TExtcapFrontEnd(std::string fifo) : m_path(std::move(fifo)) {}

    std::string OutputName() const override { return "the FIFO"; }

    // Waits for Wireshark to open its end, while stop signals still end the
    // wait; until then no port is read.
    TOutputOpen OpenOutput(TStopSignals& signals, std::unique_ptr<TLogFileThread>& file, TLogOutput& output,
                           std::string& error) override
    {
        switch (m_fifo.Open(m_path, signals))
        {
        case TFifoOpen::Opened: break;
        case TFifoOpen::Stopped: return TOutputOpen::Stopped;
        case TFifoOpen::Failed:
            error = "cannot open the FIFO " + m_path + ": " + m_fifo.Error();
            return TOutputOpen::Failed;
        }
        const int stream = m_fifo.TakeStream();
        if (stream < 0)
        {
            error = "cannot write to the FIFO " + m_path;
            return TOutputOpen::Failed;
        }
        file = std::make_unique<TLogFileThread>(TLogFile::Adopt(stream));
        output.pcapng = true;
        output.application = std::string("tamrisk-extcap ") + TAMRISK_VERSION_TEXT;
        m_opened = true;
        return TOutputOpen::Opened;
    }

    bool OutputReaderGone() override { return m_opened && m_fifo.ReaderGone(); }

private:
    std::string m_path;
    TWiresharkStream m_fifo;
    bool m_opened = false;
};

}  // namespace

std::string ExtcapInterfacesText()
{
    return std::string("extcap {version=") + TAMRISK_VERSION_TEXT + "}\n" + "interface {value=" + EXTCAP_INTERFACE +
           "}{display=Tamrisk: serial ports}\n";
}

std::string ExtcapDltsText()
{
    return "dlt {number=" + std::to_string(PCAPNG_LINKTYPE_RTAC_SERIAL) + "}{name=RTAC_SERIAL}{display=RTAC serial}\n";
}

std::string ExtcapDeviceValuesText(unsigned port, const std::vector<TSerialDeviceChoice>& devices)
{
    return DeviceValues(port, devices);
}

std::string ExtcapConfigText(const std::vector<TSerialDeviceChoice>& devices, const std::string& wiresharkVersion)
{
    // The option numbers: the devices 0 .. 7, then the line and the capture.
    constexpr unsigned BAUD = MAX_CAPTURE_PORTS;
    constexpr unsigned DATA_BITS = BAUD + 1, PARITY = BAUD + 2, STOP_BITS = BAUD + 3;
    const bool editable = WiresharkHasEditableList(wiresharkVersion);
    const auto number = [](unsigned n) { return "arg {number=" + std::to_string(n) + "}"; };
    std::string text;
    for (unsigned port = 0; port < MAX_CAPTURE_PORTS; ++port)
    {
        const std::string n = std::to_string(port + 1);
        text += number(port) + "{call=--device" + n + "}{display=Port " + n + " device (COM" + n +
                ")}{type=" + (editable ? "editselector" : "selector") + "}" + (port == 0 ? "{required=true}" : "") +
                "{reload=true}{tooltip=The serial device of port " + n + ", recorded as COM" + n +
                (port == 0 ? "" : "; (none) leaves the port unused") +
                (editable ? "; a device not in the list can be typed, with its own rate and frame as in "
                            "/dev/ttyUSB0@9600/8E1"
                          : "") +
                "}{group=Ports}\n";
    }
    const std::string rateTip = "{tooltip=The baud rate of the ports, any whole rate from " +
                                std::to_string(MIN_BAUD_RATE) + " to " + std::to_string(MAX_BAUD_RATE) + "}";
    if (editable)
        text += number(BAUD) + "{call=--baud}{display=Baud rate}{type=editselector}{required=true}" + rateTip +
                "{group=Line}\n";
    else
        text += number(BAUD) +
                "{call=--baud}{display=Baud rate}{type=unsigned}{range=" + std::to_string(MIN_BAUD_RATE) + "," +
                std::to_string(MAX_BAUD_RATE) + "}{default=" + std::to_string(EXTCAP_DEFAULT_BAUD_RATE) +
                "}{required=true}" + rateTip + "{group=Line}\n";
    text += number(DATA_BITS) + "{call=--data-bits}{display=Data bits}{type=selector}{group=Line}\n";
    text += number(PARITY) + "{call=--parity}{display=Parity}{type=selector}{group=Line}\n";
    text += number(STOP_BITS) + "{call=--stop-bits}{display=Stop bits}{type=selector}{group=Line}\n";
    text += number(STOP_BITS + 1) + "{call=--rtscts}{display=RTS/CTS handshake}{type=boolflag}{default=false}" +
            "{group=Line}\n";
    text += number(STOP_BITS + 2) + "{call=--dtrdsr}{display=DTR/DSR handshake}{type=boolflag}{default=false}" +
            "{group=Line}\n";
    text += number(STOP_BITS + 3) + "{call=--events}{display=Events}{type=boolflag}{default=false}" +
            "{tooltip=Event packets: each port opened, closed, lost and back, its line errors counted and its " +
            "handshake lines changed}{group=Capture}\n";
    text += number(STOP_BITS + 4) + "{call=--flush}{display=Drop what waited before the capture}{type=boolflag}" +
            "{default=false}{tooltip=The bytes that waited in the driver when the capture began are dropped " +
            "instead of marked as waiting from before}{group=Capture}\n";
    for (unsigned port = 0; port < MAX_CAPTURE_PORTS; ++port)
        text += DeviceValues(port, devices);
    const auto value = [&](unsigned arg, const std::string& v, const std::string& display, bool isDefault) {
        text += "value {arg=" + std::to_string(arg) + "}{value=" + v + "}{display=" + display + "}" +
                (isDefault ? "{default=true}" : "") + "\n";
    };
    if (editable)
        for (unsigned i = 0; i < BAUD_RATE_COUNT; ++i)
        {
            const std::string rate = std::to_string(BaudRates[i].rate);
            value(BAUD, rate, rate, BaudRates[i].rate == EXTCAP_DEFAULT_BAUD_RATE);
        }
    for (uint8_t bits = 5; bits <= 8; ++bits)
        value(DATA_BITS, std::to_string(bits), std::to_string(bits), bits == 8);
    for (uint8_t parity = LINE_PARITY_NONE; parity <= LINE_PARITY_SPACE; ++parity)
    {
        std::string display = ParityWord(parity);
        display[0] = static_cast<char>(display[0] - 'a' + 'A');
        value(PARITY, ParityWord(parity), display, parity == LINE_PARITY_NONE);
    }
    value(STOP_BITS, "1", "1", true);
    value(STOP_BITS, "1.5", "1.5", false);
    value(STOP_BITS, "2", "2", false);
    return text;
}

int RunExtcapCapture(const TExtcapOptions& options, std::ostream& err)
{
    TSessionOptions session;
    session.ports = options.ports;
    session.markEvents = options.markEvents;
    session.flush = options.flush;
    TExtcapFrontEnd frontEnd(options.fifo);
    return TCaptureSession("tamrisk-extcap", err).Run(session, frontEnd);
}
