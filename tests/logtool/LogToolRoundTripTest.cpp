// SPDX-License-Identifier: GPL-3.0-or-later
// From a real capture to the tools: the real main window records two
// pseudo-terminal ports into a log (HEX with "Put Break after" on CR LF, and
// BIN), then the built tamrisk-log exports it. tshark must read the pcapng
// with one packet per record, the bytes per interface as fed and every time
// stamp as logged and within the capture; python3's csv module must read the
// CSV back; split must give exactly the fed bytes; stats must count them.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>

#include "LogToolTestSupport.h"
#include "capture/TCommunication.h"
#include "support/PtyPair.h"
#include "window/WindowCaptureSupport.h"

namespace {

constexpr size_t FEED_SIZE = 64 * 1024;

// What the far end of a port sends. HEX shows every byte value and carries CR
// LF pairs for the break pattern; BIN leaves out 00, which BIN does not write,
// and 0A, which a BIN log cannot tell from a record's start.
std::string Feed(int port, bool hex)
{
    std::string bytes;
    for (size_t i = 0; bytes.size() < FEED_SIZE; ++i)
    {
        if (hex && i % 97 == 0)
        {
            bytes += "\r\n";
            continue;
        }
        const auto value = static_cast<uint8_t>(i * (port == 3 ? 13 : 29) + (i >> 9) + port);
        if (!hex && (value == 0x00 || value == 0x0A))
            continue;
        bytes.push_back(static_cast<char>(value));
    }
    bytes.resize(FEED_SIZE);
    return bytes;
}

// The log with the line breaks of "Put Break after" taken out (every line
// feed that does not open a record), so that the test's own log parser reads
// it.
std::string WithoutLineBreaks(const std::string& log)
{
    static const std::regex lineBreak("\n(?![^ \n]+ [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: )");
    return std::regex_replace(log, lineBreak, "");
}

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "YYYY-MM-DD", "HH:MM:SS.mmm" and the UTC offset "+HH:MM" of a time in the
// local time zone.
void LocalText(int64_t epochMs, std::string& date, std::string& time, std::string& offset)
{
    const time_t seconds = static_cast<time_t>(epochMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char dateText[32], timeText[32];
    std::snprintf(dateText, sizeof dateText, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(timeText, sizeof timeText, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(epochMs % 1000));
    date = dateText;
    time = timeText;
    const long minutes = tm.tm_gmtoff / 60;
    char offsetText[48];
    std::snprintf(offsetText, sizeof offsetText, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
    offset = offsetText;
}

// "1714558530.042000000" as milliseconds.
int64_t EpochMsOf(const std::string& text)
{
    const size_t dot = text.find('.');
    return std::stoll(text.substr(0, dot)) * 1000 + std::stoll(text.substr(dot + 1, 3));
}

class LogToolRoundTrip : public TMainWindowTest, public ::testing::WithParamInterface<bool>
{
protected:
    // Captures the feeds of COM3 and COM4 through the main window into
    // `path`; a fatal failure when the capture fails.
    void Capture(const std::string& path, bool hex, const std::string& feed3, const std::string& feed4)
    {
        TPtyPair com3;
        TPtyPair com4;
        ASSERT_TRUE(com3.IsOpen() && com4.IsOpen());
        ASSERT_TRUE(MakeFrame("[Connection]\nComm1Port=2\nComm2Port=3\nBaudRate=4\n"
                              "[Devices]\nCOM3=" +
                              com3.SlavePath() + "\nCOM4=" + com4.SlavePath() + "\n"));
        ASSERT_TRUE(m_frame->CreateLogFile(path));
        m_frame->SelectFormat(hex);
        if (hex)
        {
            m_frame->SetBreakPattern("$0D$0A");
            m_frame->SetBreakEnabled(true);
        }
        m_frame->OpenPorts();
        const TCaptureSnapshot opened = m_frame->Engine().Snapshot();
        ASSERT_TRUE(opened.port[0].opened && opened.port[1].opened);

        std::string error;
        ASSERT_TRUE(FeedBoth(com3, feed3, com4, feed4, std::chrono::seconds(120), error)) << error;
        m_frame->Menu(m_frame->GetCloseFileId());
        ASSERT_TRUE(WaitFor([&] { return !m_frame->Engine().Snapshot().hasLogFile; }));
    }
};

TEST_P(LogToolRoundTrip, ExportsOfARealCaptureReadBackAsFedAndLogged)
{
    const bool hex = GetParam();
    const std::string log = m_dir.File(hex ? "capture-hex.log" : "capture-bin.log");
    const std::string feed3 = Feed(3, hex);
    const std::string feed4 = Feed(4, hex);
    const int64_t started = WallClockMs();
    Capture(log, hex, feed3, feed4);
    if (HasFatalFailure())
        return;
    const int64_t ended = WallClockMs();

    // The records as logged, read back through the product's reader with the
    // tests' own checks on top.
    const std::string logText = ReadWholeFile(log);
    if (hex)
    {
        ASSERT_NE(logText.find("0D 0A \n"), std::string::npos) << "the log must hold line breaks of the pattern";
    }
    std::vector<TReadBackRecord> records;
    std::string error;
    ASSERT_TRUE(ReadLog(WithoutLineBreaks(logText), hex ? TLogForm::Hex : TLogForm::Bin, records, error)) << error;
    ASSERT_GE(records.size(), 2u);
    const std::map<std::string, const std::string*> fed = {{"COM3", &feed3}, {"COM4", &feed4}};

    // pcapng, dated by the log's modification time.
    const std::string pcapng = m_dir.File("capture.pcapng");
    TProgramRun run = RunProgram({LogTool(), "pcapng", log, "-o", pcapng});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    std::vector<std::vector<std::string>> frames;
    ASSERT_TRUE(TsharkFields(pcapng, {"frame.interface_name", "frame.time_epoch", "data"}, frames, error)) << error;
    ASSERT_EQ(frames.size(), records.size()) << "one packet per record";
    std::map<std::string, std::string> perInterface;
    std::vector<std::string> recordDates, recordOffsets;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        ASSERT_EQ(frames[i].size(), 3u);
        EXPECT_EQ(frames[i][0], records[i].port);
        std::vector<uint8_t> data;
        ASSERT_TRUE(FromHex(frames[i][2], data));
        EXPECT_TRUE(data == records[i].bytes);
        perInterface[frames[i][0]].append(data.begin(), data.end());
        // The packet's time is the logged time of day on the capture's date.
        const int64_t stamp = EpochMsOf(frames[i][1]);
        std::string date, time, offset;
        LocalText(stamp, date, time, offset);
        EXPECT_EQ(time, records[i].time);
        EXPECT_GE(stamp, started - 1000);
        EXPECT_LE(stamp, ended + 1000);
        recordDates.push_back(date);
        recordOffsets.push_back(offset);
    }
    EXPECT_EQ(perInterface.size(), 2u);
    EXPECT_TRUE(perInterface["COM3"] == feed3) << "COM3's bytes differ from what was fed";
    EXPECT_TRUE(perInterface["COM4"] == feed4) << "COM4's bytes differ from what was fed";

    // CSV, read by python3's csv module.
    const std::string csv = m_dir.File("capture.csv");
    run = RunProgram({LogTool(), "csv", log, "-o", csv});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ReadCsvWithPython(csv, rows, error)) << error;
    ASSERT_EQ(rows.size(), records.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"port", "time", "bytes_hex", "text"}));
    std::map<std::string, std::string> perPort;
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const std::vector<std::string>& row = rows[i + 1];
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], records[i].port);
        EXPECT_EQ(row[1], recordDates[i] + " " + records[i].time + recordOffsets[i]);
        std::string hexDigits = row[2];
        hexDigits.erase(std::remove(hexDigits.begin(), hexDigits.end(), ' '), hexDigits.end());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(FromHex(hexDigits, bytes)) << row[2];
        EXPECT_TRUE(bytes == records[i].bytes);
        EXPECT_EQ(row[2].size(), bytes.size() * 3 - 1) << "one space between the bytes";
        perPort[row[0]].append(bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(perPort["COM3"] == feed3);
    EXPECT_TRUE(perPort["COM4"] == feed4);

    // split: exactly the fed bytes, one file per port.
    const std::string streams = m_dir.File("streams");
    run = RunProgram({LogTool(), "split", log, "-o", streams});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    EXPECT_TRUE(ReadWholeFile(streams + "/COM3.bin") == feed3);
    EXPECT_TRUE(ReadWholeFile(streams + "/COM4.bin") == feed4);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(streams))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);

    // stats: the bytes and records of each port.
    run = RunProgram({LogTool(), "stats", log});
    ASSERT_TRUE(run.Succeeded()) << run.err;
    size_t records3 = 0, crossings = 0;
    for (size_t i = 0; i < records.size(); ++i)
    {
        records3 += records[i].port == "COM3" ? 1 : 0;
        // Midnight: the time of day wraps back by more than twelve hours.
        crossings += i > 0 && records[i - 1].timeOfDayMs > records[i].timeOfDayMs + 12 * 3600 * 1000 ? 1 : 0;
    }
    for (const auto& port : {std::make_pair("COM3", records3), std::make_pair("COM4", records.size() - records3)})
    {
        const size_t line = run.out.find(std::string("\n") + port.first + " ");
        ASSERT_NE(line, std::string::npos) << run.out;
        const std::vector<std::string> words = [&] {
            std::vector<std::string> w;
            for (const std::string& part :
                 SplitText(run.out.substr(line + 1, run.out.find('\n', line + 1) - line - 1), ' '))
                if (!part.empty())
                    w.push_back(part);
            return w;
        }();
        ASSERT_GE(words.size(), 3u);
        EXPECT_EQ(words[1], std::to_string(FEED_SIZE)) << run.out;
        EXPECT_EQ(words[2], std::to_string(port.second)) << run.out;
    }
    EXPECT_NE(run.out.find("midnight crossings: " + std::to_string(crossings) + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("zero byte") != std::string::npos, !hex) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, LogToolRoundTrip, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HexWithBreakAfterCrLf" : "Bin");
                         });

}  // namespace
