// The fixture of every GUI test that runs the real main window. GoogleTest,
// wxWidgets and the GUI library.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/GuiTestSupport.h"
#include "support/PtyPair.h"
#include "support/SettingsFileFixture.h"
#include "support/TempDir.h"
#include "support/TestMainWindow.h"
#include "support/ToolkitAssert.h"

// Owns a settings file, a main window made on it the way the program makes
// it (gMainFrame points at it, its tick counters start at 0), and a scratch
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
    // store and both readers.
    bool MakeFrame(std::optional<std::string> settings = SettingsText(2, 5, 4));

    // Closes the window as its close box does and waits until it has gone,
    // with its readers stopped and the settings saved.
    void CloseFrame();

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

    TPtyPair m_pty1;
    TPtyPair m_pty2;
};
