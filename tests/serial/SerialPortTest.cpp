// SPDX-License-Identifier: GPL-3.0-or-later
// TSerialPort's own logic against a recording layer: the line settings it
// asks the driver for (rate, frame, parity check, handshakes) and those it
// keeps, what it reads back, why an open failed, the record gap, the
// time-outs, when it closes the device again, and when it makes no system
// call at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RecordingSerialLayer.h"
#include "serial/TSerialPort.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Settings as a device might report them, every field different from what Open writes.
TLineSettings OddDeviceSettings()
{
    TLineSettings s;
    s.baudRate = 1234;
    s.byteSize = 6;
    s.parity = LINE_PARITY_MARK;
    s.stopBits = STOP_BITS_ONE_AND_HALF;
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

TLineFrame Frame(const char* text)
{
    const std::optional<TLineFrame> frame = ParseFrame(text);
    EXPECT_TRUE(frame.has_value()) << text;
    return frame.value_or(TLineFrame{});
}

TSerialParams MakeParams(uint32_t rate, const char* frame = "8N1", bool rtsCts = false, bool dtrDsr = false)
{
    TSerialParams p;
    p.baudRate = rate;
    p.frame = Frame(frame);
    p.rtsCtsFlow = rtsCts;
    p.dtrDsrFlow = dtrDsr;
    return p;
}

class SerialPortLogic : public ::testing::Test
{
protected:
    SerialPortLogic() { layer.reported = OddDeviceSettings(); }

    // A handle on the recording layer with `params`, not yet opened.
    std::unique_ptr<TSerialPort> NewPort(const char* path = "/dev/ttyS0",
                                         const TSerialParams& params = MakeParams(9600))
    {
        auto port = std::make_unique<TSerialPort>(path, &layer);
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
    bool parityCheck;
    bool ctsFlow;
    uint8_t rtsControl;
    bool dsrFlow;
    uint8_t dtrControl;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialPortLineSettings : public SerialPortLogic, public ::testing::WithParamInterface<LineCase>
{};

// What the handle asks of the driver: the rate as typed, the frame as given,
// the parity checked wherever the frame has a parity bit, the handshakes; and
// everything else as the device reported it.
TEST_P(SerialPortLineSettings, AsksForTheRateAndFrameAndKeepsTheRest)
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
    EXPECT_EQ(s.parityCheck, c.parityCheck);
    EXPECT_TRUE(s.binary);
    EXPECT_EQ(s.outxCtsFlow, c.ctsFlow);
    EXPECT_EQ(s.rtsControl, c.rtsControl);
    EXPECT_EQ(s.outxDsrFlow, c.dsrFlow);
    EXPECT_EQ(s.dtrControl, c.dtrControl);
    const TLineSettings reported = OddDeviceSettings();
    EXPECT_EQ(0, std::memcmp(s.deviceState, reported.deviceState, LINE_DEVICE_STATE_SIZE));
    // A driver that takes everything: what it set is what was asked.
    EXPECT_EQ(port.ActualBaudRate(), c.rate);
    EXPECT_EQ(port.ActualFrame(), c.params.frame);
    EXPECT_EQ(port.OpenFailure(), TOpenFailure::None);
}

constexpr uint8_t OFF = LINE_CONTROL_DISABLE;
constexpr uint8_t HS = LINE_CONTROL_HANDSHAKE;

INSTANTIATE_TEST_SUITE_P(Frames, SerialPortLineSettings,
                         ::testing::Values(LineCase{"Default_8N1", MakeParams(9600), 9600, 8, LINE_PARITY_NONE,
                                                    STOP_BITS_ONE, false, false, OFF, false, OFF},
                                           LineCase{"Modbus_8E1", MakeParams(19200, "8E1"), 19200, 8, LINE_PARITY_EVEN,
                                                    STOP_BITS_ONE, true, false, OFF, false, OFF},
                                           LineCase{"Meter_7E1", MakeParams(1200, "7E1"), 1200, 7, LINE_PARITY_EVEN,
                                                    STOP_BITS_ONE, true, false, OFF, false, OFF},
                                           LineCase{"Instrument_8N2", MakeParams(9600, "8N2"), 9600, 8,
                                                    LINE_PARITY_NONE, STOP_BITS_TWO, false, false, OFF, false, OFF},
                                           LineCase{"7O2", MakeParams(4800, "7O2"), 4800, 7, LINE_PARITY_ODD,
                                                    STOP_BITS_TWO, true, false, OFF, false, OFF},
                                           LineCase{"5N1", MakeParams(50, "5N1"), 50, 5, LINE_PARITY_NONE,
                                                    STOP_BITS_ONE, false, false, OFF, false, OFF},
                                           LineCase{"Mark_8M1", MakeParams(9600, "8M1"), 9600, 8, LINE_PARITY_MARK,
                                                    STOP_BITS_ONE, true, false, OFF, false, OFF},
                                           LineCase{"Space_8S1", MakeParams(9600, "8S1"), 9600, 8, LINE_PARITY_SPACE,
                                                    STOP_BITS_ONE, true, false, OFF, false, OFF},
                                           // Asked for everywhere; the Linux layer refuses it (see the pty tests).
                                           LineCase{"OneAndAHalf_8N1_5", MakeParams(9600, "8N1.5"), 9600, 8,
                                                    LINE_PARITY_NONE, STOP_BITS_ONE_AND_HALF, false, false, OFF, false,
                                                    OFF},
                                           // Rates outside the sixteen of the settings table, as typed.
                                           LineCase{"Midi_31250", MakeParams(31250), 31250, 8, LINE_PARITY_NONE,
                                                    STOP_BITS_ONE, false, false, OFF, false, OFF},
                                           LineCase{"KLine_10400", MakeParams(10400), 10400, 8, LINE_PARITY_NONE,
                                                    STOP_BITS_ONE, false, false, OFF, false, OFF},
                                           LineCase{"Boot_74880", MakeParams(74880), 74880, 8, LINE_PARITY_NONE,
                                                    STOP_BITS_ONE, false, false, OFF, false, OFF},
                                           LineCase{"500000_RtsCts", MakeParams(500000, "8N1", true), 500000, 8,
                                                    LINE_PARITY_NONE, STOP_BITS_ONE, false, true, HS, false, OFF},
                                           LineCase{"1000000_DtrDsr", MakeParams(1000000, "8N1", false, true), 1000000,
                                                    8, LINE_PARITY_NONE, STOP_BITS_ONE, false, false, OFF, true, HS},
                                           LineCase{"3000000_8E1_Both", MakeParams(3000000, "8E1", true, true), 3000000,
                                                    8, LINE_PARITY_EVEN, STOP_BITS_ONE, true, true, HS, true, HS},
                                           LineCase{"Fastest_4000000", MakeParams(4000000), 4000000, 8,
                                                    LINE_PARITY_NONE, STOP_BITS_ONE, false, false, OFF, false, OFF}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A rate or a frame no port can be asked for fails before the device is
// touched: opening a real port raises its modem lines.
TEST_F(SerialPortLogic, RefusedRateOrFrameFailsWithoutTouchingTheDevice)
{
    auto frame = [](uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
        TSerialParams p = MakeParams(9600);
        p.frame = TLineFrame{dataBits, parity, stopBits};
        return p;
    };
    const struct
    {
        const char* what;
        TSerialParams params;
    } cases[] = {
        {"rate 0, the default", TSerialParams{}},
        {"rate 49", MakeParams(49)},
        {"rate 4000001", MakeParams(4000001)},
        {"rate UINT32_MAX", MakeParams(UINT32_MAX)},
        {"4 data bits", frame(4, LINE_PARITY_NONE, STOP_BITS_ONE)},
        {"9 data bits", frame(9, LINE_PARITY_NONE, STOP_BITS_ONE)},
        {"parity code 5", frame(8, 5, STOP_BITS_ONE)},
        {"stop-bit code 3", frame(8, LINE_PARITY_NONE, 3)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto port = NewPort("/dev/ttyS0", c.params);
        EXPECT_FALSE(port->Open());
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(port->OpenFailure(), TOpenFailure::Params);
        EXPECT_EQ(port->SystemError(), 0);
        EXPECT_EQ(port->SystemErrorText(), "");
    }
    EXPECT_TRUE(layer.calls.empty());

    // The handle still opens once the owner sets a rate it may ask for.
    auto port = NewPort("/dev/ttyS0", MakeParams(49));
    ASSERT_FALSE(port->Open());
    const TSerialParams fixed = MakeParams(50);
    port->SetParams(&fixed);
    EXPECT_TRUE(port->Open());
    EXPECT_EQ(port->OpenFailure(), TOpenFailure::None);
}

TEST_F(SerialPortLogic, OpenProgramsTheLineReadsItBackAndKeepsTheHandle)
{
    auto port = NewPort("/dev/ttyS1", MakeParams(115200));
    ASSERT_TRUE(port->Open());
    EXPECT_TRUE(port->IsOpen());

    // The line is read back once set; low latency is asked for after that.
    const std::vector<TLayerCall> expected = {{TLayerOp::Open, 40},
                                              {TLayerOp::GetLine, 40},
                                              {TLayerOp::SetLine, 40},
                                              {TLayerOp::GetLine, 40},
                                              {TLayerOp::LowLatency, 40}};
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

// What the driver really set, read back after the settings: a rate near the
// one asked, a frame the device does not have. The capture goes on; the
// front ends tell the rate apart with RateDiffers. The record gap stays that
// of the line's own rate and frame, which the talking devices keep.
TEST_F(SerialPortLogic, KeepsWhatTheDriverReallySet)
{
    auto driverSet = [](uint32_t rate, const char* frame) {
        TLineSettings s;
        s.baudRate = rate;
        const TLineFrame f = Frame(frame);
        s.byteSize = f.dataBits;
        s.parity = f.parity;
        s.stopBits = f.stopBits;
        return s;
    };
    const struct
    {
        const char* what;
        TSerialParams asked;
        TLineSettings set;
        uint32_t actualRate;
        const char* actualFrame;
        bool differs;
        std::chrono::milliseconds gap;
    } cases[] = {
        {"a clock 0.2 % off", MakeParams(9600), driverSet(9615, "8N1"), 9615, "8N1", false,
         std::chrono::milliseconds(4)},
        {"a clock 3.5 % off", MakeParams(115200), driverSet(111111, "8N1"), 111111, "8N1", true,
         std::chrono::milliseconds(1)},
        {"a pseudo-terminal: 8 bits, no parity", MakeParams(9600, "7E1"), driverSet(9600, "8N1"), 9600, "8N1", false,
         std::chrono::milliseconds(4)},
        {"a driver without 2 stop bits", MakeParams(1200, "8N2"), driverSet(1200, "8N1"), 1200, "8N1", false,
         std::chrono::milliseconds(33)},
        {"a driver that tells no rate: the rate asked", MakeParams(31250, "8E1"), driverSet(0, "8E1"), 31250, "8E1",
         false, std::chrono::milliseconds(2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        layer.readBack = c.set;
        auto port = NewPort("/dev/ttyS0", c.asked);
        ASSERT_TRUE(port->Open());
        EXPECT_EQ(port->ActualBaudRate(), c.actualRate);
        EXPECT_EQ(FrameText(port->ActualFrame()), c.actualFrame);
        EXPECT_EQ(RateDiffers(c.asked.baudRate, port->ActualBaudRate()), c.differs);
        EXPECT_EQ(port->RecordGap(), std::chrono::microseconds(c.gap));
        EXPECT_EQ(port->OpenFailure(), TOpenFailure::None);
    }
}

TEST(RateDiffers, MoreThanTwoPercentEitherWay)
{
    const struct
    {
        uint32_t asked, actual;
        bool differs;
    } cases[] = {
        {9600, 9600, false},
        {9600, 9792, false},  // 2 % above: still near
        {9600, 9793, true},
        {9600, 9408, false},  // 2 % below
        {9600, 9407, true},
        {115200, 111111, true},  // 3.5 %
        {31250, 31250, false},
        {74880, 76800, true},  // 2.6 %
        {4000000, 4000000, false},
        {4000000, 3920000, false},  // exactly 2 % of the largest rate
        {4000000, 3919999, true},
        {9600, 0, true},  // nothing set at all
        {50, 51, false},
        {50, 52, true},
        {4000000, UINT32_MAX, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateDiffers(c.asked, c.actual), c.differs) << c.asked << " asked, " << c.actual << " set";
}

// Why an open failed: the step, and the system's own code where there is
// one, so that the front ends can say "Permission denied" rather than a bare
// "cannot open". A step that fails after the device was opened closes it
// again, and nothing after that step runs.
struct FailingStepCase
{
    const char* name;
    TLayerOp failing;  // Close: the read-back after the settings fails
    TOpenFailure failure;
};

void PrintTo(const FailingStepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialPortFailingStep : public SerialPortLogic, public ::testing::WithParamInterface<FailingStepCase>
{};

TEST_P(SerialPortFailingStep, SaysWhyAndClosesTheDeviceAgain)
{
    const FailingStepCase& c = GetParam();
    if (c.failing == TLayerOp::Close)
        layer.readBackFails = true;
    else
        layer.failing = {c.failing};
    layer.systemError = EIO;
    auto port = NewPort("/dev/ttyS2");

    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->OpenFailure(), c.failure);
    EXPECT_EQ(port->SystemError(), EIO);
    EXPECT_EQ(port->Handle(), INVALID_SERIAL_HANDLE);
    EXPECT_EQ(layer.CountOf(TLayerOp::LowLatency), 0u) << "no request on a device that is being closed";
    if (c.failing == TLayerOp::Open)
    {
        EXPECT_EQ(layer.calls.size(), 1u);
        EXPECT_EQ(layer.CountOf(TLayerOp::Close), 0u) << "a device that did not open is not closed";
    }
    else
    {
        ASSERT_GE(layer.calls.size(), 2u);
        EXPECT_EQ(layer.calls.back(), (TLayerCall{TLayerOp::Close, 40}));
        EXPECT_EQ(layer.CountOf(TLayerOp::Close), 1u);
        const TLayerOp failed = c.failing == TLayerOp::Close ? TLayerOp::GetLine : c.failing;
        EXPECT_EQ(layer.calls[layer.calls.size() - 2].op, failed);
    }

    // Closed: reading and closing make no further calls.
    const size_t before = layer.calls.size();
    char buffer[16];
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    port->Close();
    EXPECT_EQ(layer.calls.size(), before);

    // The next open that succeeds forgets the failure.
    layer.failing.clear();
    layer.readBackFails = false;
    ASSERT_TRUE(port->Open());
    EXPECT_EQ(port->OpenFailure(), TOpenFailure::None);
    EXPECT_EQ(port->SystemError(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SerialPortFailingStep,
    ::testing::Values(FailingStepCase{"OpenDevice", TLayerOp::Open, TOpenFailure::Device},
                      FailingStepCase{"GetLineSettings", TLayerOp::GetLine, TOpenFailure::Settings},
                      FailingStepCase{"SetLineSettings", TLayerOp::SetLine, TOpenFailure::LineSettings},
                      FailingStepCase{"ReadBack", TLayerOp::Close, TOpenFailure::Settings}),
    [](const ::testing::TestParamInfo<FailingStepCase>& info) { return std::string(info.param.name); });

// A refusal of the layer's own (a value the system cannot express) has no
// system code: the front ends say that the driver refused the settings.
TEST_F(SerialPortLogic, DriverRefusalWithoutSystemErrorHasNoText)
{
    layer.failing = {TLayerOp::SetLine};
    auto port = NewPort("/dev/ttyS0", MakeParams(9600, "8N1.5"));
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(port->OpenFailure(), TOpenFailure::LineSettings);
    EXPECT_EQ(port->SystemError(), 0);
    EXPECT_EQ(port->SystemErrorText(), "");
}

// Stop bits the system cannot ask for (Linux has no 1.5) are refused before
// the device is opened: its lines never move for a frame that cannot be set.
TEST_F(SerialPortLogic, StopBitsTheSystemLacksAreRefusedWithoutOpeningTheDevice)
{
    layer.missingStopBits = {STOP_BITS_ONE_AND_HALF};
    auto refused = NewPort("/dev/ttyS0", MakeParams(9600, "8N1.5"));
    EXPECT_FALSE(refused->Open());
    EXPECT_EQ(refused->OpenFailure(), TOpenFailure::Params);
    EXPECT_EQ(refused->SystemError(), 0);
    EXPECT_TRUE(layer.openedPaths.empty()) << "the device was opened";
    // The others open as ever.
    auto taken = NewPort("/dev/ttyS1", MakeParams(9600, "8N2"));
    EXPECT_TRUE(taken->Open());
    EXPECT_EQ(layer.openedPaths, std::vector<std::string>{"/dev/ttyS1"});
}

TEST(SystemErrorText, TheSystemsOwnWords)
{
    EXPECT_EQ(SystemErrorText(0), "");
#ifdef _WIN32
    // FormatMessage's words ("Access is denied.", Wine's "Access denied."),
    // without the line end it puts after them.
    const std::string denied = SystemErrorText(ERROR_ACCESS_DENIED);
    EXPECT_NE(denied.find("denied"), std::string::npos) << denied;
    for (const std::string& text : {denied, SystemErrorText(ERROR_FILE_NOT_FOUND)})
    {
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
    }
#else
    EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
    EXPECT_EQ(SystemErrorText(EBUSY), "Device or resource busy");
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
#endif
    // A code the system has no text for still gets one, never a crash.
    EXPECT_FALSE(SystemErrorText(987654).empty());
}

TEST_F(SerialPortLogic, AFailedOpenNamesTheSystemsError)
{
    layer.failing = {TLayerOp::Open};
#ifdef _WIN32
    layer.systemError = ERROR_ACCESS_DENIED;
#else
    layer.systemError = EACCES;
#endif
    auto port = NewPort();
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(port->OpenFailure(), TOpenFailure::Device);
    EXPECT_EQ(port->SystemError(), layer.systemError);
    EXPECT_EQ(port->SystemErrorText(), SystemErrorText(layer.systemError));
    EXPECT_FALSE(port->SystemErrorText().empty());
}

TEST_F(SerialPortLogic, ParamsOfAnOpenHandleTakeEffectAtTheNextOpen)
{
    auto port = NewPort();
    ASSERT_TRUE(port->Open());
    const size_t callsWhenOpen = layer.calls.size();

    const TSerialParams second = MakeParams(74880, "7O2", true);
    port->SetParams(&second);
    EXPECT_EQ(layer.calls.size(), callsWhenOpen);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->Handle(), 40);

    // Open on an open handle closes it and opens the device afresh.
    ASSERT_TRUE(port->Open());
    const std::vector<TLayerCall> reopen(layer.calls.begin() + callsWhenOpen, layer.calls.end());
    const std::vector<TLayerCall> expected = {{TLayerOp::Close, 40},   {TLayerOp::Open, 41},
                                              {TLayerOp::GetLine, 41}, {TLayerOp::SetLine, 41},
                                              {TLayerOp::GetLine, 41}, {TLayerOp::LowLatency, 41}};
    EXPECT_EQ(reopen, expected);
    ASSERT_EQ(layer.applied.size(), 2u);
    EXPECT_EQ(layer.applied[1].baudRate, 74880u);
    EXPECT_EQ(layer.applied[1].byteSize, 7);
    EXPECT_EQ(layer.applied[1].parity, LINE_PARITY_ODD);
    EXPECT_EQ(layer.applied[1].stopBits, STOP_BITS_TWO);
    EXPECT_TRUE(layer.applied[1].parityCheck);
    EXPECT_EQ(layer.applied[1].rtsControl, LINE_CONTROL_HANDSHAKE);
}

TEST_F(SerialPortLogic, SetParamsIgnoresNullAndItsOwnRecord)
{
    TSerialPort port("/dev/ttyS0", &layer);
    TSerialParams params = MakeParams(10400, "7E1", true, true);
    port.SetParams(&params);
    port.SetParams(nullptr);
    port.SetParams(&port.Params());

    const TSerialParams& kept = port.Params();
    EXPECT_EQ(kept.baudRate, 10400u);
    EXPECT_EQ(FrameText(kept.frame), "7E1");
    EXPECT_TRUE(kept.rtsCtsFlow);
    EXPECT_TRUE(kept.dtrDsrFlow);
    // Copied, not referenced: the caller's record may change afterwards.
    params.baudRate = 300;
    params.frame = Frame("8N2");
    EXPECT_EQ(port.Params().baudRate, 10400u);
    EXPECT_EQ(FrameText(port.Params().frame), "7E1");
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

// The bytes the driver marked bad count for the record they came in, and
// for no other; they are in it as they came.
TEST_F(SerialPortLogic, MarkedBytesCountForTheRecordTheyCameIn)
{
    auto port = NewPort("/dev/ttyS0", MakeParams(9600, "8E1"));
    ASSERT_TRUE(port->Open());
    EXPECT_EQ(port->MarkedInLastRead(), 0u);
    char buffer[8] = {};

    layer.readData = "abc";
    layer.markedPending = 2;
    ASSERT_EQ(port->Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(port->MarkedInLastRead(), 2u);

    // Silence: no record, nothing marked, nothing asked of the layer.
    const size_t looks = layer.markedLooks;
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(port->MarkedInLastRead(), 0u);
    EXPECT_EQ(layer.markedLooks, looks);

    // A clean record after a bad one.
    layer.readData = "d";
    ASSERT_EQ(port->Read(buffer, sizeof buffer), 1);
    EXPECT_EQ(port->MarkedInLastRead(), 0u);

    // The bytes that waited from before the open, taken at once, count for
    // themselves.
    layer.readData = "wx";
    layer.markedPending = 1;
    ASSERT_EQ(port->TakeWaiting(buffer, sizeof buffer), 2);
    EXPECT_EQ(port->MarkedInLastRead(), 1u);
    EXPECT_EQ(port->TakeWaiting(buffer, sizeof buffer), 0);
    EXPECT_EQ(port->MarkedInLastRead(), 0u);

    // A failed read, and a closed handle, have none.
    layer.readData = "e";
    layer.markedPending = 1;
    ASSERT_EQ(port->Read(buffer, sizeof buffer), 1);
    EXPECT_EQ(port->MarkedInLastRead(), 1u);
    layer.failing = {TLayerOp::Wait};
    EXPECT_EQ(port->Read(buffer, sizeof buffer), READ_FAILED);
    EXPECT_EQ(port->MarkedInLastRead(), 0u);
    layer.failing.clear();
    layer.readData = "f";
    layer.markedPending = 1;
    ASSERT_EQ(port->Read(buffer, sizeof buffer), 1);
    port->Close();
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(port->MarkedInLastRead(), 0u);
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

// The pause that ends a record: 3.5 characters of the frame's bits (start,
// data, parity, stop) at the port's rate, rounded up to whole milliseconds,
// never below 1 ms.
TEST(ReadGap, ThreeAndAHalfCharactersOfTheFrameAtTheRate)
{
    const struct
    {
        uint32_t rate;
        const char* frame;
        uint32_t gapMs;
    } cases[] = {
        {600, "8N1", 59},     // 10 bits: 58.3 ms
        {9600, "8N1", 4},     // 3.65 ms
        {19200, "8N1", 2},    // 1.82 ms
        {35000, "8N1", 1},    // exactly 1 ms
        {38400, "8N1", 1},    // 0.91 ms: the floor
        {1843200, "8N1", 1},  // 0.02 ms: the floor
        {9600, "8E1", 5},     // 11 bits: 4.01 ms
        {9600, "7E1", 4},     // 10 bits: 3.65 ms
        {9600, "8N2", 5},     // 11 bits: 4.01 ms
        {115200, "8E1", 1},   // 0.33 ms: the floor
        {115200, "7E1", 1},   // 0.30 ms
        {115200, "8N2", 1},   // 0.33 ms
        {19200, "8E1", 3},    // 2.005 ms: where 11 bits and 10 part
        {1200, "8N1", 30},    // 29.2 ms
        {1200, "8N1.5", 31},  // 10.5 bits: 30.6 ms
        {1200, "8N2", 33},    // 32.1 ms
        {1200, "8E2", 35},    // 12 bits: exactly 35 ms
        {50, "5N1", 490},     // 7 bits: exactly 490 ms
        {4000000, "8E1", 1},  // the fastest rate
        {0, "8E1", 1},        // no rate: the floor, never a division by zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadGapMs(c.rate, FrameHalfBits(Frame(c.frame))), c.gapMs) << c.rate << " baud " << c.frame;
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
        uint32_t rate;
        const char* frame;
        const char* latency;  // null: the driver states none
        std::chrono::milliseconds gap;
    } cases[] = {
        {115200, "8N1", nullptr, std::chrono::milliseconds(1)},
        {115200, "8N1", "16", std::chrono::milliseconds(17)},  // FTDI's default
        {115200, "8N1", "1", std::chrono::milliseconds(2)},    // in low latency
        {600, "8N1", "16", std::chrono::milliseconds(59)},     // the rate's gap is longer
        {600, "8E1", "16", std::chrono::milliseconds(65)},     // and longer still with 11 bits
        {9600, "8N2", nullptr, std::chrono::milliseconds(5)},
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
        const TSerialParams params = MakeParams(c.rate, c.frame);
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
