// SPDX-License-Identifier: GPL-3.0-or-later
// Adapters that come and go, on the real main window: a port whose device
// hangs up is shown as lost while the other port goes on, the same device path
// is opened again when it returns and capture goes on under the same name,
// closing the ports ends the waiting, and the line error line shows "n/a"
// for pseudo-terminals, whose driver keeps no counters.
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/PtyPair.h"
#include "window/WindowCaptureSupport.h"

namespace {

using namespace std::chrono_literals;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class DeviceReturn : public UnpluggableCaptureTest
{
protected:
    void Start() { StartCapture(false); }

    bool WaitForStatus(const wxString& text)
    {
        return WaitFor([&] { return m_frame->Status(1) == text; });
    }

    bool WaitForPayload(const std::string& port, const std::string& text)
    {
        return WaitFor([&] { return Payload(port) == text; });
    }

    std::string Payload(const std::string& port)
    {
        std::vector<TReadBackRecord> records;
        std::string error;
        if (!ReadLog(ReadWholeFile(m_log), TLogForm::Bin, records, error))
            return "unreadable log: " + error;
        std::string payload;
        for (const TReadBackRecord& record : records)
            if (record.port == port)
                payload.append(record.bytes.begin(), record.bytes.end());
        return payload;
    }
};

TEST_F(DeviceReturn, ALostDeviceIsShownAndCaptureGoesOnWhenItReturns)
{
    Start();
    ASSERT_TRUE(m_com3->Send("before;"));
    ASSERT_TRUE(WaitForPayload("COM3", "before;"));

    Unplug();
    EXPECT_TRUE(WaitForStatus("1. Com port COM3 lost. 2. Com port COM4 opened")) << m_frame->Status(1);

    // The other port goes on, and the waiting reader keeps the processor idle.
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_com4.Send("port2;"));
    EXPECT_TRUE(WaitForPayload("COM4", "port2;"));
    WaitFor([] { return false; }, 1s);  // a second of waiting for the device
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT((ProcessCpuSeconds() - cpuBefore) / seconds, 0.25) << "the program kept a core busy while lost";
    EXPECT_EQ(m_frame->Status(1), "1. Com port COM3 lost. 2. Com port COM4 opened");

    PlugIn();
    EXPECT_TRUE(WaitForStatus("1. Com port COM3 opened. 2. Com port COM4 opened")) << m_frame->Status(1);
    ASSERT_TRUE(m_com3->Send("after;"));
    EXPECT_TRUE(WaitForPayload("COM3", "before;after;")) << Payload("COM3");
    EXPECT_EQ(Payload("COM4"), "port2;");
}

TEST_F(DeviceReturn, ClosingThePortsEndsTheWaiting)
{
    Start();
    Unplug();
    ASSERT_TRUE(WaitForStatus("1. Com port COM3 lost. 2. Com port COM4 opened")) << m_frame->Status(1);

    wxCommandEvent close(wxEVT_MENU, ID_CLOSE_PORT);
    close.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(close);
    EXPECT_TRUE(WaitForStatus("1. Com port COM3 closed. 2. Com port COM4 closed")) << m_frame->Status(1);

    // The device returns, and nobody opens it: what it receives stays there.
    PlugIn();
    ASSERT_TRUE(m_com3->Send("unread"));
    ASSERT_TRUE(WaitFor([&] { return m_com3->Waiting() == 6; }));
    EXPECT_FALSE(WaitFor([&] { return m_com3->Waiting() != 6; }, 700ms)) << "the device was opened again";
    EXPECT_EQ(m_frame->Status(1), "1. Com port COM3 closed. 2. Com port COM4 closed");
    EXPECT_EQ(Payload("COM3"), "");
}

TEST_F(DeviceReturn, PseudoTerminalsKeepNoLineErrorCounts)
{
    Start();
    EXPECT_TRUE(WaitFor([&] { return m_frame->ErrorsText() == "COM3 n/a, COM4 n/a"; })) << m_frame->ErrorsText();
}

}  // namespace
