// SPDX-License-Identifier: GPL-3.0-or-later
// The main-window fixture: start-up and teardown as the program does them.
#include "support/MainWindowTest.h"

#include <vector>

#include <wx/weakref.h>

#include "serial/PortTables.h"

void TMainWindowTest::SetUp()
{
    ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
    // Windows of an earlier test go first, so that "the last window" is ours.
    ASSERT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
}

bool TMainWindowTest::MakeFrame(std::optional<std::string> settings)
{
    m_settings.emplace(settings);
    EXPECT_TRUE(m_settings->IsOk()) << m_settings->Error();
    m_frame = new TTestMainWindow;
    gMainFrame = m_frame;
    m_frame->Show();
    const TCaptureSnapshot capture = m_frame->Engine().Snapshot();
    return gSettings && capture.port[0].present && capture.port[1].present;
}

void TMainWindowTest::CloseFrame()
{
    if (!m_frame)
        return;
    wxWeakRef<wxWindow> alive(m_frame);
    m_frame->Close();
    EXPECT_TRUE(WaitFor([&] { return alive.get() == nullptr; }));
    m_frame = nullptr;
    EXPECT_EQ(gMainFrame, nullptr);
}

void TMainWindowTest::TearDown()
{
    // Windows with a parent (the settings dialogs) go with it.
    std::vector<wxWindow*> windows;
    for (wxWindow* window : wxTopLevelWindows)
        if (window->GetParent() == nullptr)
            windows.push_back(window);
    for (wxWindow* window : windows)
        window->Destroy();
    EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
    m_frame = nullptr;
    gMainFrame = nullptr;
    m_settings.reset();
    for (unsigned i = 0; i < PORT_COUNT; ++i)
        SetPortDevicePath(i, DefaultPortDevicePath(i));
}

void TMainWindowPtyTest::SetUp()
{
    TMainWindowTest::SetUp();
    ASSERT_TRUE(m_pty1.IsOpen()) << m_pty1.Error();
    ASSERT_TRUE(m_pty2.IsOpen()) << m_pty2.Error();
}

bool TMainWindowPtyTest::MakeFrameOnPtys(unsigned baudIndex)
{
    if (!MakeFrame(SettingsText(0, 1, baudIndex, {{0, m_pty1.SlavePath()}, {1, m_pty2.SlavePath()}})))
        return false;
    m_frame->OpenPorts();
    const TCaptureSnapshot capture = m_frame->Engine().Snapshot();
    return capture.port[0].opened && capture.port[1].opened;
}

bool TMainWindowPtyTest::Capture(const std::string& bytes)
{
    const uint64_t saved = m_frame->Engine().SavedBytes() + bytes.size();
    return m_pty1.Send(bytes) && WaitFor([&] { return m_frame->Engine().SavedBytes() >= saved; });
}
