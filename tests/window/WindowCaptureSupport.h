// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the window's capture tests: a main window capturing two
// pseudo-terminals, one of which can be unplugged and plugged in again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"
#include "support/PtyPair.h"

// A capture of two pseudo-terminals through the main window's engine. COM3
// opens a link that the test points at a pseudo-terminal of its own, as udev
// points /dev/serial/by-id names at the adapter of the day, so that its
// adapter can be unplugged and plugged in again; COM4 opens a
// pseudo-terminal directly.
class UnpluggableCaptureTest : public TMainWindowTest
{
protected:
    // Both ports open, logging in HEX or BIN into m_log.
    void StartCapture(bool hex)
    {
        m_link = m_dir.File("adapter");
        m_com3 = std::make_unique<TPtyPair>();
        ASSERT_TRUE(m_com3->IsOpen() && m_com4.IsOpen());
        std::filesystem::create_symlink(m_com3->SlavePath(), m_link);
        ASSERT_TRUE(MakeFrame("[Connection]\nComm1Port=2\nComm2Port=3\nBaudRate=9\n[Devices]\nCOM3=" + m_link +
                              "\nCOM4=" + m_com4.SlavePath() + "\n"));
        m_log = m_dir.File("capture.log");
        ASSERT_TRUE(m_frame->CreateLogFile(m_log));
        m_frame->SelectFormat(hex);
        m_frame->OpenPorts();
        const TCaptureSnapshot capture = m_frame->Engine().Snapshot();
        ASSERT_TRUE(capture.port[0].opened && capture.port[1].opened);
    }

    // Unplugs COM3's adapter: the line hangs up and the device node goes.
    void Unplug()
    {
        m_com3->CloseMaster();
        std::filesystem::remove(m_link);
    }

    // Plugs a new adapter in under the same name.
    void PlugIn()
    {
        m_com3 = std::make_unique<TPtyPair>();
        ASSERT_TRUE(m_com3->IsOpen());
        std::filesystem::create_symlink(m_com3->SlavePath(), m_link);
    }

    std::string m_link;
    std::string m_log;
    std::unique_ptr<TPtyPair> m_com3;
    TPtyPair m_com4;
};
