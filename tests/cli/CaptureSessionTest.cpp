// SPDX-License-Identifier: GPL-3.0-or-later
// The capture session both programs run: the line settings it asks each
// driver for (through a recording serial layer), the refusals that come
// before any port is read or any output touched, and on pseudo-terminals its
// three ends (a stop signal, the duration, the output's reader gone) and the
// exit status of a stop whose output takes no more.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/TCaptureSession.h"
#include "serial/RecordingSerialLayer.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A front end that opens a log file (or answers as told) and records what
// the session tells it.
class TRecordingFrontEnd final : public TSessionFrontEnd
{
public:
    TOutputOpen answer = TOutputOpen::Opened;
    std::string log;                     // the file opened for Opened
    std::function<void()> whileRunning;  // at each look of the running capture
    bool readerGone = false;

    int outputOpens = 0;
    bool started = false;
    int looks = 0;
    std::optional<TSessionEnd> end;
    TCaptureSnapshot last;

    TOutputOpen OpenOutput(TStopSignals&, std::unique_ptr<TLogFileThread>& file, TLogOutput&,
                           std::string& error) override
    {
        ++outputOpens;
        if (answer == TOutputOpen::Failed)
            error = "the output refuses";
        if (answer == TOutputOpen::Opened)
            file = TLogFileThread::Open(log);
        return answer;
    }
    bool OutputReaderGone() override { return readerGone; }
    void Started(const std::vector<TPortConfig>&) override { started = true; }
    void Running(const TCaptureSnapshot& snapshot, const std::vector<TCaptureEvent>&) override
    {
        ++looks;
        last = snapshot;
        if (whileRunning)
            whileRunning();
    }
    void Ended(TSessionEnd how, const TCaptureSnapshot& snapshot, const std::vector<TCaptureEvent>&) override
    {
        end = how;
        last = snapshot;
    }
};

TPortConfig Port(const std::string& name, const std::string& path, uint32_t rate = 9600,
                 const std::string& frame = "8N1", bool rtsCts = false)
{
    TPortConfig port;
    port.name = name;
    port.path = path;
    port.baudRate = rate;
    port.frame = ParseFrame(frame).value_or(TLineFrame());
    port.rtsCts = rtsCts;
    return port;
}

// What the recording layer applied, as "RATE DATA PARITY STOP [rtscts]".
std::string Applied(const TLineSettings& line)
{
    return std::to_string(line.baudRate) + " " + std::to_string(line.byteSize) + " " + std::to_string(line.parity) +
           " " + std::to_string(line.stopBits) +
           (line.outxCtsFlow && line.rtsControl == LINE_CONTROL_HANDSHAKE ? " rtscts" : "");
}

class CaptureSession : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error(); }

    TTempDir m_dir{"tamrisk-session"};
    std::ostringstream m_err;
    TRecordingSerialLayer m_layer;
    TRecordingFrontEnd m_frontEnd;
};

// Each port's rate, frame and handshake reach its driver as asked. The
// output refuses here, so that nothing reads the layer's devices: the
// refusal comes after every port opened, and closes them unread.
TEST_F(CaptureSession, EachPortsLineReachesItsDriverBeforeTheOutputOpens)
{
    m_frontEnd.answer = TOutputOpen::Failed;
    m_layer.readData = "waiting";  // in a driver before the capture
    TSessionOptions options;
    options.ports = {Port("COM1", "/dev/a", 9600, "8E1"), Port("COM4", "/dev/b", 1000000, "7O2", true),
                     Port("COM8", "/dev/c", 50, "5M1.5")};
    EXPECT_EQ(TCaptureSession("prog", m_err, &m_layer).Run(options, m_frontEnd), EXIT_NOT_BEGUN);
    EXPECT_EQ(m_err.str(), "prog: the output refuses\n");
    EXPECT_EQ(m_layer.openedPaths, (std::vector<std::string>{"/dev/a", "/dev/b", "/dev/c"}));
    ASSERT_EQ(m_layer.applied.size(), 3u);
    EXPECT_EQ(Applied(m_layer.applied[0]),
              "9600 8 " + std::to_string(LINE_PARITY_EVEN) + " " + std::to_string(STOP_BITS_ONE));
    EXPECT_EQ(Applied(m_layer.applied[1]),
              "1000000 7 " + std::to_string(LINE_PARITY_ODD) + " " + std::to_string(STOP_BITS_TWO) + " rtscts");
    EXPECT_EQ(Applied(m_layer.applied[2]),
              "50 5 " + std::to_string(LINE_PARITY_MARK) + " " + std::to_string(STOP_BITS_ONE_AND_HALF));
    EXPECT_EQ(m_layer.readData, "waiting") << "a byte was taken from a port";
    EXPECT_EQ(m_layer.CountOf(TLayerOp::Close), 3u);
    EXPECT_FALSE(m_frontEnd.started);
}

// What can refuse the capture without a port comes first: no port is
// opened, the output is not asked for, one line says why.
TEST_F(CaptureSession, RefusedPortsOpenNothing)
{
    const std::string node = m_dir.File("ttyA");
    std::ofstream(node) << "";
    std::filesystem::create_symlink(node, m_dir.File("by-id"));
    std::vector<TPortConfig> nine;
    for (unsigned i = 1; i <= 9; ++i)
        nine.push_back(Port("COM" + std::to_string(i), "/dev/x" + std::to_string(i)));
    const struct
    {
        const char* what;
        std::vector<TPortConfig> ports;
        std::string line;
    } cases[] = {
        {"one path twice",
         {Port("COM1", node), Port("COM2", node)},
         "prog: COM1 and COM2 are both '" + node + "': give each port a device of its own\n"},
        {"a link and its node",
         {Port("COM3", m_dir.File("by-id")), Port("COM1", "/dev/x"), Port("COM5", node)},
         "prog: COM3 and COM5 are both '" + m_dir.File("by-id") + "': give each port a device of its own\n"},
        {"no port", {}, "prog: 1 to 8 ports, not 0\n"},
        {"nine ports", nine, "prog: 1 to 8 ports, not 9\n"},
        {"a port without a device", {Port("COM1", "/dev/x"), Port("COM2", "")}, "prog: COM2 has no device\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::ostringstream err;
        TRecordingSerialLayer layer;
        TRecordingFrontEnd frontEnd;
        TSessionOptions options;
        options.ports = c.ports;
        EXPECT_EQ(TCaptureSession("prog", err, &layer).Run(options, frontEnd), EXIT_NOT_BEGUN);
        EXPECT_EQ(err.str(), c.line);
        EXPECT_TRUE(layer.openedPaths.empty());
        EXPECT_EQ(frontEnd.outputOpens, 0);
    }
}

// A port that does not open (here its driver refuses the line settings)
// refuses the capture before the output is asked for, unread.
TEST_F(CaptureSession, APortThatDoesNotOpenRefusesBeforeTheOutput)
{
    m_layer.failing = {TLayerOp::SetLine};
    m_layer.readData = "waiting";
    TSessionOptions options;
    options.ports = {Port("COM2", "/dev/a"), Port("COM1", "/dev/b")};
    EXPECT_EQ(TCaptureSession("prog", m_err, &m_layer).Run(options, m_frontEnd), EXIT_NOT_BEGUN);
    EXPECT_EQ(m_err.str(), "prog: cannot open COM2 (/dev/a): its driver refuses 8N1 at 9600 baud\n");
    EXPECT_EQ(m_frontEnd.outputOpens, 0);
    EXPECT_EQ(m_layer.readData, "waiting");
}

// On the platform's layer: a port that does not open is said why, in the
// system's words.
TEST_F(CaptureSession, APortThatDoesNotOpenIsSaidWhy)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    const std::string plain = m_dir.File("plain");
    std::ofstream(plain) << "not a port";
    const std::string missing = m_dir.File("ttyUSB9");
    const struct
    {
        std::string path;
        std::string reason;
    } cases[] = {
        {missing, "No such file or directory"},
        {plain, "Not a serial port (a plain file)"},
        {m_dir.Path(), "Not a serial port (a directory)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::ostringstream err;
        TRecordingFrontEnd frontEnd;
        TSessionOptions options;
        options.ports = {Port("COM1", pty.SlavePath()), Port("COM6", c.path)};
        EXPECT_EQ(TCaptureSession("prog", err).Run(options, frontEnd), EXIT_NOT_BEGUN);
        EXPECT_EQ(err.str(), "prog: cannot open COM6 (" + c.path + "): " + c.reason + "\n");
        EXPECT_EQ(frontEnd.outputOpens, 0);
        EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
    }
}

// Linux has no 1.5 stop bits: such a port is refused before its device opens,
// in words that name the frame rather than blame the driver.
TEST_F(CaptureSession, AFrameTheSystemCannotSetIsRefusedUnopened)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TSessionOptions options;
    options.ports = {Port("COM3", pty.SlavePath(), 9600, "8N1.5")};
    EXPECT_EQ(TCaptureSession("prog", m_err).Run(options, m_frontEnd), EXIT_NOT_BEGUN);
    EXPECT_EQ(m_err.str(),
              "prog: cannot open COM3 (" + pty.SlavePath() + "): this system cannot set 8N1.5 at 9600 baud\n");
    EXPECT_EQ(m_frontEnd.outputOpens, 0);
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
}

// A driver that set a rate more than 2 % off the one asked is told of, and
// the capture goes on to its output; one near enough is not.
TEST_F(CaptureSession, ARateFarOffTheOneAskedIsToldOf)
{
    for (const uint32_t set : {9800u, 9700u, 9600u, 0u})
    {
        SCOPED_TRACE(set);
        std::ostringstream err;
        TRecordingSerialLayer layer;
        layer.readBack = TLineSettings();  // what the driver reports it set
        layer.readBack->baudRate = set;
        TRecordingFrontEnd frontEnd;
        frontEnd.answer = TOutputOpen::Failed;
        TSessionOptions options;
        options.ports = {Port("COM3", "/dev/a", 9600)};
        EXPECT_EQ(TCaptureSession("prog", err, &layer).Run(options, frontEnd), EXIT_NOT_BEGUN);
        EXPECT_EQ(frontEnd.outputOpens, 1) << "the capture went on to its output";
        EXPECT_EQ(err.str(), std::string(set == 9800 ? "prog: COM3 (/dev/a): its driver set 9800 baud for the 9600 "
                                                       "asked\n"
                                                     : "") +
                                 "prog: the output refuses\n");
    }
}

// Stopped while the output waited for its reader (Wireshark gave up before
// it opened the FIFO): status 0, no byte taken.
TEST_F(CaptureSession, StoppedBeforeTheOutputOpenedCapturesNothing)
{
    m_frontEnd.answer = TOutputOpen::Stopped;
    m_layer.readData = "waiting";
    TSessionOptions options;
    options.ports = {Port("COM1", "/dev/a")};
    EXPECT_EQ(TCaptureSession("prog", m_err, &m_layer).Run(options, m_frontEnd), EXIT_ENDED);
    EXPECT_EQ(m_err.str(), "");
    EXPECT_EQ(m_layer.readData, "waiting") << "a byte was taken from the port";
    EXPECT_EQ(m_layer.CountOf(TLayerOp::Close), 1u);
    EXPECT_FALSE(m_frontEnd.started);
}

// On pseudo-terminals: each of the three ends gives status 0 with what came
// before it in the log, and names each port at the end.
TEST_F(CaptureSession, EachEndWritesWhatCameBeforeIt)
{
    for (const TSessionEnd how : {TSessionEnd::Signal, TSessionEnd::Duration, TSessionEnd::ReaderGone})
    {
        SCOPED_TRACE(static_cast<int>(how));
        TPtyPair com1, com2;
        ASSERT_TRUE(com1.IsOpen() && com2.IsOpen());
        TRecordingFrontEnd frontEnd;
        frontEnd.log = m_dir.File("log-" + std::to_string(static_cast<int>(how)));
        TSessionOptions options;
        options.ports = {Port("COM1", com1.SlavePath(), 115200), Port("COM5", com2.SlavePath(), 115200)};
        if (how == TSessionEnd::Duration)
            options.durationSeconds = 5;
        // COM1 speaks, then COM5 once COM1's record is in the log; once both
        // records are, the end comes as this case has it. A capture that
        // does not get there is ended by its reader after 20 s, and fails.
        const std::string expected = "\nCOM1 T: 41 54 0D \nCOM5 T: 4F 4B 0D 0A ";
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        int step = 0;
        frontEnd.whileRunning = [&] {
            const std::string log = MaskTimes(ReadWholeFile(frontEnd.log)).text;
            if (std::chrono::steady_clock::now() > giveUp)
                frontEnd.readerGone = true;
            else if (step == 0 && com1.Send(std::string("AT\r")))
                step = 1;
            else if (step == 1 && log == "\nCOM1 T: 41 54 0D " && com2.Send(std::string("OK\r\n")))
                step = 2;
            else if (step == 2 && log == expected)
            {
                step = 3;
                if (how == TSessionEnd::Signal)
                    kill(getpid(), SIGTERM);
                if (how == TSessionEnd::ReaderGone)
                    frontEnd.readerGone = true;
            }
        };
        std::ostringstream err;
        EXPECT_EQ(TCaptureSession("prog", err).Run(options, frontEnd), EXIT_ENDED);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(step, 3) << "the capture never logged both records";
        EXPECT_EQ(frontEnd.end, how);
        EXPECT_EQ(MaskTimes(ReadWholeFile(frontEnd.log)).text, expected);
        ASSERT_EQ(frontEnd.last.port.size(), 2u);
        EXPECT_EQ(frontEnd.last.port[1].name, "COM5");
        EXPECT_FALSE(frontEnd.last.port[1].opened);
        EXPECT_TRUE(DeviceIsFree(com1.SlavePath()));
    }
}

// An output that fails every write while the capture stops (a file at the
// size limit): the writer ends with the records it could not write, and the
// stop says how many bytes of them are not in the output, with status 3.
TEST_F(CaptureSession, AStopThatCannotWriteWhatItHoldsSaysHowMuchIsLost)
{
    TPtyPair com1;
    ASSERT_TRUE(com1.IsOpen());
    m_frontEnd.log = m_dir.File("capture.log");
    FileSizeLimit limit;
    ASSERT_TRUE(limit.Set(0));
    bool fed = false;
    m_frontEnd.whileRunning = [&] {
        if (!fed)
            fed = com1.Send(std::string("AT\r"));
        else if (m_frontEnd.last.logWriteFailed)
            kill(getpid(), SIGTERM);
    };
    TSessionOptions options;
    options.ports = {Port("COM1", com1.SlavePath(), 115200)};
    EXPECT_EQ(TCaptureSession("prog", m_err).Run(options, m_frontEnd), EXIT_OUTPUT_LOST);
    EXPECT_EQ(m_err.str(), "prog: the output took no more at the end: 3 bytes captured are not in it\n");
    EXPECT_EQ(ReadWholeFile(m_frontEnd.log), "");
}

// An output that takes nothing more while the capture stops (a FIFO whose
// reader holds it open and reads nothing): the stop gives up, and the status
// says that what it held is lost.
TEST_F(CaptureSession, AStopWhoseOutputTakesNoMoreEndsWithStatus3)
{
    TPtyPair com1;
    ASSERT_TRUE(com1.IsOpen());
    const std::string fifo = m_dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    m_frontEnd.log = fifo;
    // As the programs do: the writer left behind ends on a failed write when
    // the reader goes, not by the signal.
    signal(SIGPIPE, SIG_IGN);
    // More than the FIFO holds; then stop.
    const std::vector<uint8_t> bytes = FeedBytes(400000, 7);
    bool fed = false;
    m_frontEnd.whileRunning = [&] {
        if (!fed && com1.Send(bytes))
            fed = true;
        else if (fed)
            kill(getpid(), SIGTERM);
    };
    TSessionOptions options;
    options.ports = {Port("COM1", com1.SlavePath(), 921600)};
    EXPECT_EQ(TCaptureSession("prog", m_err).Run(options, m_frontEnd), EXIT_OUTPUT_LOST);
    EXPECT_EQ(m_err.str(), "prog: the output takes no more; what it did not take is lost\n");
    // The reader stays open: the writer that the stop left behind stays in
    // its write until the test process ends, and never wakes into a process
    // that is ending.
    static_cast<void>(reader);
}

}  // namespace
