// Shared pieces of the byte-sink tests: a source that names a port, and a
// main window whose log file is created through its own "Create Log file"
// command, offered chunks the way a reader offers them.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/TCommInterface.h"
#include "capture/TCommunication.h"
#include "support/LogReadBack.h"
#include "support/MainWindowTest.h"
#include "support/PtyPair.h"

// What the sink asks of a reader: its port's display name.
class NamedSource : public TCommInterface
{
public:
    explicit NamedSource(const char* name) : m_name(name) {}
    wxString GetPortName() override { return m_name; }
    wxString GetPortPath() override { return wxString(); }
    wxString GetBaudRateName() override { return wxString(); }
    bool IsStopRequested() override { return false; }

private:
    wxString m_name;
};

class SinkFrameTest : public TMainWindowTest
{
protected:
    // A main window writing the log file `name` in the scratch folder, in HEX
    // or BIN, with break detection after `breakText` (null: off) from no
    // match. Returns the log file's path.
    std::string StartLog(const char* name, bool hex, const char* breakText = nullptr)
    {
        MakeFrame();
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(m_frame->CreateLogFile(path)) << path;
        EXPECT_NE(gLogFile.load(), nullptr);
        gBreakMatch = 0;
        m_frame->m_hexMode = hex;
        m_frame->m_breakEnabled = breakText != nullptr;
        if (breakText)
            m_frame->SetBreakPattern(wxString::FromUTF8(breakText));
        return path;
    }

    // Offers one chunk the way a reader does once; returns the sink's answer.
    int Offer(const char* port, const std::string& bytes)
    {
        NamedSource source(port);
        std::vector<unsigned char> data(bytes.begin(), bytes.end());
        return m_frame->ProcessByte(&source, data.data(), static_cast<unsigned>(data.size()),
                                    TChunkOrigin{nullptr, std::chrono::system_clock::now()});
    }
};

// A capture of two pseudo-terminals through the main window's readers. COM3
// opens a link that the test points at a pseudo-terminal of its own, as udev
// points /dev/serial/by-id names at the adapter of the day, so that its
// adapter can be unplugged and plugged in again; COM4 opens a
// pseudo-terminal directly.
class UnpluggableCaptureTest : public SinkFrameTest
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
        m_frame->m_hexMode = hex;
        m_frame->OpenPorts();
        ASSERT_TRUE(gComm1->m_opened && gComm2->m_opened);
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

// The log file's size limit set low: writes past it fail with EFBIG, as on a
// full disk, after a partial write up to the limit.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
    }
    ~FileSizeLimit()
    {
        Lift();
        signal(SIGXFSZ, m_oldHandler);
    }
    bool Set(rlim_t bytes)
    {
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void Lift() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

