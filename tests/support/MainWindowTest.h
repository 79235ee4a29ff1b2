// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of every GUI test that runs the real main window. GoogleTest,
// wxWidgets and the GUI library.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/GuiTestSupport.h"
#include "support/PtyPair.h"
#include "support/SettingsFileFixture.h"
#include "support/TempDir.h"
#include "support/TestMainWindow.h"
#include "support/ToolkitAssert.h"

// Owns a settings file, a main window made on it the way the program makes
// it (gMainFrame points at it), and a scratch
// folder. At the end it destroys the window the way the program does, waits
// until the toolkit has deleted it and every other top-level window a test
// left, and points every port row back at its default device, because the
// table outlives the window.
class TMainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file (nullopt: none), then makes and shows a main
    // window on it. Returns whether the window came up with its settings
    // store and both readers of its capture engine running.
    bool MakeFrame(std::optional<std::string> settings = SettingsText(2, 5, 4));

    // Closes the window as its close box does and waits until it has gone,
    // with its capture stopped and the settings saved.
    void CloseFrame();

    // Feeds both ports at once, each from a thread of its own, until the
    // window has saved what was fed or `limit` has passed; then closes the
    // ports, takes off the devices what a feeder stuck on a full device still
    // had to send, and waits for the feeders. False, with `error`, when a
    // feed failed or not all of it was saved.
    template <typename Bytes>
    bool FeedBoth(TPtyPair& first, const Bytes& firstFeed, TPtyPair& second, const Bytes& secondFeed,
                  std::chrono::seconds limit, std::string& error)
    {
        const uint64_t total = firstFeed.size() + secondFeed.size();
        std::atomic<int> feeding{2};
        std::atomic<bool> sentFirst{false}, sentSecond{false};
        std::thread firstFeeder([&] {
            sentFirst = first.Send(firstFeed);
            --feeding;
        });
        std::thread secondFeeder([&] {
            sentSecond = second.Send(secondFeed);
            --feeding;
        });
        const bool allSaved =
            WaitFor([&] { return feeding.load() == 0 && m_frame->Engine().SavedBytes() >= total; }, limit);
        m_frame->ClosePorts();
        while (feeding.load() != 0)
        {
            pollfd fds[2] = {{first.Slave(), POLLIN, 0}, {second.Slave(), POLLIN, 0}};
            if (poll(fds, 2, 10) > 0)
            {
                char sink[4096];
                for (const pollfd& fd : fds)
                    if (fd.revents & POLLIN)
                        static_cast<void>(read(fd.fd, sink, sizeof sink));
            }
        }
        firstFeeder.join();
        secondFeeder.join();
        if (!sentFirst || !sentSecond)
            error = "a feed could not be written";
        else if (!allSaved)
            error = "saved " + std::to_string(m_frame->Engine().SavedBytes()) + " of " + std::to_string(total);
        return error.empty();
    }

    // The settings file as it is now; empty when there is none.
    std::string SavedSettings() const { return m_settings ? m_settings->Read() : std::string(); }

    TTestMainWindow* m_frame = nullptr;
    std::optional<TSettingsFileFixture> m_settings;
    TTempDir m_dir{"tamrisk-window"};
};

// The same with two pseudo-terminals, for the port rows the test points at
// them.
class TMainWindowPtyTest : public TMainWindowTest
{
protected:
    void SetUp() override;

    // Makes the window with port 1 on COM1 and port 2 on COM2, those two rows
    // on the pseudo-terminals, and opens both ports. False when the window or
    // a port did not come up.
    bool MakeFrameOnPtys(unsigned baudIndex = 9);

    // Sends `bytes` into port 1 and waits until the capture has written them
    // to the log file. False when the send failed or they were not saved.
    bool Capture(const std::string& bytes);

    TPtyPair m_pty1;
    TPtyPair m_pty2;
};
