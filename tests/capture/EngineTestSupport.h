// SPDX-License-Identifier: GPL-3.0-or-later
// A capture engine reading two pseudo-terminals into a log file in a scratch
// folder, with the far ends of both lines for the test to feed. COM3 and COM4
// are pointed at the pseudo-terminals for the test's run. GoogleTest, the
// capture library and the test-support library; no display.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/PortRows.h"
#include "capture/TCaptureEngine.h"
#include "serial/PortTables.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

class EngineTest : public ::testing::Test
{
protected:
    static constexpr unsigned COM3 = 2;
    static constexpr unsigned COM4 = 3;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        ASSERT_TRUE(m_com3.IsOpen() && m_com4.IsOpen());
        ASSERT_TRUE(SetPortDevicePath(COM3, m_com3.SlavePath()));
        ASSERT_TRUE(SetPortDevicePath(COM4, m_com4.SlavePath()));
        m_log = m_dir.File("capture.log");
    }

    void TearDown() override
    {
        m_engine.reset();
        SetPortDevicePath(COM3, DefaultPortDevicePath(COM3));
        SetPortDevicePath(COM4, DefaultPortDevicePath(COM4));
    }

    // An engine on COM3 and COM4 at `baudIndex`, in HEX or BIN, started; with
    // `logFile` its log file open, and with `open` both ports open.
    void Start(unsigned baudIndex, bool hex, bool logFile = true, bool open = true,
               size_t queueBytes = TCaptureEngine::DEFAULT_QUEUE_BYTES)
    {
        m_engine = std::make_unique<TCaptureEngine>(queueBytes);
        SetPortRow(*m_engine, 0, COM3);
        SetPortRow(*m_engine, 1, COM4);
        SetBaudRow(*m_engine, static_cast<uint8_t>(baudIndex));
        m_engine->SetHexMode(hex);
        ASSERT_TRUE(m_engine->Start());
        if (logFile)
        {
            ASSERT_TRUE(m_engine->OpenLogFile(m_log));
        }
        if (open)
        {
            ASSERT_TRUE(m_engine->OpenPorts());
        }
    }

    // Waits until the engine has written `bytes` received bytes.
    bool WaitForSaved(uint64_t bytes, std::chrono::milliseconds limit = 60s)
    {
        return WaitUntil([&] { return m_engine->SavedBytes() >= bytes; }, limit);
    }

    // Waits until the engine has read `bytes` of the port's bytes and holds
    // them for the writer.
    bool WaitForQueued(unsigned port, uint64_t bytes)
    {
        return WaitUntil([&] { return m_engine->QueuedBytes(port) >= bytes; });
    }

    std::string Log() const { return ReadWholeFile(m_log); }

    TTempDir m_dir{"tamrisk-engine"};
    TPtyPair m_com3;
    TPtyPair m_com4;
    std::string m_log;
    std::unique_ptr<TCaptureEngine> m_engine;
};
