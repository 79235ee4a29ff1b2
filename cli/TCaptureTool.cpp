// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-capture's part of a capture session.
#include "cli/TCaptureTool.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "TamriskVersion.h"
#include "capture/TCaptureEngine.h"
#include "cli/TCaptureSession.h"
#include "frontend/CaptureTexts.h"
#include "frontend/OpenFailures.h"
#include "serial/PortTables.h"
#include "serial/SerialDevices.h"
#include "settings/TCommSettings.h"

namespace {

wxString PortState(const TPortSnapshot& port, const std::optional<int>& latency)
{
    if (!port.opened)
        return "closed";
    if (port.lost)
        return "lost";
    if (latency)
        return "opened (" + wxString::FromUTF8(LatencyTimerText(*latency)) + ")";
    return "opened";
}

// ", latency timer 1 ms" for a device whose adapter states its timer.
std::string LatencySuffix(const std::optional<int>& latency)
{
    return latency ? ", " + LatencyTimerText(*latency) : std::string();
}

// Whether standard output is a pipe or FIFO whose reader has gone: poll
// reports POLLERR for its writing end then.
bool StandardOutputClosed()
{
#ifdef _WIN32
    return false;  // a write tells, with EPIPE
#else
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) > 0 && (out.revents & POLLERR) != 0;
#endif
}

class TCaptureFrontEnd final : public TSessionFrontEnd
{
public:
    TCaptureFrontEnd(const TCaptureOptions& options, std::ostream& err, bool statusLine)
        : m_options(options), m_err(err), m_statusLine(statusLine)
    {}

    std::string OutputName() const override { return "the log file"; }

    // "-": standard output, for a pipe into another program. pcapng: the
    // stream tamrisk-extcap gives Wireshark, for a file or for sshdump.
    TOutputOpen OpenOutput(TStopSignals&, std::unique_ptr<TLogFileThread>& file, TLogOutput& output,
                           std::string& error) override
    {
        output.pcapng = m_options.pcapng;
        output.application = std::string("tamrisk-capture ") + TAMRISK_VERSION_TEXT;
        if (m_options.log == "-")
        {
#ifdef _WIN32
            const int out = ::_dup(_fileno(stdout));
#else
            const int out = ::dup(STDOUT_FILENO);
#endif
            if (out < 0)
            {
                error = "cannot write to standard output";
                return TOutputOpen::Failed;
            }
            file = std::make_unique<TLogFileThread>(TLogFile::Adopt(out));
            return TOutputOpen::Opened;
        }
        // Opened now, emptied only once the capture runs.
        file = TLogFileThread::Open(m_options.log);
        if (!file)
        {
            // errno of the failed open: nothing since has touched it.
            error = LogOpenFailureText(m_options.log, errno);
            return TOutputOpen::Failed;
        }
        return TOutputOpen::Opened;
    }

    bool OutputReaderGone() override
    {
        return m_options.log == "-" && StandardOutputClosed();
    }

    void Started(const std::vector<TPortConfig>& ports) override
    {
        m_ports = ports;
        m_latencies.assign(ports.size(), std::nullopt);
        for (size_t i = 0; i < ports.size(); ++i)
        {
            // Read once the port is open, when the serial layer has asked the
            // driver for low latency: the timer the capture runs with. A
            // device that states none (most) gets no line.
            m_latencies[i] = ReadLatencyTimer(ports[i].path);
            if (m_latencies[i])
                m_err << "tamrisk-capture: " << ports[i].name << " (" << ports[i].path
                      << "): " << LatencyTimerText(*m_latencies[i]) << "\n";
        }
        m_nextStatus = std::chrono::steady_clock::now();
    }

    void Running(const TCaptureSnapshot& snapshot, const std::vector<TCaptureEvent>& events) override
    {
        ReportEvents(events);
        // The status line changes once a second.
        if (m_statusLine && std::chrono::steady_clock::now() >= m_nextStatus)
        {
            m_err << "\r" << CaptureStatusText(snapshot, m_latencies) << "\033[K" << std::flush;
            m_nextStatus = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
    }

    void EventsDropped(uint64_t count) override
    {
        m_err << LineStart() << "tamrisk-capture: " << count << (count == 1 ? " event came" : " events came")
              << " faster than they could be told here\n";
    }

    void StillStopping() override
    {
        m_err << LineStart() << "tamrisk-capture: still writing the log; it ends once everything is written\n";
    }

    void Ended(TSessionEnd end, const TCaptureSnapshot& last, const std::vector<TCaptureEvent>& events) override
    {
        ReportEvents(events);
        if (m_statusLine)
            m_err << "\r" << CaptureStatusText(last, m_latencies) << "\033[K\n";
        if (end == TSessionEnd::ReaderGone)
            m_err << "tamrisk-capture: the log's reader has gone; the capture ended\n";
    }

    // The stop's last line, so that a capture that ended whole says so as
    // surely as one that lost its end.
    void AllWritten(uint64_t savedBytes) override
    {
        m_err << "tamrisk-capture: stopped; all " << savedBytes << " bytes captured are in " << OutputName() << "\n";
    }

private:
    // Where a line begins: over the status line, while there is one.
    const char* LineStart() const
    {
        return m_statusLine ? "\r\033[K" : "";
    }

    // A line for each adapter that went away or came back, for line errors
    // counted and for handshake-line changes folded, from the capture's own
    // events, in their order: a loss and a return closer together than any
    // look are both told. An adapter that came back is a device opened
    // anew, whose latency timer is read again (only then: sysfs is not
    // polled).
    void ReportEvents(const std::vector<TCaptureEvent>& events)
    {
        for (const TCaptureEvent& event : events)
        {
            const std::string name(event.port.utf8_str());
            if (event.kind == TEventKind::Lost)
                m_err << LineStart() << "tamrisk-capture: " << name << " lost\n";
            if (event.kind == TEventKind::Back)
            {
                std::optional<int> latency;
                for (size_t i = 0; i < m_ports.size(); ++i)
                {
                    if (m_ports[i].name == name)
                    {
                        m_latencies[i] = ReadLatencyTimer(m_ports[i].path);
                        latency = m_latencies[i];
                    }
                }
                m_err << LineStart() << "tamrisk-capture: " << name << " opened again" << LatencySuffix(latency)
                      << "\n";
            }
            if (event.kind == TEventKind::LineErrors)
                m_err << LineStart()
                      << "tamrisk-capture: line errors: " << LineErrorsText(event.port, true, event.counts).utf8_str()
                      << "\n";
            if (event.kind == TEventKind::LinesFolded)
                m_err << LineStart() << "tamrisk-capture: " << name << ": " << event.folded
                      << " handshake line changes folded: they came faster than the log took them\n";
        }
    }

    const TCaptureOptions& m_options;
    std::ostream& m_err;
    const bool m_statusLine;
    std::vector<TPortConfig> m_ports;
    TPortLatencies m_latencies;
    std::chrono::steady_clock::time_point m_nextStatus;
};

}  // namespace

std::string CaptureStatusText(const TCaptureSnapshot& snapshot, const TPortLatencies& latencies)
{
    wxString text = wxString::Format("Saved %llu bytes | ", static_cast<unsigned long long>(snapshot.savedBytes));
    wxString errors = " | line errors: ";
    for (size_t i = 0; i < snapshot.port.size(); ++i)
    {
        const TPortSnapshot& port = snapshot.port[i];
        std::optional<int> latency;
        if (i < latencies.size())
            latency = latencies[i];
        text << (i ? ", " : "") << port.name << " " << PortState(port, latency);
        errors << (i ? ", " : "") << LineErrorsText(port.name, port.counted, port.counts);
    }
    text << errors;
    if (snapshot.logUnansweredSeconds > 0)
        text << " | the log file has not answered for " << snapshot.logUnansweredSeconds << " s";
    else if (snapshot.logWriteFailed)
        text << " | error on writing the log file: data is held back";
    return std::string(text.utf8_str());
}

TIniPorts ReadIniPorts()
{
    // Reading the settings points each row of the port table at the device
    // the file gives it.
    TCommSettings settings(wxT("Tamrisk.ini"));
    TIniPorts ini;
    ini.names.push_back(PortOfRow(settings.m_comm1Port).name);
    if (!settings.m_comm2None)
        ini.names.push_back(PortOfRow(settings.m_comm2Port).name);
    ini.baudRate = settings.BaudRate();
    ini.frame = settings.m_frame;
    ini.flush = settings.m_flushOnOpen;
    ini.deviceOf = [](const std::string& name) {
        const std::optional<unsigned> row = RowOfPortName(name);
        return row ? PortOfRow(*row).path : std::string();
    };
    return ini;
}

std::vector<TPortConfig> ResolvePorts(const TCaptureOptions& options, const TIniPorts& ini)
{
    std::vector<TDeviceChoice> devices = options.devices;
    if (devices.empty())
    {
        for (const std::string& name : ini.names)
        {
            TDeviceChoice choice;
            choice.port.name = name;
            choice.port.frame = options.frame;
            choice.frameGiven = options.frameGiven;
            choice.port.rtsCts = options.rtsCts;
            choice.port.dtrDsr = options.dtrDsr;
            choice.rateGiven = options.baudRate.has_value();
            choice.port.baudRate = options.baudRate.value_or(ini.baudRate);
            devices.push_back(choice);
        }
    }
    std::vector<TPortConfig> ports;
    for (const TDeviceChoice& device : devices)
    {
        TPortConfig port = device.port;
        if (port.path.empty() && ini.deviceOf)
            port.path = ini.deviceOf(port.name);
        if (!device.rateGiven)
            port.baudRate = ini.baudRate;
        if (!device.frameGiven)
            port.frame = ini.frame;
        ports.push_back(port);
    }
    return ports;
}

int RunCapture(const TCaptureOptions& options, std::ostream& err, bool statusLine)
{
    TSessionOptions session;
    const TIniPorts ini = ReadIniPorts();
    session.ports = ResolvePorts(options, ini);
    session.hex = options.hex;
    if (options.breakText)
        session.breakPattern = ParseBreakPatternText(wxString::FromUTF8(options.breakText->c_str()));
    session.markEvents = options.markEvents;
    // The settings file's choice goes with its ports: a capture of the
    // command line's devices drops the waiting bytes only when told to.
    session.flush = options.flush || (options.devices.empty() && ini.flush);
    session.durationSeconds = options.durationSeconds;
    TCaptureFrontEnd frontEnd(options, err, statusLine);
    return TCaptureSession("tamrisk-capture", err).Run(session, frontEnd);
}
