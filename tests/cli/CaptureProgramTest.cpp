// SPDX-License-Identifier: GPL-3.0-or-later
// The built tamrisk-capture, run as a user runs it, on pseudo-terminals: what
// Ctrl-C, SIGTERM and --duration leave in the log (every byte), one port, the
// rate and frame it asks the driver for, the bytes that waited before the capture (marked, or dropped by
// --flush), the ports of the settings file (which it only reads), the event
// lines of --events as tamrisk-log exports them, the lines that tell of an
// adapter lost and back, and its exit status and message for a command line
// it refuses and a port that does not open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "logtool/LogToolTestSupport.h"
#include "logtool/RunProgram.h"
#include "serial/PtyTermios2.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string PROGRAM = TAMRISK_CAPTURE_EXECUTABLE;

class CaptureProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid());
        ASSERT_TRUE(m_com1.IsOpen() && m_com2.IsOpen());
        m_log = m_dir.File("capture.log");
        m_err = m_dir.File("stderr.txt");
    }

    // Feeds both ports at once and waits for the feeders.
    void FeedBoth(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
    {
        std::thread feeder([&] { EXPECT_TRUE(m_com1.Send(first)); });
        EXPECT_TRUE(m_com2.Send(second));
        feeder.join();
    }

    // Writes a line into the log, so that its emptying shows the capture
    // reading: the log is emptied when the capture starts, once the ports are
    // open and what waited in them was taken.
    void FillLog() { std::ofstream(m_log) << "not emptied yet\n"; }
    // A burst sent just after a device is held may still be counted at the
    // open as waiting from before the capture; where a test cannot tell the
    // capture has begun (standard output, a device come back), its mark is
    // taken out before the log is compared.
    static std::string WithoutWaitingMarks(std::string log)
    {
        static const std::regex mark("\nCOM[0-9]+ T -- waiting from before the capture --");
        return std::regex_replace(log, mark, "");
    }
    bool Capturing(const TCaptureProcess& capture, const std::string& device)
    {
        return WaitUntil(
            [&] { return capture.Holds(device) && ReadWholeFile(m_log).find("not emptied yet") == std::string::npos; });
    }

    TTempDir m_dir{"tamrisk-capture"};
    TPtyPair m_com1;
    TPtyPair m_com2;
    std::string m_log;
    std::string m_err;
};

enum class Ending
{
    CtrlC,
    Terminate,
    Hangup,  // the terminal or the SSH connection it ran in went away
    Duration,
};

class CaptureEnding : public CaptureProgram, public ::testing::WithParamInterface<Ending>
{};

TEST_P(CaptureEnding, EveryByteFedBeforeTheEndIsInTheLog)
{
    std::vector<std::string> args{m_com1.SlavePath(), m_com2.SlavePath(), "--baud", "921600", "-o", m_log};
    if (GetParam() == Ending::Duration)
        args.insert(args.end(), {"--duration", "3"});
    FillLog();
    TCaptureProcess capture(PROGRAM, args, m_err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(Capturing(capture, m_com1.SlavePath()) && capture.Holds(m_com2.SlavePath())) << ReadWholeFile(m_err);

    const std::vector<uint8_t> first = FeedBytes(600000, 1);
    const std::vector<uint8_t> second = FeedBytes(500000, 2);
    FeedBoth(first, second);
    // Everything has left the far ends; some of it may still wait in the
    // system's buffers or the capture's queues when the end comes.
    if (GetParam() == Ending::CtrlC)
        capture.Signal(SIGINT);
    if (GetParam() == Ending::Terminate)
        capture.Signal(SIGTERM);
    if (GetParam() == Ending::Hangup)
        capture.Signal(SIGHUP);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);

    const TVerifyResult result = VerifyLogFile(m_log, true, {{"COM1", &first}, {"COM2", &second}});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.Missing({{"COM1", &first}, {"COM2", &second}}), 0u);
    // Not a terminal: no status line; the last line says nothing was lost.
    EXPECT_EQ(ReadWholeFile(m_err), "tamrisk-capture: stopped; all " + std::to_string(first.size() + second.size()) +
                                        " bytes captured are in the log file\n");
}

INSTANTIATE_TEST_SUITE_P(Endings, CaptureEnding,
                         ::testing::Values(Ending::CtrlC, Ending::Terminate, Ending::Hangup, Ending::Duration),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::CtrlC       ? "CtrlC"
                                    : info.param == Ending::Terminate ? "Terminate"
                                    : info.param == Ending::Hangup    ? "Hangup"
                                                                      : "Duration";
                         });

// One device is a capture of its own, under the name given or COM1.
TEST_F(CaptureProgram, OneDeviceIsACaptureOfItsOwn)
{
    for (const std::string& device : {m_com1.SlavePath(), "COM7=" + m_com1.SlavePath()})
    {
        SCOPED_TRACE(device);
        FillLog();
        TCaptureProcess capture(PROGRAM, {device, "-o", m_log}, m_err);
        ASSERT_TRUE(capture.Started());
        ASSERT_TRUE(Capturing(capture, m_com1.SlavePath())) << ReadWholeFile(m_err);
        EXPECT_FALSE(capture.Holds(m_com2.SlavePath()));
        ASSERT_TRUE(m_com1.Send(std::string("AT\r")));
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).find("0D") != std::string::npos; }));
        capture.Signal(SIGINT);
        ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
        const std::string name = device == m_com1.SlavePath() ? "COM1" : "COM7";
        EXPECT_EQ(MaskTimes(ReadWholeFile(m_log)).text, "\n" + name + " T: 41 54 0D ");
        EXPECT_EQ(ReadWholeFile(m_err), "tamrisk-capture: stopped; all 3 bytes captured are in the log file\n");
    }
}

// What waited in the driver before the capture comes first, behind an event
// line saying so (without --events too); --flush drops it.
TEST_F(CaptureProgram, BytesThatWaitedBeforeTheCaptureAreMarkedOrDropped)
{
    for (const bool flush : {false, true})
    {
        SCOPED_TRACE(flush ? "--flush" : "without --flush");
        TPtyPair port;
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Send(std::string("OLD")));
        ASSERT_TRUE(port.WaitForWaiting(3, 10s));
        std::vector<std::string> args{port.SlavePath(), "-o", m_log};
        if (flush)
            args.push_back("--flush");
        FillLog();
        TCaptureProcess capture(PROGRAM, args, m_err);
        ASSERT_TRUE(capture.Started());
        ASSERT_TRUE(Capturing(capture, port.SlavePath())) << ReadWholeFile(m_err);
        // Taken at the reader's first look, which may come just after the
        // capture says it runs.
        EXPECT_TRUE(WaitUntil([&] { return port.Waiting() == 0; })) << "the waiting bytes were not taken";
        ASSERT_TRUE(port.Send(std::string("NEW")));
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).find("4E 45 57") != std::string::npos; }));
        capture.Signal(SIGINT);
        ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
        EXPECT_EQ(MaskTimes(ReadWholeFile(m_log)).text,
                  flush ? "\nCOM1 T: 4E 45 57 "
                        : "\nCOM1 T -- waiting from before the capture --\nCOM1 T: 4F 4C 44 \nCOM1 T: 4E 45 57 ");
    }
}

// The rate and the stop bits reach the pseudo-terminal's driver, which keeps
// them (it forces 8 data bits and no parity, which the recording layer of the
// session's test sees asked for instead): a device's own, and the options'.
TEST_F(CaptureProgram, TheRateAndFrameAskedForReachTheDriver)
{
    FillLog();
    TCaptureProcess capture(
        PROGRAM, {m_com1.SlavePath() + "@57600/8N2", m_com2.SlavePath(), "-b", "250000", "--line", "7E1", "-o", m_log},
        m_err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(Capturing(capture, m_com1.SlavePath()) && Capturing(capture, m_com2.SlavePath()))
        << ReadWholeFile(m_err);
    const auto line = [](const TPtyPair& pty, uint32_t& rate, bool& twoStopBits) {
        uint32_t input = 0;
        termios t{};
        if (!ReadProgrammedRates(pty.Slave(), &input, &rate) || tcgetattr(pty.Slave(), &t) != 0)
            return false;
        twoStopBits = (t.c_cflag & CSTOPB) != 0;
        return input == rate;
    };
    uint32_t rate1 = 0, rate2 = 0;
    bool two1 = false, two2 = true;
    ASSERT_TRUE(line(m_com1, rate1, two1) && line(m_com2, rate2, two2));
    EXPECT_EQ(rate1, 57600u);
    EXPECT_TRUE(two1);
    EXPECT_EQ(rate2, 250000u);
    EXPECT_FALSE(two2);
    capture.Signal(SIGINT);
    EXPECT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
}

TEST_F(CaptureProgram, WithoutDevicesItCapturesThePortsOfTheSettingsFileAndOnlyReadsIt)
{
    // A copy of its own beside its own settings file, which it finds there.
    const std::string program = m_dir.File("tamrisk-capture");
    std::filesystem::copy_file(PROGRAM, program);
    const std::string settings =
        "[Connection]\nComm1Port=2\nComm2Port=3\nBaudRate=9\n[Devices]\nCOM3=" + m_com1.SlavePath() +
        "\nCOM4=" + m_com2.SlavePath() + "\n";
    std::ofstream(m_dir.File("Tamrisk.ini")) << settings;

    FillLog();
    TCaptureProcess capture(program, {"-o", m_log, "--bin", "--duration", "30"}, m_err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(Capturing(capture, m_com1.SlavePath()) && Capturing(capture, m_com2.SlavePath()))
        << ReadWholeFile(m_err);
    ASSERT_TRUE(m_com1.Send(std::string("AT\r")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).size() > 10; }));
    ASSERT_TRUE(m_com2.Send(std::string("OK\r\n")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).find("OK") != std::string::npos; }));
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
    EXPECT_EQ(MaskTimes(ReadWholeFile(m_log)).text, "\nCOM3 T: AT\r\nCOM4 T: OK\r\n");
    EXPECT_EQ(ReadWholeFile(m_dir.File("Tamrisk.ini")), settings);
}

// A settings file for one adapter (port 2 none) that drops what waited at the
// open: the capture takes its one port and leaves the other device alone,
// and what waited before it never reaches the log.
TEST_F(CaptureProgram, WithoutDevicesItTakesTheSettingsFilesOnePortAndDropsWhatWaited)
{
    const std::string program = m_dir.File("tamrisk-capture");
    std::filesystem::copy_file(PROGRAM, program);
    std::ofstream(m_dir.File("Tamrisk.ini"))
        << "[Connection]\nComm1Port=2\nComm2Port=3\nComm2None=1\nFlushOnOpen=1\nBaudRate=9\n[Devices]\nCOM3="
        << m_com1.SlavePath() << "\nCOM4=" << m_com2.SlavePath() << "\n";
    const std::string old = "OLD";
    ASSERT_TRUE(m_com1.Send(old));
    ASSERT_TRUE(m_com1.WaitForWaiting(static_cast<int>(old.size()), 10s));

    FillLog();
    TCaptureProcess capture(program, {"-o", m_log}, m_err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(Capturing(capture, m_com1.SlavePath())) << ReadWholeFile(m_err);
    EXPECT_FALSE(capture.Holds(m_com2.SlavePath()));
    ASSERT_TRUE(WaitUntil([&] { return m_com1.Waiting() == 0; })) << "the waiting bytes were not dropped";
    ASSERT_TRUE(m_com1.Send(std::string("NEW")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).find("4E 45 57") != std::string::npos; }));
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
    EXPECT_EQ(MaskTimes(ReadWholeFile(m_log)).text, "\nCOM3 T: 4E 45 57 ");
}

// An adapter that goes away and comes back under the same name (a link to
// its pseudo-terminal, as a udev rule's name would be) is told of as it
// happens, and the capture of both ports goes on.
TEST_F(CaptureProgram, AnAdapterLostAndBackIsToldOfAndTheCaptureGoesOn)
{
    const std::string link = m_dir.File("adapter");
    std::filesystem::create_symlink(m_com1.SlavePath(), link);
    TCaptureProcess capture(PROGRAM, {"COM1=" + link, "COM2=" + m_com2.SlavePath(), "-o", m_log}, m_err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(link) && capture.Holds(m_com2.SlavePath()); }))
        << ReadWholeFile(m_err);

    m_com1.CloseMaster();
    std::filesystem::remove(link);
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_err) == "tamrisk-capture: COM1 lost\n"; }))
        << ReadWholeFile(m_err);
    TPtyPair adapter;
    ASSERT_TRUE(adapter.IsOpen());
    std::filesystem::create_symlink(adapter.SlavePath(), link);
    ASSERT_TRUE(WaitUntil([&] {
        return ReadWholeFile(m_err) == "tamrisk-capture: COM1 lost\ntamrisk-capture: COM1 opened again\n";
    })) << ReadWholeFile(m_err);
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(adapter.SlavePath()); }));

    ASSERT_TRUE(adapter.Send(std::string("AT\r")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).size() > 10; }));
    ASSERT_TRUE(m_com2.Send(std::string("OK\r\n")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(m_log).find("4F 4B") != std::string::npos; }));
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
    EXPECT_EQ(WithoutWaitingMarks(MaskTimes(ReadWholeFile(m_log)).text), "\nCOM1 T: 41 54 0D \nCOM2 T: 4F 4B 0D 0A ");
}

TEST_F(CaptureProgram, TheLogGoesToStandardOutputForADash)
{
    const std::string out = m_dir.File("stdout.txt");
    TCaptureProcess capture(PROGRAM, {m_com1.SlavePath(), m_com2.SlavePath(), "-o", "-"}, m_err, out);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(m_com1.SlavePath()) && capture.Holds(m_com2.SlavePath()); }))
        << ReadWholeFile(m_err);
    ASSERT_TRUE(m_com2.Send(std::string("AT\r")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(out).size() > 10; }));
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
    EXPECT_EQ(WithoutWaitingMarks(MaskTimes(ReadWholeFile(out)).text), "\nCOM2 T: 41 54 0D ");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("-")));
}

// A log on standard output whose reader goes away ends the capture, with one
// line and status 0 (the reader ended it, as Wireshark ends tamrisk-extcap's
// by closing its FIFO): at the next write, and also when nothing more comes.
TEST_F(CaptureProgram, AReaderOfStandardOutputThatGoesEndsTheCapture)
{
    for (const bool moreBytes : {true, false})
    {
        SCOPED_TRACE(moreBytes ? "more bytes come" : "nothing more comes");
        const std::string fifo = m_dir.File(moreBytes ? "out-more" : "out-quiet");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        TCaptureProcess capture(PROGRAM, {m_com1.SlavePath(), m_com2.SlavePath(), "-o", "-"}, m_err, fifo);
        ASSERT_TRUE(capture.Started());
        ASSERT_TRUE(WaitUntil([&] { return capture.Holds(m_com1.SlavePath()) && capture.Holds(m_com2.SlavePath()); }))
            << ReadWholeFile(m_err);
        ASSERT_TRUE(m_com1.Send(std::string(200, 'A')));
        std::string got;
        ASSERT_TRUE(WaitUntil([&] {
            char buffer[4096];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            return got.size() >= 100;
        }));
        close(reader);  // as head -c 100 does
        if (moreBytes)
        {
            ASSERT_TRUE(m_com1.Send(std::string(200, 'B')));
        }
        EXPECT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
        EXPECT_EQ(ReadWholeFile(m_err), "tamrisk-capture: the log's reader has gone; the capture ended\n");
        EXPECT_TRUE(DeviceIsFree(m_com1.SlavePath()));
    }
}

// Into a pipe each record's line is ended as it is written: a reader that
// takes lines (grep --line-buffered) sees a lone request whole while nothing
// answers it. The lines are the file's, their line feeds at the end.
TEST_F(CaptureProgram, APipeSeesEachRecordsLineEndedAsItIsWritten)
{
    const std::string fifo = m_dir.File("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TCaptureProcess capture(PROGRAM, {m_com1.SlavePath(), m_com2.SlavePath(), "-o", "-"}, m_err, fifo);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(m_com1.SlavePath()) && capture.Holds(m_com2.SlavePath()); }))
        << ReadWholeFile(m_err);
    std::string got;
    const auto readSome = [&] {
        char buffer[4096];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        return n;
    };
    ASSERT_TRUE(m_com1.Send(std::string("AT\r")));
    ASSERT_TRUE(WaitUntil([&] {
        readSome();
        return got.find("0D") != std::string::npos;
    })) << got;
    // The request alone, and already a whole line.
    EXPECT_EQ(WithoutWaitingMarks(MaskTimes("\n" + got).text), "\nCOM1 T: 41 54 0D \n");
    ASSERT_TRUE(m_com2.Send(std::string("OK")));
    ASSERT_TRUE(WaitUntil([&] {
        readSome();
        return got.find("4F 4B") != std::string::npos;
    })) << got;
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
    ASSERT_TRUE(WaitUntil([&] { return readSome() == 0; }));
    close(reader);
    EXPECT_EQ(WithoutWaitingMarks(MaskTimes("\n" + got).text), "\nCOM1 T: 41 54 0D \nCOM2 T: 4F 4B \n");
}

struct TRefusedStart
{
    const char* name;
    std::vector<std::string> args;  // all but the log
    std::string log;                // the log it is given
    std::string error;              // its one line; empty: a command line it refuses, with the usage
};

// A start that is refused changes nothing: the log it was given keeps every
// byte it held, and bytes waiting on the ports are still there for the next
// capture. Each refusal names its fault in one line.
TEST_F(CaptureProgram, ARefusedStartTouchesNothing)
{
    const std::string missing = m_dir.File("no-such-device");
    const std::string link = m_dir.File("same-device");
    std::filesystem::create_symlink(m_com1.SlavePath(), link);
    const std::string old = "\nCOM1 10:15:30.042: 41 54 0D \nCOM2 10:15:30.050: 4F 4B 0D ";
    std::ofstream(m_log, std::ios::binary) << old;
    const std::string noFolder = m_dir.File("no/folder.log");
    const std::string port1 = m_com1.SlavePath();
    const std::string port2 = m_com2.SlavePath();
    const TRefusedStart cases[] = {
        {"device 1 missing", {missing, port2}, m_log, "cannot open COM1 (" + missing + "): No such file or directory"},
        {"device 2 missing",
         {port1, "COM2=" + missing},
         m_log,
         "cannot open COM2 (" + missing + "): No such file or directory"},
        {"one device twice",
         {port1, port1},
         m_log,
         "COM1 and COM2 are both '" + port1 + "': give each port a device of its own"},
        {"one device under two names",
         {port1, link},
         m_log,
         "COM1 and COM2 are both '" + port1 + "': give each port a device of its own"},
        {"a rate no port takes", {port1, port2, "--baud", "4000001"}, m_log, ""},
        {"a log that cannot be made",
         {port1, port2},
         noFolder,
         "cannot open the log file " + noFolder + ": No such file or directory (no folder " + m_dir.File("no") + ")"},
    };
    const std::string waiting1 = "waiting on port 1";
    const std::string waiting2 = "waiting on port 2!";
    ASSERT_TRUE(m_com1.Send(waiting1));
    ASSERT_TRUE(m_com2.Send(waiting2));
    ASSERT_TRUE(m_com1.WaitForWaiting(static_cast<int>(waiting1.size()), 10s));
    ASSERT_TRUE(m_com2.WaitForWaiting(static_cast<int>(waiting2.size()), 10s));
    for (const TRefusedStart& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", c.log});
        const TProgramRun run = RunProgram(args, {}, 60s);
        ASSERT_TRUE(run.started) << run.spawnError;
        if (c.error.empty())
        {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(run.err.find("4000001"), std::string::npos) << run.err;
        }
        else
        {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "tamrisk-capture: " + c.error + "\n");
        }
        EXPECT_EQ(ReadWholeFile(m_log), old);
        EXPECT_FALSE(std::filesystem::exists(noFolder));
        EXPECT_EQ(m_com1.Waiting(), static_cast<int>(waiting1.size()));
        EXPECT_EQ(m_com2.Waiting(), static_cast<int>(waiting2.size()));
        EXPECT_TRUE(DeviceIsFree(port1));
        EXPECT_TRUE(DeviceIsFree(port2));
    }
}

// A second Ctrl-C, or SIGTERM, while the capture stops does not cut the stop
// short: the program says it is still writing, ends with status 0 and every
// byte fed before the first signal is in the log.
TEST_F(CaptureProgram, ASecondSignalDuringTheStopLetsItFinish)
{
    for (const int second : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(second == SIGINT ? "SIGINT" : "SIGTERM");
        FillLog();
        TCaptureProcess capture(PROGRAM, {m_com1.SlavePath(), m_com2.SlavePath(), "--baud", "921600", "-o", m_log},
                                m_err);
        ASSERT_TRUE(capture.Started());
        ASSERT_TRUE(Capturing(capture, m_com1.SlavePath()) && Capturing(capture, m_com2.SlavePath()))
            << ReadWholeFile(m_err);
        const std::vector<uint8_t> first = FeedBytes(300000, 5);
        const std::vector<uint8_t> second_ = FeedBytes(300000, 6);
        FeedBoth(first, second_);
        // Once the first signal is taken the stop has begun, and it lasts at
        // least one read of each port's silence: the second comes during it.
        capture.Signal(SIGINT);
        ASSERT_TRUE(WaitUntil([&] { return !capture.Pending(SIGINT); }));
        capture.Signal(second);
        ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
        const TVerifyResult result = VerifyLogFile(m_log, true, {{"COM1", &first}, {"COM2", &second_}});
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.Missing({{"COM1", &first}, {"COM2", &second_}}), 0u);
        EXPECT_EQ(ReadWholeFile(m_err), "tamrisk-capture: still writing the log; it ends once everything is written\n"
                                        "tamrisk-capture: stopped; all 600000 bytes captured are in the log file\n");
    }
}

// --events on a capture whose first adapter is unplugged and plugged in again:
// the log marks it among the records, and tamrisk-log hands the marks on to
// Wireshark (tshark reads the event types and comments), to a CSV reader and
// to its summary.
TEST_F(CaptureProgram, EventsMarkAnUnplugAndAReturnForTamriskLog)
{
    const std::string link = m_dir.File("adapter");
    auto adapter = std::make_unique<TPtyPair>();
    ASSERT_TRUE(adapter->IsOpen());
    std::filesystem::create_symlink(adapter->SlavePath(), link);
    FillLog();
    TCaptureProcess capture(PROGRAM, {link, m_com2.SlavePath(), "--baud", "115200", "--events", "-o", m_log}, m_err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(Capturing(capture, adapter->SlavePath()) && capture.Holds(m_com2.SlavePath())) << ReadWholeFile(m_err);
    const auto logHas = [&](const std::string& text) {
        return WaitUntil([&] { return ReadWholeFile(m_log).find(text) != std::string::npos; });
    };

    ASSERT_TRUE(adapter->Send(std::string("AT\r")));
    ASSERT_TRUE(logHas("41 54 0D ")) << ReadWholeFile(m_log);
    adapter->CloseMaster();
    std::filesystem::remove(link);
    ASSERT_TRUE(logHas("-- lost --")) << ReadWholeFile(m_log);
    ASSERT_TRUE(m_com2.Send(std::string("OK")));
    ASSERT_TRUE(logHas("4F 4B ")) << ReadWholeFile(m_log);
    adapter = std::make_unique<TPtyPair>();
    ASSERT_TRUE(adapter->IsOpen());
    std::filesystem::create_symlink(adapter->SlavePath(), link);
    ASSERT_TRUE(logHas("-- back --")) << ReadWholeFile(m_log);
    ASSERT_TRUE(adapter->Send(std::string("x")));
    ASSERT_TRUE(logHas("78 ")) << ReadWholeFile(m_log);
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_err);
    ASSERT_EQ(MaskTimes(ReadWholeFile(m_log)).text,
              "\nCOM1 T -- capture started --\nCOM2 T -- capture started --\nCOM1 T: 41 54 0D "
              "\nCOM1 T -- lost --\nCOM2 T: 4F 4B \nCOM1 T -- back --\nCOM1 T: 78 "
              "\nCOM1 T -- capture stopped --\nCOM2 T -- capture stopped --");

    const std::string pcapng = m_dir.File("capture.pcapng");
    const TProgramRun exported = RunProgram({LogTool(), "pcapng", m_log, "-o", pcapng});
    ASSERT_TRUE(exported.Succeeded()) << Describe(exported);
    std::vector<std::vector<std::string>> frames;
    std::string error;
    ASSERT_TRUE(
        TsharkFields(pcapng, {"frame.interface_name", "rtacser.eventtype", "frame.comment", "data"}, frames, error))
        << error;
    for (auto& frame : frames)
        frame.resize(4);
    using TFields = std::vector<std::string>;
    EXPECT_EQ(frames, (std::vector<TFields>{{"COM1", "0x00", "capture started", ""},
                                            {"COM2", "0x00", "capture started", ""},
                                            {"COM1", "0x02", "", "41540d"},
                                            {"COM1", "0x05", "lost", ""},
                                            {"COM2", "0x02", "", "4f4b"},
                                            {"COM1", "0x00", "back", ""},
                                            {"COM1", "0x02", "", "78"},
                                            {"COM1", "0x06", "capture stopped", ""},
                                            {"COM2", "0x06", "capture stopped", ""}}));

    const std::string csv = m_dir.File("capture.csv");
    const TProgramRun table = RunProgram({LogTool(), "csv", m_log, "-o", csv});
    ASSERT_TRUE(table.Succeeded()) << Describe(table);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ReadCsvWithPython(csv, rows, error)) << error;
    std::vector<TFields> shown;
    for (const auto& row : rows)
        shown.push_back(row.size() == 4 ? TFields{row[0], row[2], row[3]} : row);
    EXPECT_EQ(shown, (std::vector<TFields>{{"port", "bytes_hex", "text"},
                                           {"COM1", "", "-- capture started --"},
                                           {"COM2", "", "-- capture started --"},
                                           {"COM1", "41 54 0D", "AT\u240D"},
                                           {"COM1", "", "-- lost --"},
                                           {"COM2", "4F 4B", "OK"},
                                           {"COM1", "", "-- back --"},
                                           {"COM1", "78", "x"},
                                           {"COM1", "", "-- capture stopped --"},
                                           {"COM2", "", "-- capture stopped --"}}));

    const TProgramRun stats = RunProgram({LogTool(), "stats", m_log});
    ASSERT_TRUE(stats.Succeeded()) << Describe(stats);
    EXPECT_NE(stats.out.find("HEX log, 3 records"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("event lines per port:\n"
                             "  COM1: 4 (capture started 1, lost 1, back 1, capture stopped 1)\n"
                             "  COM2: 2 (capture started 1, capture stopped 1)\n"),
              std::string::npos)
        << stats.out;
}

TEST_F(CaptureProgram, ARefusedCommandLineGivesItsFaultAndTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--baud", "49", "a", "b", "-o", "x"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "-o", "x"},
        {"COM99=/dev/x", "-o", "x"},           {"a", "b"},
        {"a", "b", "-o", "x", "--frobnicate"},
    };
    for (const std::vector<std::string>& args : cases)
    {
        std::vector<std::string> all{PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        const TProgramRun run = RunProgram(all, {}, 60s);
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_EQ(run.err.compare(0, 17, "tamrisk-capture: "), 0) << run.err;
        const size_t lineEnd = run.err.find('\n');
        EXPECT_EQ(run.err.compare(lineEnd + 1, 22, "Usage: tamrisk-capture"), 0) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const TProgramRun help = RunProgram({PROGRAM, "--help"}, {}, 60s);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.compare(0, 22, "Usage: tamrisk-capture"), 0);
}

}  // namespace
