// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's settings store and capture engine on a real window: made
// at start-up from Tamrisk.ini, ended and saved when the program quits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/fileconf.h>
#include <wx/sstream.h>
#include <wx/weakref.h>

#include "capture/PortRows.h"
#include "serial/PortTables.h"
#include "settings/TCommSettings.h"
#include "support/MainWindowTest.h"

namespace {

class MainWindowSettings : public TMainWindowPtyTest
{
protected:
    static std::unique_ptr<wxFileConfig> Parse(const std::string& text)
    {
        wxStringInputStream in(wxString::FromUTF8(text));
        return std::make_unique<wxFileConfig>(in);
    }
};

TEST_F(MainWindowSettings, QuitEndsBothReadersAndSavesTheCurrentIndexes)
{
    ASSERT_TRUE(MakeFrame(SettingsText(11, 12, 9, {{11, m_pty1.SlavePath()}, {12, m_pty2.SlavePath()}})));

    TCaptureEngine& engine = m_frame->Engine();
    EXPECT_EQ(PortRow(engine, 0), 11);
    EXPECT_EQ(PortRow(engine, 1), 12);
    EXPECT_EQ(BaudRow(engine), 9);
    const TCaptureSnapshot capture = engine.Snapshot();
    for (const TPortSnapshot& port : capture.port)
    {
        EXPECT_TRUE(port.present) << "its reader runs";
        EXPECT_FALSE(port.opened) << "no port is opened at start-up";
    }
    EXPECT_EQ(capture.port[0].rate, BaudRates[9].text);
    EXPECT_EQ(capture.port[1].rate, BaudRates[9].text);
    EXPECT_TRUE(DeviceIsFree(m_pty1.SlavePath()));

    // Both ports open, a chunk waiting that no log file takes, and the
    // user's choices of this run in the store.
    ASSERT_TRUE(engine.OpenPort(0));
    ASSERT_TRUE(engine.OpenPort(1));
    ASSERT_TRUE(m_pty1.Send("pending"));
    EXPECT_FALSE(DeviceIsFree(m_pty1.SlavePath()));
    EXPECT_FALSE(DeviceIsFree(m_pty2.SlavePath()));
    gSettings->m_comm1Port = 3;
    ASSERT_TRUE(gSettings->SetBaudRate(BaudRates[4].rate));

    // "&Quit" from the menu, as the user chooses it.
    wxWeakRef<wxWindow> alive(m_frame);
    m_frame->Menu(ID_QUIT);
    ASSERT_TRUE(WaitFor([&] { return !alive; }));

    EXPECT_EQ(gSettings, nullptr);
    EXPECT_TRUE(DeviceIsFree(m_pty1.SlavePath())) << "reader 1 has ended and closed its port";
    EXPECT_TRUE(DeviceIsFree(m_pty2.SlavePath())) << "reader 2 has ended and closed its port";

    auto saved = Parse(SavedSettings());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "3");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "12");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "4");
    EXPECT_EQ(saved->Read("/Devices/COM12", ""), wxString(m_pty1.SlavePath()));
    EXPECT_EQ(saved->Read("/Devices/COM13", ""), wxString(m_pty2.SlavePath()));
}

TEST_F(MainWindowSettings, FirstStartUsesDefaultsAndWritesTheFileOnClose)
{
    ASSERT_TRUE(MakeFrame(std::nullopt));  // no settings file

    EXPECT_EQ(PortRow(m_frame->Engine(), 0), 0);
    EXPECT_EQ(PortRow(m_frame->Engine(), 1), 0);
    EXPECT_EQ(BaudRow(m_frame->Engine()), 0);
    EXPECT_FALSE(m_settings->Exists());

    CloseFrame();  // the close box

    EXPECT_EQ(gSettings, nullptr);
    ASSERT_TRUE(m_settings->Exists());
    auto saved = Parse(SavedSettings());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "0");
    EXPECT_EQ(saved->Read("/Devices/COM1", ""), wxString(DefaultPortDevicePath(0)));
}

}  // namespace
