// SPDX-License-Identifier: GPL-3.0-or-later
// TSerialPort's own logic against a recording layer: the line settings it
// changes and those it keeps, the time-outs, when it closes the device again,
// and when it makes no system call at all.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RecordingSerialLayer.h"
#include "serial/PortTables.h"
#include "serial/TSerialPort.h"
#include "support/TempDir.h"

namespace {

// Settings as a device might report them, every field different from what Open writes.
TLineSettings OddDeviceSettings()
{
    TLineSettings s;
    s.baudRate = 1234;
    s.byteSize = 5;
    s.parity = LINE_PARITY_MARK;
    s.stopBits = STOP_BITS_TWO;
    s.binary = false;
    s.parityCheck = true;
    s.outxCtsFlow = true;
    s.outxDsrFlow = true;
    s.rtsControl = LINE_CONTROL_ENABLE;
    s.dtrControl = LINE_CONTROL_ENABLE;
    for (unsigned i = 0; i < LINE_DEVICE_STATE_SIZE; ++i)
        s.deviceState[i] = static_cast<unsigned char>(0xA0 + i);
    return s;
}

// The listed rate of row `baudIndex`; 0, which no driver is asked for, for a
// row outside the table.
uint32_t RowRate(int32_t baudIndex)
{
    return baudIndex >= 0 && IsValidBaudIndex(static_cast<unsigned>(baudIndex)) ? BaudRates[baudIndex].rate : 0;
}

TSerialParams ParamsWithRate(int32_t baudIndex)
{
    TSerialParams p;
    p.baudRate = RowRate(baudIndex);
    return p;
}

class SerialPortLogic : public ::testing::Test
{
protected:
    SerialPortLogic() { layer.reported = OddDeviceSettings(); }

    // A handle on the recording layer with the rate row `baudIndex` and
    // otherwise default parameters, not yet opened.
    std::unique_ptr<TSerialPort> NewPort(const char* path = "/dev/ttyS0", int32_t baudIndex = 4)
    {
        auto port = std::make_unique<TSerialPort>(path, &layer);
        const TSerialParams params = ParamsWithRate(baudIndex);
        port->SetParams(&params);
        return port;
    }

    TRecordingSerialLayer layer;
};

struct LineCase
{
    const char* name;
    TSerialParams params;
    uint32_t rate;
    uint8_t byteSize, parity, stopBits;
    bool ctsFlow;
    uint8_t rtsControl;
    bool dsrFlow;
    uint8_t dtrControl;
};

TSerialParams MakeParams(int32_t baud, uint8_t bits, int32_t parity, int32_t stop, bool rtsCts, bool dtrDsr)
{
    TSerialParams params;
    params.baudRate = RowRate(baud);
    params.frame = TLineFrame{bits, static_cast<uint8_t>(parity), static_cast<uint8_t>(stop)};
    params.rtsCtsFlow = rtsCts;
    params.dtrDsrFlow = dtrDsr;
    return params;
}

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialPortLineSettings : public SerialPortLogic, public ::testing::WithParamInterface<LineCase>
{};

TEST_P(SerialPortLineSettings, ChangesOnlyTheNamedFields)
{
    const LineCase& c = GetParam();
    TSerialPort port("/dev/ttyS0", &layer);
    port.SetParams(&c.params);
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(layer.applied.size(), 1u);
    const TLineSettings& s = layer.applied[0];

    EXPECT_EQ(s.baudRate, c.rate);
    EXPECT_EQ(s.byteSize, c.byteSize);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.stopBits, c.stopBits);
    EXPECT_TRUE(s.binary);
    EXPECT_FALSE(s.parityCheck);
    EXPECT_EQ(s.outxCtsFlow, c.ctsFlow);
    EXPECT_EQ(s.rtsControl, c.rtsControl);
    EXPECT_EQ(s.outxDsrFlow, c.dsrFlow);
    EXPECT_EQ(s.dtrControl, c.dtrControl);
    // Everything else goes back to the device as it reported it.
    const TLineSettings reported = OddDeviceSettings();
    EXPECT_EQ(0, std::memcmp(s.deviceState, reported.deviceState, LINE_DEVICE_STATE_SIZE));
}

INSTANTIATE_TEST_SUITE_P(
    Params, SerialPortLineSettings,
    ::testing::Values(
        // A new record: one byte of 8 bits, no parity, one stop bit, no handshake.
        LineCase{"DefaultsButTheRate", ParamsWithRate(4), 9600, 8, LINE_PARITY_NONE, STOP_BITS_ONE, false,
                 LINE_CONTROL_DISABLE, false, LINE_CONTROL_DISABLE},
        LineCase{"Slowest_NoHandshake", MakeParams(0, 8, 0, 0, false, false), 600, 8, LINE_PARITY_NONE, STOP_BITS_ONE,
                 false, LINE_CONTROL_DISABLE, false, LINE_CONTROL_DISABLE},
        LineCase{"Fastest_RtsCts", MakeParams(15, 8, 0, 0, true, false), 1843200, 8, LINE_PARITY_NONE, STOP_BITS_ONE,
                 true, LINE_CONTROL_HANDSHAKE, false, LINE_CONTROL_DISABLE},
        LineCase{"9600_DtrDsr", MakeParams(4, 8, 0, 0, false, true), 9600, 8, LINE_PARITY_NONE, STOP_BITS_ONE, false,
                 LINE_CONTROL_DISABLE, true, LINE_CONTROL_HANDSHAKE},
        // Frame values are taken as they are; only their low 8 bits reach the device.
        LineCase{"FrameLow8Bits_Both", MakeParams(7, 7, 0x102, 0x201, true, true), 56000, 7, LINE_PARITY_EVEN,
                 STOP_BITS_ONE_AND_HALF, true, LINE_CONTROL_HANDSHAKE, true, LINE_CONTROL_HANDSHAKE}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(SerialPortLogic, OpenProgramsTheLineAndKeepsTheHandle)
{
    auto port = NewPort("/dev/ttyS1", 9);
    ASSERT_TRUE(port->Open());
    EXPECT_TRUE(port->IsOpen());

    // Low latency is asked for once the line is set.
    const std::vector<TLayerCall> expected = {
        {TLayerOp::Open, 40}, {TLayerOp::GetLine, 40}, {TLayerOp::SetLine, 40}, {TLayerOp::LowLatency, 40}};
    EXPECT_EQ(layer.calls, expected);
    EXPECT_EQ(port->Handle(), 40);
    EXPECT_TRUE(port->LowLatency());
    port->Close();
    EXPECT_FALSE(port->LowLatency());
}

// Most drivers (pseudo-terminals, ACM devices, UARTs) refuse low latency: the
// port is open and reads as any other.
TEST_F(SerialPortLogic, DriverThatRefusesLowLatencyStillOpensAndReads)
{
    layer.failing = {TLayerOp::LowLatency};
    layer.readData = "AB";
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    EXPECT_TRUE(port->IsOpen());
    EXPECT_FALSE(port->LowLatency());
    EXPECT_EQ(layer.CountOf(TLayerOp::LowLatency), 1u);
    EXPECT_EQ(layer.CountOf(TLayerOp::Close), 0u);
    char buffer[16];
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "AB");
}

// A step that fails after the device was opened closes it again, and nothing
// after that step runs.
class SerialPortFailingStep : public SerialPortLogic, public ::testing::WithParamInterface<TLayerOp>
{};

TEST_P(SerialPortFailingStep, ClosesTheDeviceAgain)
{
    layer.failing = {GetParam()};
    auto port = NewPort("/dev/ttyS2");

    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->Handle(), INVALID_SERIAL_HANDLE);
    ASSERT_FALSE(layer.calls.empty());
    EXPECT_EQ(layer.calls.back(), (TLayerCall{TLayerOp::Close, 40}));
    EXPECT_EQ(layer.CountOf(TLayerOp::Close), 1u);
    EXPECT_EQ(layer.calls[layer.calls.size() - 2].op, GetParam());
    EXPECT_EQ(layer.CountOf(TLayerOp::LowLatency), 0u) << "no request on a device that is being closed";

    // Closed: reading and closing make no further calls.
    const size_t before = layer.calls.size();
    char buffer[16];
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    port->Close();
    EXPECT_EQ(layer.calls.size(), before);
}

INSTANTIATE_TEST_SUITE_P(Steps, SerialPortFailingStep, ::testing::Values(TLayerOp::GetLine, TLayerOp::SetLine),
                         [](const ::testing::TestParamInfo<TLayerOp>& info) {
                             return ::testing::PrintToString(info.param);
                         });

TEST_F(SerialPortLogic, DeviceThatCannotBeOpenedIsNotClosed)
{
    layer.failing = {TLayerOp::Open};
    auto port = NewPort("/dev/ttyS3");
    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(layer.calls.size(), 1u);
    EXPECT_EQ(layer.CountOf(TLayerOp::Close), 0u);
}

TEST_F(SerialPortLogic, RateIndexOutsideTableFailsWithoutTouchingTheDevice)
{
    for (int32_t index : {-1, 16, 255, INT32_MIN, INT32_MAX})
    {
        SCOPED_TRACE(index);
        auto port = NewPort("/dev/ttyS0", index);
        EXPECT_FALSE(port->Open());
        EXPECT_FALSE(port->IsOpen());
    }
    // The default record has no rate yet: the owner must set one.
    TSerialPort port("/dev/ttyS0", &layer);
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(layer.calls.empty());
}

TEST_F(SerialPortLogic, ParamsOfAnOpenHandleTakeEffectAtTheNextOpen)
{
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    const size_t callsWhenOpen = layer.calls.size();

    TSerialParams second = ParamsWithRate(9);
    second.rtsCtsFlow = true;
    port->SetParams(&second);
    EXPECT_EQ(layer.calls.size(), callsWhenOpen);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->Handle(), 40);

    // Open on an open handle closes it and opens the device afresh.
    ASSERT_TRUE(port->Open());
    const std::vector<TLayerCall> reopen(layer.calls.begin() + callsWhenOpen, layer.calls.end());
    const std::vector<TLayerCall> expected = {{TLayerOp::Close, 40},
                                              {TLayerOp::Open, 41},
                                              {TLayerOp::GetLine, 41},
                                              {TLayerOp::SetLine, 41},
                                              {TLayerOp::LowLatency, 41}};
    EXPECT_EQ(reopen, expected);
    ASSERT_EQ(layer.applied.size(), 2u);
    EXPECT_EQ(layer.applied[1].baudRate, 115200u);
    EXPECT_EQ(layer.applied[1].rtsControl, LINE_CONTROL_HANDSHAKE);
}

TEST_F(SerialPortLogic, SetParamsIgnoresNullAndItsOwnRecord)
{
    TSerialPort port("/dev/ttyS0", &layer);
    TSerialParams params = MakeParams(11, 7, 1, 2, true, true);
    port.SetParams(&params);
    port.SetParams(nullptr);
    port.SetParams(&port.Params());

    const TSerialParams& kept = port.Params();
    EXPECT_EQ(kept.baudRate, 230400u);
    EXPECT_EQ(kept.frame, (TLineFrame{7, 1, 2}));
    EXPECT_TRUE(kept.rtsCtsFlow);
    EXPECT_TRUE(kept.dtrDsrFlow);
    // Copied, not referenced: the caller's record may change afterwards.
    params.baudRate = 4800;
    EXPECT_EQ(port.Params().baudRate, 230400u);
}

TEST_F(SerialPortLogic, ReadMakesNoCallWhenClosedOrGivenNothing)
{
    char buffer[8];
    auto port = NewPort();
    // A new handle is closed.
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->Handle(), INVALID_SERIAL_HANDLE);
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(layer.calls.empty());

    ASSERT_TRUE(port->Open());
    const size_t callsWhenOpen = layer.calls.size();
    layer.readData = "abc";
    EXPECT_EQ(port->Read(nullptr, 8), 0);
    EXPECT_EQ(port->Read(buffer, 0), 0);
    EXPECT_EQ(port->Read(buffer, -5), 0);
    EXPECT_EQ(layer.calls.size(), callsWhenOpen);

    port->Close();
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(layer.calls.size(), callsWhenOpen + 1);  // the Close only
}

// Counts the first-byte notices of the reads it is handed to.
struct TNoticeCounter : TReadListener
{
    void OnFirstBytes() override { ++notices; }
    int notices = 0;
};

TEST_F(SerialPortLogic, ReadWaitsForTheFirstByteThenTakesTheRest)
{
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    const size_t callsWhenOpen = layer.calls.size();

    layer.readData = "0123456789";
    char buffer[4] = {};
    TNoticeCounter listener;
    ASSERT_EQ(port->Read(buffer, 4, &listener), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(listener.notices, 1);
    const std::vector<TLayerCall> expected = {{TLayerOp::Wait, 40}, {TLayerOp::Take, 40}};
    EXPECT_EQ(std::vector<TLayerCall>(layer.calls.begin() + callsWhenOpen, layer.calls.end()), expected);
    EXPECT_EQ(layer.waits.back(), READ_IDLE_WAIT_MS);

    // The rest is the next record; once nothing is left the read is quiet
    // and tells the listener nothing.
    ASSERT_EQ(port->Read(buffer, 4, &listener), 4);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    ASSERT_EQ(port->Read(buffer, 4, &listener), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(port->Read(buffer, 4, &listener), 0);
    EXPECT_EQ(listener.notices, 3);
}

TEST_F(SerialPortLogic, AFailedWaitIsAFailedReadAndAFailedTakeKeepsWhatCame)
{
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    char buffer[4] = {};

    // Bytes taken before a failure are delivered; the failure shows at the
    // next read, whose wait fails too on a device that is gone.
    layer.readData = "xy";
    layer.failing = {TLayerOp::Take};
    ASSERT_EQ(port->Read(buffer, 4), 1);
    EXPECT_EQ(buffer[0], 'x');

    layer.failing = {TLayerOp::Wait};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->Read(buffer, 4), READ_FAILED);
    // A failure returns only after the idle wait, so that a caller that reads
    // in a loop does not spin. Half of it, as some systems' sleeps end a
    // little before the clock that measures them says.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(READ_IDLE_WAIT_MS / 2));
    EXPECT_TRUE(port->IsOpen());  // a failed read leaves the handle open
    EXPECT_EQ(layer.calls.back(), (TLayerCall{TLayerOp::Wait, 40}));
}

TEST_F(SerialPortLogic, DeviceNameIsStoredWholeAndPassedUnchanged)
{
    const std::string longName = "/dev/" + std::string(5000, 'x');
    for (const std::string& name : {std::string("\\\\.\\COM10"), longName})
    {
        auto port = NewPort(name.c_str());
        EXPECT_EQ(std::string(port->DeviceName()), name);
        ASSERT_TRUE(port->Open());
    }
    ASSERT_EQ(layer.openedPaths.size(), 2u);
    EXPECT_EQ(layer.openedPaths[0], "\\\\.\\COM10");
    EXPECT_EQ(layer.openedPaths[0].size(), 9u);
    EXPECT_EQ(layer.openedPaths[1], longName);
}

TEST_F(SerialPortLogic, HandleWithoutNameNeverOpens)
{
    auto port = NewPort(nullptr);
    EXPECT_FALSE(port->Open());
    EXPECT_TRUE(layer.calls.empty());
}

TEST_F(SerialPortLogic, DestroyingAnOpenHandleClosesItOnce)
{
    {
        auto port = NewPort();
        ASSERT_TRUE(port->Open());
        port->Close();
        port->Close();
        ASSERT_TRUE(port->Open());
    }
    EXPECT_EQ(layer.CountOf(TLayerOp::Close), 2u);
    EXPECT_EQ(layer.calls.back(), (TLayerCall{TLayerOp::Close, 41}));
}

}  // namespace

// The pause that ends a record: 3.5 characters of ten bits at the port's rate, rounded up to whole milliseconds, never below 1 ms.
TEST(ReadGap, ThreeAndAHalfCharacterTimesAtTheRate)
{
    const struct
    {
        uint32_t rate;
        uint32_t gapMs;
    } cases[] = {
        {600, 59},     // 58.3 ms
        {9600, 4},     // 3.65 ms
        {19200, 2},    // 1.82 ms
        {35000, 1},    // exactly 1 ms
        {38400, 1},    // 0.91 ms: the floor
        {1843200, 1},  // 0.02 ms: the floor
        {0, 1},        // no rate: the floor, never a division by zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadGapMs(c.rate), c.gapMs) << c.rate << " baud";
}

#ifndef _WIN32
// The record gap is the rate's, or the adapter's latency timer and a
// millisecond where its driver states a longer one: an adapter hands on a
// message in pieces that far apart.
TEST(RecordGap, NeverShorterThanTheAdaptersLatencyTimer)
{
    TTempDir dir("tamrisk-gap");
    ASSERT_TRUE(dir.IsValid());
    const std::string device = dir.File("ttyUSB7");
    std::ofstream(device) << "";
    const std::string sysfs = dir.File("sys");
    const std::string attribute = sysfs + "/class/tty/ttyUSB7/device";
    std::filesystem::create_directories(attribute);
    const struct
    {
        uint8_t baudIndex;
        const char* latency;  // null: the driver states none
        std::chrono::milliseconds gap;
    } cases[] = {
        {9, nullptr, std::chrono::milliseconds(1)},  // 115200 baud
        {9, "16", std::chrono::milliseconds(17)},    // FTDI's default
        {9, "1", std::chrono::milliseconds(2)},      // in low latency
        {0, "16", std::chrono::milliseconds(59)},    // 600 baud: the rate's gap is longer
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.latency ? c.latency : "none");
        std::filesystem::remove(attribute + "/latency_timer");
        if (c.latency)
            std::ofstream(attribute + "/latency_timer") << c.latency << "\n";
        TRecordingSerialLayer layer;
        TSerialPort port(device.c_str(), &layer);
        port.SetSysfsRoot(sysfs);
        const TSerialParams params = ParamsWithRate(c.baudIndex);
        port.SetParams(&params);
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(port.RecordGap(), std::chrono::microseconds(c.gap));
    }
}
#endif

// The line errors since the port was opened, from the driver's counters,
// which count from whenever the driver began.
TEST_F(SerialPortLogic, LineErrorsCountedSinceTheOpenAndNeverGoingDown)
{
    auto overruns = [](uint32_t n) {
        TLineErrorCounts c;
        c.overrun = n;
        c.framing = n / 2;
        return c;
    };
    const struct
    {
        const char* what;
        std::vector<TLineErrorCounts> driver;  // at the open, then at each look
        std::vector<uint32_t> overrunsSeen;    // what each look reports
    } cases[] = {
        {"nothing new", {overruns(7), overruns(7)}, {0}},
        {"counts rise after the open", {overruns(7), overruns(9), overruns(12)}, {2, 5}},
        {"the driver starts again from zero", {overruns(7), overruns(9), overruns(1), overruns(4)}, {2, 3, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        layer.lineErrors = c.driver;
        auto port = NewPort();
        ASSERT_TRUE(port->Open());
        uint32_t before = 0;
        for (const uint32_t want : c.overrunsSeen)
        {
            TLineErrorCounts seen;
            ASSERT_TRUE(port->LineErrors(&seen));
            EXPECT_EQ(seen.overrun, want);
            EXPECT_GE(seen.overrun, before);
            before = seen.overrun;
        }
    }
}

TEST_F(SerialPortLogic, LineErrorsEveryKindIsCountedOnItsOwn)
{
    layer.lineErrors = {TLineErrorCounts{1, 2, 3, 4, 5}, TLineErrorCounts{2, 4, 6, 8, 10}};
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    TLineErrorCounts seen;
    ASSERT_TRUE(port->LineErrors(&seen));
    EXPECT_EQ(seen, (TLineErrorCounts{1, 2, 3, 4, 5}));
}

TEST_F(SerialPortLogic, LineErrorsAReopenCountsFromZeroAndAClosedHandleIsNotTouched)
{
    TLineErrorCounts c;
    c.parity = 10;
    layer.lineErrors = {c};
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    c.parity = 13;
    layer.lineErrors = {c};
    TLineErrorCounts seen;
    ASSERT_TRUE(port->LineErrors(&seen));
    EXPECT_EQ(seen.parity, 3u);

    // Closed: the counts of the last open, without a look at the driver.
    port->Close();
    const size_t looks = layer.lineErrorLooks;
    ASSERT_TRUE(port->LineErrors(&seen));
    EXPECT_EQ(seen.parity, 3u);
    EXPECT_EQ(layer.lineErrorLooks, looks);
    EXPECT_EQ(layer.lineErrorLooksWhenClosed, 0u);

    ASSERT_TRUE(port->Open());
    ASSERT_TRUE(port->LineErrors(&seen));
    EXPECT_EQ(seen.parity, 0u) << "a reopen starts from zero";
}

TEST_F(SerialPortLogic, LineErrorsADriverWithoutCountersHasNone)
{
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    TLineErrorCounts seen;
    EXPECT_FALSE(port->LineErrors(&seen));
    EXPECT_EQ(seen, TLineErrorCounts{});
}
