// SPDX-License-Identifier: GPL-3.0-or-later
// The capture engine's stop when a part of it hangs: a driver whose read
// never returns, or a log file that takes no more. The stop ends all the
// same, what the other port received is written, and a reader left behind
// ends on its own once its read returns. No display.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// How long a stop may take: the readers' second and the writer's second
// without progress, with two seconds to spare for a loaded machine.
constexpr auto STOP_BOUND = TCaptureEngine::READERS_WAIT + TCaptureEngine::DEFAULT_WRITER_WAIT + 2s;

// Two devices: the first delivers `data` once, the second's read never
// returns until the test lets it go, as a driver that ignores its
// time-outs; with `hangAfterFirstByte`, the second delivers one byte first
// and hangs in the same read, and the first talks only once it hangs. Every
// device it opened is closed again before it goes.
class THangingLayer : public TSerialLayerInterface
{
public:
    static constexpr TSerialHandle TALKING = 10;
    static constexpr TSerialHandle HANGING = 11;

    explicit THangingLayer(std::string data, bool hangAfterFirstByte = false)
        : m_data(std::move(data)), m_hangAfterFirstByte(hangAfterFirstByte)
    {}

    TSerialHandle OpenDevice(const char* path) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_open;
        return std::string(path) == "hang" ? HANGING : TALKING;
    }
    bool GetLineSettings(TSerialHandle, TLineSettings* settings) override
    {
        *settings = TLineSettings{};
        return true;
    }
    bool SetLineSettings(TSerialHandle, const TLineSettings&) override { return true; }
    bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        *got = false;
        if (handle == HANGING)
        {
            if (m_hangAfterFirstByte && !m_firstByteGiven)
            {
                *byte = 'X';
                *got = true;
                m_firstByteGiven = true;
                return true;
            }
            m_hanging = true;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_released; });
            return true;
        }
        if (m_data.empty() || (m_hangAfterFirstByte && !m_hanging))
        {
            m_changed.wait_for(guard, std::chrono::milliseconds(waitMs));
            return true;
        }
        *byte = static_cast<uint8_t>(m_data[0]);
        m_data.erase(0, 1);
        *got = true;
        m_talking = true;
        return true;
    }
    bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (handle == HANGING && m_firstByteGiven)
        {
            // The rest of the record that began with the first byte never comes.
            m_hanging = true;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_released; });
            *bytesRead = 0;
            return true;
        }
        // The line starts talking once the reader waits for it: nothing waits
        // in the driver at the open.
        const size_t n = !m_talking || handle == HANGING ? 0 : std::min(m_data.size(), static_cast<size_t>(count));
        m_data.copy(static_cast<char*>(buffer), n);
        m_data.erase(0, n);
        *bytesRead = static_cast<int32_t>(n);
        return true;
    }
    bool GetLineErrors(TSerialHandle, TLineErrorCounts*) override { return false; }
    bool RequestLowLatency(TSerialHandle) override { return false; }
    void CloseDevice(TSerialHandle) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_open;
        m_changed.notify_all();
    }

    bool WaitUntilHanging()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, 30s, [this] { return m_hanging; });
    }
    // Lets the hanging read return, then waits until every device is closed.
    bool ReleaseAndWaitForClose()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
        return m_changed.wait_for(guard, 30s, [this] { return m_open == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_data;
    int m_open = 0;
    bool m_hanging = false;
    bool m_released = false;
    bool m_talking = false;  // a byte was delivered: the rest may be taken
    const bool m_hangAfterFirstByte;
    bool m_firstByteGiven = false;
};

class EngineStop : public ::testing::Test
{
protected:
    static constexpr unsigned COM5 = 4;
    static constexpr unsigned COM6 = 5;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        ASSERT_TRUE(SetPortDevicePath(COM5, "talk"));
        ASSERT_TRUE(SetPortDevicePath(COM6, "hang"));
    }
    void TearDown() override
    {
        SetPortDevicePath(COM5, DefaultPortDevicePath(COM5));
        SetPortDevicePath(COM6, DefaultPortDevicePath(COM6));
    }

    // An engine on `layer`, COM5 and COM6 open, logging into `log`, started.
    void StartOn(THangingLayer& layer, const std::string& log, std::unique_ptr<TCaptureEngine>& engine)
    {
        engine = std::make_unique<TCaptureEngine>(TCaptureEngine::DEFAULT_QUEUE_BYTES, std::chrono::steady_clock::now(),
                                                  &layer);
        SetPortRow(*engine, 0, COM5);
        SetPortRow(*engine, 1, COM6);
        SetBaudRow(*engine, 9);
        ASSERT_TRUE(engine->OpenPorts());
        ASSERT_TRUE(engine->OpenLogFile(log));
        ASSERT_TRUE(engine->Start());
    }

    TTempDir m_dir{"tamrisk-engine-stop"};
};

TEST_F(EngineStop, AReadThatNeverReturnsDoesNotHoldTheStop)
{
    const std::string log = m_dir.File("capture.log");
    THangingLayer layer("AT\r");
    std::unique_ptr<TCaptureEngine> engine;
    ASSERT_NO_FATAL_FAILURE(StartOn(layer, log, engine));
    ASSERT_TRUE(layer.WaitUntilHanging());
    ASSERT_TRUE(WaitUntil([&] { return engine->SavedBytes() == 3; }));

    // The engine's own bound of about two seconds, with two to spare for a
    // loaded machine; a stop that waited for the hanging read would never end.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine->Stop()) << "the log took everything";
    EXPECT_LT(std::chrono::steady_clock::now() - begun, STOP_BOUND);
    engine.reset();
    EXPECT_EQ(MaskTimes(ReadWholeFile(log)).text, "\nCOM5 T: 41 54 0D ");

    // The reader left behind ends once its read returns, and closes its
    // device; the layer must outlive it.
    EXPECT_TRUE(layer.ReleaseAndWaitForClose());
}

// A read that hangs after its first byte has begun a record that would come
// first in the log: the other port's later record waits behind it. The stop
// gives the hung read up, writes the other port's record all the same and
// names the port it left behind.
TEST_F(EngineStop, AReadHungAfterItsFirstByteHoldsNothingBackAtTheStop)
{
    const std::string log = m_dir.File("capture.log");
    THangingLayer layer("AT\r", true);
    std::unique_ptr<TCaptureEngine> engine;
    ASSERT_NO_FATAL_FAILURE(StartOn(layer, log, engine));
    ASSERT_TRUE(layer.WaitUntilHanging());
    // COM5's record is read, and held back behind COM6's read in progress.
    ASSERT_TRUE(WaitUntil([&] { return engine->QueuedBytes(0) == 3; }));
    EXPECT_EQ(engine->SavedBytes(), 0u);

    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine->Stop()) << "the log took everything queued";
    EXPECT_LT(std::chrono::steady_clock::now() - begun, STOP_BOUND);
    const TCaptureSnapshot stopped = engine->Snapshot();
    ASSERT_EQ(stopped.port.size(), 2u);
    EXPECT_FALSE(stopped.port[0].leftBehind);
    EXPECT_TRUE(stopped.port[1].leftBehind) << "the hung port is named";
    engine.reset();
    EXPECT_EQ(MaskTimes(ReadWholeFile(log)).text, "\nCOM5 T: 41 54 0D ");
    EXPECT_TRUE(layer.ReleaseAndWaitForClose());
}

}  // namespace
