// SPDX-License-Identifier: GPL-3.0-or-later
// A Modbus RTU bus captured by tamrisk-capture --pcapng and read by tshark
// as Modbus RTU (Decode As: rtacser.data,mbrtu), as the README's recipe has
// it. One pseudo-terminal carries a half-duplex bus at 8E1: a master's
// requests and a slave's answers, each answer some milliseconds after its
// request (the slave's turnaround, longer than the 3.5 characters of silence
// that end a Modbus RTU frame), fed as a line carries them (support/
// SerialLine.h). Every request must come out as one Query and every answer
// as one Response, each a packet of its own with its exact bytes and a CRC
// that tshark checks as good. POSIX, tshark and the built tamrisk-capture.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "logtool/RunProgram.h"
#include "serial/TPortConfig.h"
#include "serial/TSerialPort.h"
#include "support/CoreTestSupport.h"
#include "support/CoreWaits.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/SerialLine.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string CAPTURE = TAMRISK_CAPTURE_EXECUTABLE;

// Modbus RTU's CRC-16 (polynomial 0xA001 reflected, start 0xFFFF), appended
// low byte first.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame)
{
    uint16_t crc = 0xFFFF;
    for (const uint8_t b : frame)
    {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

TEST(ModbusCrc, MatchesPublishedFrames)
{
    // Read 10 holding registers from unit 1, and the read coils example of
    // the Modbus serial line guide.
    EXPECT_EQ(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
              (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_EQ(WithCrc({0x11, 0x01, 0x00, 0x13, 0x00, 0x25}),
              (std::vector<uint8_t>{0x11, 0x01, 0x00, 0x13, 0x00, 0x25, 0x0E, 0x84}));
}

// A request and the slave's answer.
struct TTransaction
{
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;
};

// `count` 16-bit registers holding 0x0100 + i, in an answer to function 3.
std::vector<uint8_t> ReadRegistersAnswer(uint8_t unit, uint8_t count)
{
    std::vector<uint8_t> pdu{unit, 0x03, static_cast<uint8_t>(2 * count)};
    for (uint8_t i = 0; i < count; ++i)
    {
        pdu.push_back(0x01);
        pdu.push_back(i);
    }
    return WithCrc(pdu);
}

// What a master asks and a slave answers, every request 8 bytes and no
// answer 8 bytes save a coil read of 3 bytes: tshark's Modbus RTU tells a
// query from a response on a serial line by that alone.
std::vector<TTransaction> Transactions(uint8_t largestRead)
{
    return {
        {WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), ReadRegistersAnswer(0x01, 10)},
        {WithCrc({0x11, 0x01, 0x00, 0x13, 0x00, 0x25}), WithCrc({0x11, 0x01, 0x05, 0xCD, 0x6B, 0xB2, 0x0E, 0x1B})},
        {WithCrc({0x02, 0x04, 0x00, 0x08, 0x00, 0x01}), WithCrc({0x02, 0x04, 0x02, 0x00, 0x0A})},
        {WithCrc({0x01, 0x02, 0x00, 0xC4, 0x00, 0x16}), WithCrc({0x01, 0x02, 0x03, 0xAC, 0xDB, 0x35})},
        // An exception: illegal data address.
        {WithCrc({0x01, 0x03, 0xFF, 0x00, 0x00, 0x01}), WithCrc({0x01, 0x83, 0x02})},
        {WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, largestRead}), ReadRegistersAnswer(0x01, largestRead)},
    };
}

struct TBusCase
{
    const char* name;
    uint32_t rate;
    // The slave answers this long after the request's last stop bit; the
    // master asks again this long after the answer, or up to `spread` later.
    std::chrono::milliseconds turnaround;
    std::chrono::milliseconds poll;
    std::chrono::milliseconds spread;
    // The largest read: its answer stays under the record's 100 ms of line.
    uint8_t largestRead;
};

class ModbusCapture : public ::testing::TestWithParam<TBusCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
        ASSERT_TRUE(m_bus.IsOpen()) << m_bus.Error();
        std::filesystem::create_directories(m_dir.File("home"));
    }

    // tshark with a home of the test's own, so that no one's preferences or
    // Decode As entries change what it reads.
    TProgramRun Tshark(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "tshark");
        return RunProgram(args, {"HOME=" + m_dir.File("home"), "XDG_CONFIG_HOME=" + m_dir.File("config")}, 120s);
    }

    TTempDir m_dir{"tamrisk-modbus"};
    TPtyPair m_bus;
};

// One tab-separated line of tshark's fields.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.push_back("");
    return fields;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string HexByte(uint8_t b)
{
    return Hex({b});
}

TEST_P(ModbusCapture, EveryQueryAndResponseIsOneFrameWithAGoodCrc)
{
    const TBusCase& c = GetParam();
    const TLineFrame frame = *ParseFrame("8E1");

    // Each transaction twice, in a shuffled order, the polls at scattered
    // moments.
    std::vector<TTransaction> order;
    for (int r = 0; r < 2; ++r)
        for (const TTransaction& t : Transactions(c.largestRead))
            order.push_back(t);
    std::mt19937 random(c.rate);
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<int64_t> spread(0, std::chrono::nanoseconds(c.spread).count());
    TLineSchedule schedule(c.rate, frame);
    std::vector<std::vector<uint8_t>> frames;
    for (const TTransaction& t : order)
    {
        schedule.AddAfter(c.poll + std::chrono::nanoseconds(spread(random)), t.request);
        schedule.AddAfter(c.turnaround, t.answer);
        frames.push_back(t.request);
        frames.push_back(t.answer);
    }
    for (const std::vector<uint8_t>& f : frames)
        ASSERT_LT(schedule.CharactersNs(static_cast<int64_t>(f.size())), 95'000'000)
            << "a frame of the case is longer than a record holds";

    const std::string file = m_dir.File("bus.pcapng");
    TCaptureProcess capture(CAPTURE,
                            {"--pcapng", "-o", file, "--line", "8E1", "-b", std::to_string(c.rate), m_bus.SlavePath()},
                            m_dir.File("capture.err"));
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] { return capture.Holds(m_bus.SlavePath()); }, 30s))
        << "tamrisk-capture did not open the bus: " << ReadWholeFile(m_dir.File("capture.err"));

    // How long the machine kept the capture's threads from running, to tell
    // a frame it joined on a busy machine from the program's fault.
    TCoreWaits waits(ThreadIds(capture.Pid()));
    TSerialLine line(schedule);
    line.RaisePriority(true);
    ASSERT_TRUE(line.StartChild(m_bus.Master(), TLineTime::In(100ms))) << line.Error();
    ASSERT_TRUE(line.Wait(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(schedule.EndNs())) + 60s))
        << line.Error();
    waits.Stop();
    // Every byte read: the device holds none, then the stop writes the rest.
    ASSERT_TRUE(WaitUntil([&] { return m_bus.Waiting() == 0; }, 30s));
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(m_dir.File("capture.err"));

    // Each packet holds one frame, in order, byte for byte.
    const TProgramRun raw = Tshark({"-r", file, "-Y", "rtacser", "-T", "fields", "-e", "data"});
    ASSERT_TRUE(raw.Succeeded()) << raw.err << raw.spawnError;
    const std::vector<std::string> packets = Lines(raw.out);
    std::string all;
    for (const std::string& p : packets)
        all += p;
    ASSERT_EQ(all, Hex(schedule.Bytes())) << "bytes lost or changed";
    if (packets.size() != frames.size())
    {
        // A frame cut in two where the feeder itself, on a busy machine,
        // stalled for the capture's gap was really two on the line, and two
        // frames joined where the feeder shortened the silence between them
        // or the machine kept the capture from running for about as long
        // were one: not held against the program. Anything else is.
        const int64_t gapNs = int64_t{ReadGapMs(c.rate, FrameHalfBits(frame))} * 1'000'000;
        std::set<size_t> frameStarts;
        size_t at = 0;
        for (const std::vector<uint8_t>& f : frames)
        {
            frameStarts.insert(at);
            at += f.size();
        }
        at = 0;
        std::vector<size_t> stalls;
        for (const std::string& p : packets)
        {
            if (!frameStarts.count(at))
            {
                const TLineWrite* before = line.WriteOf(at - 1);
                const TLineWrite* after = line.WriteOf(at);
                ASSERT_TRUE(before && after && before != after && after->endedNs - before->beganNs >= gapNs)
                    << "a frame cut before byte " << at << " where the line went on:\n"
                    << raw.out;
                stalls.push_back(at);
            }
            at += p.size() / 2;
        }
        std::set<size_t> packetStarts;
        at = 0;
        for (const std::string& p : packets)
        {
            packetStarts.insert(at);
            at += p.size() / 2;
        }
        size_t joins = 0;
        for (const size_t start : frameStarts)
        {
            if (start == 0 || packetStarts.count(start))
                continue;
            const TLineWrite* before = line.WriteOf(start - 1);
            const TLineWrite* after = line.WriteOf(start);
            ASSERT_TRUE(before && after);
            const int64_t quiet = after->beganNs - before->endedNs;
            const int64_t held = waits.LongestWaitBetween(line.Origin().monotonicNs + before->endedNs,
                                                          line.Origin().monotonicNs + after->beganNs);
            ASSERT_TRUE(quiet < 2 * gapNs + 1'000'000 || held >= quiet - gapNs * 3 / 2 - 1'000'000)
                << "the frame at byte " << start << " joined the one before after a quiet of " << quiet / 1000
                << " us, while the machine held the capture up for " << held / 1000 << " us at most:\n"
                << raw.out;
            ++joins;
        }
        std::printf("[   NOTE   ] not held against the program: %zu frame(s) cut where the feeder stalled for the "
                    "gap, %zu joined on a busy machine; the decoding is not checked in this run\n",
                    stalls.size(), joins);
        return;
    }
    for (size_t k = 0; k < frames.size(); ++k)
        EXPECT_EQ(packets[k], Hex(frames[k])) << "packet " << k + 1;

    // Decoded as Modbus RTU with its CRC checked: queries and responses in
    // turn, each with its unit, function and CRC, the CRC good (1).
    const TProgramRun decoded = Tshark({"-r", file,
                                        "-d", "rtacser.data,mbrtu",
                                        "-o", "mbrtu.crc_verification:TRUE",
                                        "-T", "fields",
                                        "-e", "_ws.col.Protocol",
                                        "-e", "_ws.col.Info",
                                        "-e", "mbrtu.unit_id",
                                        "-e", "modbus.func_code",
                                        "-e", "mbrtu.crc16",
                                        "-e", "mbrtu.crc16.status"});
    ASSERT_TRUE(decoded.Succeeded()) << decoded.err << decoded.spawnError;
    const std::vector<std::string> rows = Lines(decoded.out);
    ASSERT_EQ(rows.size(), frames.size()) << decoded.out;
    for (size_t k = 0; k < frames.size(); ++k)
    {
        SCOPED_TRACE("packet " + std::to_string(k + 1) + ": " + rows[k]);
        const std::vector<std::string> f = Fields(rows[k]);
        ASSERT_EQ(f.size(), 6u);
        const std::vector<uint8_t>& sent = frames[k];
        EXPECT_EQ(f[0], "Modbus RTU");
        // The column is padded to line the two up: "   Query: ..", " Response: ..".
        const std::string info = f[1].substr(std::min(f[1].find_first_not_of(' '), f[1].size()));
        EXPECT_EQ(info.rfind(k % 2 == 0 ? "Query: " : "Response: ", 0), 0u);
        EXPECT_EQ(f[2], std::to_string(sent[0]));
        // An exception answer's function has its top bit set; tshark shows
        // the function without it and says so.
        EXPECT_EQ(f[3], std::to_string(sent[1] & 0x7F));
        EXPECT_EQ(info.find("Exception returned") != std::string::npos, (sent[1] & 0x80) != 0);
        // tshark shows the CRC as the two bytes on the line, in their order.
        EXPECT_EQ(f[4], "0x" + HexByte(sent[sent.size() - 2]) + HexByte(sent.back()));
        EXPECT_EQ(f[5], "1") << "the CRC is not good";
    }
}

// Turnarounds as slaves answer: at 9600 baud 8E1 a character is 1.15 ms and
// 3.5 of them 4 ms (the capture's gap 5 ms); at 115200, 95 us and 0.33 ms (a
// gap of 1 ms). The largest answer takes 79 ms of the line at 9600 (32
// registers) and 24 ms at 115200 (125, the most a read may ask for).
INSTANTIATE_TEST_SUITE_P(Rates, ModbusCapture,
                         ::testing::Values(TBusCase{"Baud9600", 9600, 20ms, 60ms, 80ms, 32},
                                           TBusCase{"Baud115200", 115200, 8ms, 20ms, 40ms, 125}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
