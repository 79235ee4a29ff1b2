// The port reader threads on real pseudo-terminals: what reaches the byte
// sink and in which chunks, a sink that refuses, stopping, and opening and
// closing the port from the owner's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "capture/TCommunication.h"
#include "serial/PortTables.h"
#include "serial/SerialTermios2Linux.h"
#include "serial/TSerialPort.h"
#include "support/PtyPair.h"
#include "support/WxBaseEnvironment.h"

namespace {

using namespace std::chrono_literals;

constexpr auto TIMEOUT = 20s;  // generous: the machine is shared and TSan is slow

// A byte sink that records what it is offered and takes all of it, none of it,
// or at most a few bytes per call. Called on the reader thread.
class TestSink : public TCommProcessByteInterface
{
public:
    enum class Mode { Accept, Refuse, TakeThree };

    int ProcessByte(TCommInterface* source, unsigned char* data, unsigned int count,
                    const TChunkOrigin&) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sources.push_back(source);
        if (m_sources.size() > 1000)
            m_sources.erase(m_sources.begin(), m_sources.begin() + 500);
        const std::string offered(reinterpret_cast<const char*>(data), count);
        int taken = 0;
        if (m_mode == Mode::Refuse)
        {
            if (m_refusals > 0 && offered != m_lastRefused)
                m_refusedVaried = true;
            m_lastRefused = offered;
            ++m_refusals;
        }
        else
        {
            taken = m_mode == Mode::TakeThree && count > 3 ? 3 : static_cast<int>(count);
            m_calls.push_back(offered.substr(0, static_cast<size_t>(taken)));
            m_accepted += m_calls.back();
        }
        m_changed.notify_all();
        return taken;
    }

    void SetMode(Mode mode)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_mode = mode;
        m_refusals = 0;
        m_refusedVaried = false;
    }

    // Waits until `condition` (called under the sink's lock) holds.
    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::milliseconds timeout = TIMEOUT)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, timeout, [&] { return condition(); });
    }

    bool WaitForAccepted(size_t size) { return WaitFor([&] { return m_accepted.size() >= size; }); }
    bool WaitForRefusals(size_t count) { return WaitFor([&] { return m_refusals >= count; }); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    std::string Accepted()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_accepted;
    }
    size_t Refusals()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_refusals;
    }
    std::string LastRefused()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lastRefused;
    }
    bool RefusedVaried()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_refusedVaried;
    }
    bool OnlySource(TCommInterface* source)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (TCommInterface* s : m_sources)
            if (s != source)
                return false;
        return !m_sources.empty();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Mode m_mode = Mode::Accept;
    std::vector<TCommInterface*> m_sources;
    std::vector<std::string> m_calls;
    std::string m_accepted;
    std::string m_lastRefused;
    size_t m_refusals = 0;
    bool m_refusedVaried = false;
};

// Polls `condition` until it holds or the time-out has passed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = TIMEOUT)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Points port rows at pseudo-terminals and puts them back afterwards; ends any
// reader thread a failed assertion left running.
class PortReader : public ::testing::Test
{
protected:
    static constexpr unsigned ROW = 11;        // "COM12"
    static constexpr unsigned OTHER_ROW = 12;  // "COM13"
    static constexpr unsigned MISSING_ROW = 13;

    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsOpen()) << m_pty.Error();
        ASSERT_TRUE(m_otherPty.IsOpen()) << m_otherPty.Error();
        ASSERT_TRUE(SetPortDevicePath(ROW, m_pty.SlavePath()));
        ASSERT_TRUE(SetPortDevicePath(OTHER_ROW, m_otherPty.SlavePath()));
        ASSERT_TRUE(SetPortDevicePath(MISSING_ROW, "/dev/tamrisk-no-such-device"));
    }

    void TearDown() override
    {
        for (TCommunication* reader : m_running)
            EXPECT_TRUE(reader->DeleteAndWait(TIMEOUT));
        for (unsigned row : {ROW, OTHER_ROW, MISSING_ROW})
            SetPortDevicePath(row, DefaultPortDevicePath(row));
    }

    // A reader on ROW handing chunks to m_sink, its thread not yet created.
    TCommunication* NewReader(unsigned row = ROW)
    {
        auto* reader = new TCommunication;
        reader->m_portIndex = static_cast<uint8_t>(row);
        reader->m_sink = &m_sink;
        return reader;
    }

    void Start(TCommunication* reader)
    {
        ASSERT_EQ(reader->Create(), wxTHREAD_NO_ERROR);
        m_running.push_back(reader);
        ASSERT_EQ(reader->Run(), wxTHREAD_NO_ERROR);
    }

    // Ends a started reader and expects it to end in time.
    void Stop(TCommunication* reader)
    {
        m_running.erase(std::remove(m_running.begin(), m_running.end(), reader), m_running.end());
        EXPECT_TRUE(reader->DeleteAndWait(TIMEOUT)) << "the reader thread did not end";
    }

    TPtyPair m_pty;
    TPtyPair m_otherPty;
    TestSink m_sink;
    std::vector<TCommunication*> m_running;
};

TEST_F(PortReader, InitialFieldsAndNames)
{
    std::unique_ptr<TCommunication> reader(new TCommunication);
    EXPECT_FALSE(reader->m_opened);
    EXPECT_EQ(reader->m_portIndex.load(), 0);
    EXPECT_EQ(reader->m_baudIndex, 6);
    EXPECT_FALSE(reader->m_rtsCtsFlow);
    EXPECT_FALSE(reader->m_dtrDsrFlow);
    EXPECT_EQ(reader->m_port, nullptr);
    EXPECT_EQ(reader->m_sink, nullptr);
    EXPECT_EQ(reader->GetPortName(), "COM1");
    EXPECT_EQ(reader->GetBaudRateName(), "38400");

    reader->m_portIndex = 9;
    reader->m_baudIndex = 4;
    EXPECT_EQ(reader->GetPortName(), "COM10");
    EXPECT_EQ(reader->GetPortPath(), wxString(DefaultPortDevicePath(9)));
    EXPECT_EQ(reader->GetBaudRateName(), "9600");

    reader->m_portIndex = ROW;
    EXPECT_EQ(reader->GetPortName(), "COM12");
    EXPECT_EQ(reader->GetPortPath(), wxString(m_pty.SlavePath()));
}

TEST_F(PortReader, FiveBytesArrivingTogetherAreOneCall)
{
    TCommunication* reader = NewReader();
    ASSERT_TRUE(reader->OpenPort());
    Start(reader);

    ASSERT_TRUE(m_pty.Send("\x01\x02\x03\x04\x05"));
    ASSERT_TRUE(m_sink.WaitForAccepted(5));
    // A second chunk shows that the first was neither split nor repeated.
    ASSERT_TRUE(m_pty.Send("next"));
    ASSERT_TRUE(m_sink.WaitForAccepted(9));

    const std::vector<std::string> calls = m_sink.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::string("\x01\x02\x03\x04\x05"));
    EXPECT_EQ(calls[1], "next");
    EXPECT_TRUE(m_sink.OnlySource(reader)) << "the sink is told which reader the bytes come from";
    Stop(reader);
}

TEST_F(PortReader, RefusedChunkIsOfferedAgainAndNothingMoreIsRead)
{
    m_sink.SetMode(TestSink::Mode::Refuse);
    TCommunication* reader = NewReader();
    ASSERT_TRUE(reader->OpenPort());
    Start(reader);

    ASSERT_TRUE(m_pty.Send("abc"));
    ASSERT_TRUE(m_sink.WaitForRefusals(50));
    ASSERT_TRUE(m_pty.Send("defgh"));
    ASSERT_TRUE(WaitUntil([&] { return m_pty.Waiting() == 5; })) << "the later bytes reach the device";
    const size_t before = m_sink.Refusals();
    ASSERT_TRUE(m_sink.WaitForRefusals(before + 200));

    EXPECT_EQ(m_sink.LastRefused(), "abc");
    EXPECT_FALSE(m_sink.RefusedVaried()) << "every offer is the same chunk";
    EXPECT_EQ(m_pty.Waiting(), 5) << "the later bytes stay unread while the chunk is refused";

    m_sink.SetMode(TestSink::Mode::Accept);
    ASSERT_TRUE(m_sink.WaitForAccepted(8));
    std::vector<std::string> calls = m_sink.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "abc");
    EXPECT_EQ(m_sink.Accepted(), "abcdefgh");

    // Then a stream longer than one chunk arrives whole and in order.
    std::string stream;
    for (int i = 0; i < 10000; ++i)
        stream += static_cast<char>(i * 7 % 251);
    ASSERT_TRUE(m_pty.Send(stream));
    ASSERT_TRUE(m_sink.WaitForAccepted(8 + stream.size()));
    EXPECT_EQ(m_sink.Accepted(), "abcdefgh" + stream);
    for (const std::string& call : m_sink.Calls())
        EXPECT_LE(call.size(), READ_CHUNK);
    Stop(reader);
}

TEST_F(PortReader, PartlyTakenChunkGoesOnWhereTheSinkStopped)
{
    m_sink.SetMode(TestSink::Mode::TakeThree);
    TCommunication* reader = NewReader();
    ASSERT_TRUE(reader->OpenPort());
    Start(reader);

    ASSERT_TRUE(m_pty.Send("0123456789"));
    ASSERT_TRUE(m_sink.WaitForAccepted(10));
    EXPECT_EQ(m_sink.Calls(), (std::vector<std::string>{"012", "345", "678", "9"}));
    Stop(reader);
}

TEST_F(PortReader, StopWhileAChunkIsRefusedEndsTheThreadAndClosesThePort)
{
    m_sink.SetMode(TestSink::Mode::Refuse);
    TCommunication* reader = NewReader();
    ASSERT_TRUE(reader->OpenPort());
    Start(reader);
    ASSERT_TRUE(m_pty.Send("held back"));
    ASSERT_TRUE(m_sink.WaitForRefusals(10));
    EXPECT_FALSE(DeviceIsFree(m_pty.SlavePath()));

    Stop(reader);
    EXPECT_TRUE(DeviceIsFree(m_pty.SlavePath())) << "the destructor closes the port";
    EXPECT_TRUE(m_sink.Accepted().empty());
}

TEST_F(PortReader, NeverOpenedReaderEndsOnDelete)
{
    TCommunication* reader = NewReader();
    Start(reader);
    ASSERT_TRUE(m_pty.Send("ignored"));
    ASSERT_TRUE(WaitUntil([&] { return m_pty.Waiting() == 7; }));
    Stop(reader);
    EXPECT_TRUE(m_sink.Calls().empty());
    EXPECT_EQ(m_sink.Refusals(), 0u);
    EXPECT_EQ(m_pty.Waiting(), 7) << "a closed port is not read";
}

TEST_F(PortReader, WithoutSinkChunksAreReadAndDropped)
{
    TCommunication* reader = NewReader();
    reader->m_sink = nullptr;
    ASSERT_TRUE(reader->OpenPort());
    Start(reader);
    ASSERT_TRUE(m_pty.Send("dropped"));
    EXPECT_TRUE(WaitUntil([&] { return m_pty.Waiting() == 0; })) << "the bytes are read all the same";
    Stop(reader);
}

TEST_F(PortReader, SecondReaderOnTheSameDeviceCannotOpen)
{
    std::unique_ptr<TCommunication> first(NewReader());
    std::unique_ptr<TCommunication> second(NewReader());

    ASSERT_TRUE(first->OpenPort());
    EXPECT_TRUE(first->m_opened);
    EXPECT_FALSE(second->OpenPort());
    EXPECT_FALSE(second->m_opened);
    EXPECT_NE(second->m_port, nullptr) << "a failed open keeps its closed handle";
    EXPECT_FALSE(second->m_port->IsOpen());

    first->ClosePort();
    EXPECT_TRUE(second->OpenPort()) << "the device is free once the first reader closed it";
}

TEST_F(PortReader, OpenPortReopensWithCurrentSettings)
{
    std::unique_ptr<TCommunication> reader(NewReader());
    TLineSettings line;

    reader->m_baudIndex = 4;
    ASSERT_TRUE(reader->OpenPort());
    ASSERT_TRUE(ReadTermios2Settings(m_pty.Slave(), &line));
    EXPECT_EQ(line.baudRate, 9600u);

    // Changed fields do nothing to the open port ...
    reader->m_baudIndex = 9;
    ASSERT_TRUE(ReadTermios2Settings(m_pty.Slave(), &line));
    EXPECT_EQ(line.baudRate, 9600u);
    // ... until the next OpenPort, which opens the device afresh.
    ASSERT_TRUE(reader->OpenPort());
    EXPECT_TRUE(reader->m_opened);
    ASSERT_TRUE(ReadTermios2Settings(m_pty.Slave(), &line));
    EXPECT_EQ(line.baudRate, 115200u);

    reader->m_portIndex = OTHER_ROW;
    ASSERT_TRUE(reader->OpenPort());
    EXPECT_TRUE(DeviceIsFree(m_pty.SlavePath())) << "the old device is closed";
    EXPECT_FALSE(DeviceIsFree(m_otherPty.SlavePath()));

    // A failed reopen still closes the old device.
    reader->m_portIndex = MISSING_ROW;
    EXPECT_FALSE(reader->OpenPort());
    EXPECT_FALSE(reader->m_opened);
    EXPECT_TRUE(DeviceIsFree(m_otherPty.SlavePath()));
}

TEST_F(PortReader, ClosePort)
{
    std::unique_ptr<TCommunication> reader(NewReader());

    // Without a handle it only clears the flag.
    reader->m_opened = true;
    reader->ClosePort();
    EXPECT_FALSE(reader->m_opened);
    EXPECT_EQ(reader->m_port, nullptr);

    ASSERT_TRUE(reader->OpenPort());
    reader->ClosePort();
    EXPECT_FALSE(reader->m_opened);
    EXPECT_EQ(reader->m_port, nullptr);
    EXPECT_TRUE(DeviceIsFree(m_pty.SlavePath()));
}

TEST_F(PortReader, OpenAndCloseWhileTheThreadReads)
{
    // The owner's thread replaces and destroys the handle while the reader
    // is reading from it; data keeps arriving throughout.
    TCommunication* reader = NewReader();
    Start(reader);
    std::string sent;
    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE(reader->OpenPort());
        const std::string piece = "round" + std::to_string(round) + ";";
        ASSERT_TRUE(m_pty.Send(piece));
        sent += piece;
        ASSERT_TRUE(m_sink.WaitForAccepted(sent.size()));
        if (round % 2 == 1)
            reader->ClosePort();
    }
    EXPECT_EQ(m_sink.Accepted(), sent);
    Stop(reader);
}

TEST_F(PortReader, TwoReadersOnTwoDevices)
{
    TestSink otherSink;
    TCommunication* first = NewReader(ROW);
    TCommunication* second = NewReader(OTHER_ROW);
    second->m_sink = &otherSink;
    ASSERT_TRUE(first->OpenPort());
    ASSERT_TRUE(second->OpenPort());
    Start(first);
    Start(second);

    ASSERT_TRUE(m_pty.Send("one"));
    ASSERT_TRUE(m_otherPty.Send("two"));
    ASSERT_TRUE(m_sink.WaitForAccepted(3));
    ASSERT_TRUE(otherSink.WaitForAccepted(3));
    EXPECT_EQ(m_sink.Accepted(), "one");
    EXPECT_EQ(otherSink.Accepted(), "two");
    EXPECT_TRUE(otherSink.OnlySource(second));

    Stop(first);
    Stop(second);
    EXPECT_TRUE(DeviceIsFree(m_pty.SlavePath()));
    EXPECT_TRUE(DeviceIsFree(m_otherPty.SlavePath()));
}

} // namespace
