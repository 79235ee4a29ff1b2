// The main window's settings store and port readers on a real window: made at
// start-up from Tamrisk.ini, ended and saved when the program quits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/fileconf.h>
#include <wx/sstream.h>
#include <wx/weakref.h>

#include "PtyPair.h"
#include "app/TamriskFrame.h"
#include "capture/TCommunication.h"
#include "serial/PortTables.h"
#include "serial/TSerialPort.h"
#include "settings/TCommSettings.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsFileFixture.h"

namespace {

class MainWindowSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty1.IsValid());
        ASSERT_TRUE(m_pty2.IsValid());
        ASSERT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
    }

    void TearDown() override
    {
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
        gMainFrame = nullptr;
        for (unsigned i = 0; i < PORT_COUNT; ++i)
            SetPortDevicePath(i, DefaultPortDevicePath(i));
    }

    // Whether nobody holds the device open.
    static bool DeviceIsFree(const std::string& path)
    {
        TSerialPort probe(path.c_str());
        TSerialParams params;
        params.baudIndex = 4;
        probe.SetParams(&params);
        return probe.Open();
    }

    static std::unique_ptr<wxFileConfig> Parse(const std::string& text)
    {
        wxStringInputStream in(wxString::FromUTF8(text));
        return std::make_unique<wxFileConfig>(in);
    }

    // "&Quit" from the menu, as the user chooses it; returns once the window
    // has gone.
    static bool Quit(TamriskFrame* frame)
    {
        wxWeakRef<TamriskFrame> alive(frame);
        wxCommandEvent quit(wxEVT_MENU, ID_QUIT);
        quit.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(quit);
        return WaitFor([&] { return !alive; });
    }

    PtyPair m_pty1;
    PtyPair m_pty2;
};

TEST_F(MainWindowSettings, QuitEndsBothReadersAndSavesTheCurrentIndexes)
{
    SettingsFileFixture file("[Connection]\nComm1Port=11\nComm2Port=12\nBaudRate=9\n"
                             "[Devices]\nCOM12=" + m_pty1.SlavePath() + "\nCOM13=" + m_pty2.SlavePath() + "\n");
    auto* frame = new TamriskFrame(nullptr);
    gMainFrame = frame;
    frame->Show();

    ASSERT_NE(gSettings, nullptr);
    ASSERT_NE(gComm1, nullptr);
    ASSERT_NE(gComm2, nullptr);
    EXPECT_EQ(gComm1->m_portIndex.load(), 11);
    EXPECT_EQ(gComm2->m_portIndex.load(), 12);
    EXPECT_EQ(gComm1->m_baudIndex, 9);
    EXPECT_EQ(gComm2->m_baudIndex, 9);
    EXPECT_EQ(gComm1->m_sink, static_cast<TCommProcessByteInterface*>(frame));
    EXPECT_EQ(gComm2->m_sink, static_cast<TCommProcessByteInterface*>(frame));
    EXPECT_TRUE(gComm1->IsRunning());
    EXPECT_TRUE(gComm2->IsRunning());
    EXPECT_FALSE(gComm1->m_opened) << "no port is opened at start-up";
    EXPECT_TRUE(DeviceIsFree(m_pty1.SlavePath()));

    // Both ports open, a chunk waiting that no log file takes, and the
    // user's choices of this run in the store.
    ASSERT_TRUE(gComm1->OpenPort());
    ASSERT_TRUE(gComm2->OpenPort());
    ASSERT_TRUE(m_pty1.Send("pending"));
    EXPECT_FALSE(DeviceIsFree(m_pty1.SlavePath()));
    EXPECT_FALSE(DeviceIsFree(m_pty2.SlavePath()));
    gSettings->m_comm1Port = 3;
    gSettings->m_baudRateIndex = 4;

    ASSERT_TRUE(Quit(frame));

    EXPECT_EQ(gComm1, nullptr);
    EXPECT_EQ(gComm2, nullptr);
    EXPECT_EQ(gSettings, nullptr);
    EXPECT_TRUE(DeviceIsFree(m_pty1.SlavePath())) << "reader 1 has ended and closed its port";
    EXPECT_TRUE(DeviceIsFree(m_pty2.SlavePath())) << "reader 2 has ended and closed its port";

    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "3");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "12");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "4");
    EXPECT_EQ(saved->Read("/Devices/COM12", ""), wxString(m_pty1.SlavePath()));
    EXPECT_EQ(saved->Read("/Devices/COM13", ""), wxString(m_pty2.SlavePath()));
}

TEST_F(MainWindowSettings, FirstStartUsesDefaultsAndWritesTheFileOnClose)
{
    SettingsFileFixture file;  // no settings file
    auto* frame = new TamriskFrame(nullptr);
    gMainFrame = frame;
    frame->Show();

    ASSERT_NE(gComm1, nullptr);
    ASSERT_NE(gComm2, nullptr);
    EXPECT_EQ(gComm1->m_portIndex.load(), 0);
    EXPECT_EQ(gComm2->m_portIndex.load(), 0);
    EXPECT_EQ(gComm1->m_baudIndex, 0);
    EXPECT_FALSE(file.Exists());

    // The close box.
    wxWeakRef<TamriskFrame> alive(frame);
    frame->Close();
    ASSERT_TRUE(WaitFor([&] { return !alive; }));

    EXPECT_EQ(gComm1, nullptr);
    EXPECT_EQ(gComm2, nullptr);
    ASSERT_TRUE(file.Exists());
    auto saved = Parse(file.Read());
    EXPECT_EQ(saved->Read("/Connection/Comm1Port", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/Comm2Port", ""), "0");
    EXPECT_EQ(saved->Read("/Connection/BaudRate", ""), "0");
    EXPECT_EQ(saved->Read("/Devices/COM1", ""), wxString(DefaultPortDevicePath(0)));
}

} // namespace
