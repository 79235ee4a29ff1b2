// A real main window for the controller tests: exposes the controls that the
// commands write, and delivers poll ticks on demand so that the tick counts
// are exact. Every test that builds one also holds a SettingsFileFixture,
// because the window reads and writes Tamrisk.ini.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/TamriskFrame.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsFileFixture.h"

class ControllerTestFrame : public TamriskFrame
{
public:
    ControllerTestFrame() : TamriskFrame(nullptr), m_tickSource(this, POLL_TIMER_ID) {}

    // Stops the window's own timer, so that only Tick() advances the poll.
    void StopPollTimer()
    {
        ASSERT_NE(m_pollTimer, nullptr);
        m_pollTimer->Stop();
    }

    // One poll tick, delivered the way the window's timer delivers it.
    void Tick()
    {
        wxTimerEvent event(m_tickSource);
        ProcessWindowEvent(event);
    }

    // Sends a menu command to the window, as a click on the menu item does.
    void Menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }

    wxString FileNameText() const { return m_fileName->GetValue(); }
    wxString Port1NameText() const { return m_port1Name->GetLabel(); }
    wxString Port2NameText() const { return m_port2Name->GetLabel(); }
    wxString BaudText() const { return m_baudText->GetLabel(); }
    wxString SavedCountText() const { return m_savedCount->GetLabel(); }
    wxString Status(int field) const { return GetStatusBar()->GetStatusText(field); }

    // Where the port row's texts are drawn, in the panel's coordinates.
    wxRect Port2LabelRect() const { return m_port2Label->GetRect(); }
    wxRect Port2NameRect() const { return m_port2Name->GetRect(); }
    wxRect Port1NameRect() const { return m_port1Name->GetRect(); }

    wxTextCtrl* BreakTextCtrl() const { return m_breakText; }
    wxCheckBox* BreakCheck() const { return m_breakCheck; }
    wxRadioBox* FormatRadio() const { return m_formatRadio; }
    wxButton* OpenButton() const { return m_openButton; }
    wxButton* CloseButton() const { return m_closeButton; }

private:
    wxTimer m_tickSource;  // never started: only names the poll timer's id in events
};

// Owns the settings file and one main window; destroys the window the way the
// program does and waits until the toolkit has deleted it.
class FrameTest : public ::testing::Test
{
protected:
    // Settings text for the window: port rows and baud-rate index.
    static std::string Settings(unsigned comm1, unsigned comm2, unsigned baud, const std::string& extra = "")
    {
        return "[Connection]\nComm1Port=" + std::to_string(comm1) + "\nComm2Port=" + std::to_string(comm2) +
               "\nBaudRate=" + std::to_string(baud) + "\n" + extra;
    }

    void MakeFrame(const std::string& settings = Settings(2, 5, 4))
    {
        m_settings.emplace(settings);
        // The program's tick counters start at 0 with the process.
        gPollTicks = 0;
        gRtsPulseTicks = 0;
        m_frame = new ControllerTestFrame;
        m_frame->Show();
    }

    void TearDown() override
    {
        if (m_frame)
        {
            wxWeakRef<wxWindow> alive(m_frame);
            m_frame->Destroy();
            EXPECT_TRUE(WaitFor([&] { return alive.get() == nullptr; }));
            m_frame = nullptr;
        }
        m_settings.reset();
    }

    ControllerTestFrame* m_frame = nullptr;
    std::optional<SettingsFileFixture> m_settings;
};
