// The log file on its own, on real files: it opens without emptying, empties
// when the writer starts on it, and keeps every byte as written: "\n" stays
// one byte and Ctrl-Z (1A) is data, also where the system's C runtime knows a
// text mode (Windows). Standard library only, so it runs on every system.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "capture/TLogFile.h"
#include "support/TempDir.h"

namespace {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LogFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.IsValid()); }

    TTempDir m_dir{"tamrisk-logfile"};
};

TEST_F(LogFile, BytesReachTheFileAsTheyAre)
{
    const std::string path = m_dir.File("capture.log");
    TLogFile log = TLogFile::Open(path);
    ASSERT_TRUE(log.IsOpen());
    log.StartEmpty();
    const std::string records = std::string("\nCOM1 10:00:00.000: A\r\nB\x1A" "C\nCOM2 10:00:00.005: ") +
                                std::string(1, '\0') + "\xC3\xBF";
    ASSERT_TRUE(log.WriteWhole(records.data(), records.size()));
    EXPECT_EQ(log.Offset(), static_cast<int64_t>(records.size()));
    log.Close();
    EXPECT_EQ(Contents(path), records);
}

TEST_F(LogFile, OpeningKeepsTheOldTextUntilTheWriterStartsOnIt)
{
    const std::string path = m_dir.File("capture.log");
    std::ofstream(path, std::ios::binary) << "\nCOM1 09:00:00.000: an older and longer capture";
    TLogFile log = TLogFile::Open(path);
    ASSERT_TRUE(log.IsOpen());
    // The old log may still be written to up to here: it is the same file.
    EXPECT_EQ(Contents(path), "\nCOM1 09:00:00.000: an older and longer capture");
    log.StartEmpty();
    EXPECT_EQ(Contents(path), "");
    const std::string record = "\nCOM2 10:00:00.000: 41 ";
    ASSERT_TRUE(log.WriteWhole(record.data(), record.size()));
    log.Close();
    EXPECT_EQ(Contents(path), record);
}

TEST_F(LogFile, AFileThatCannotBeMadeDoesNotOpen)
{
    EXPECT_FALSE(TLogFile::Open(m_dir.File("no-such-folder/capture.log")).IsOpen());
    // A folder is no log file.
    EXPECT_FALSE(TLogFile::Open(m_dir.Path()).IsOpen());
}

TEST_F(LogFile, MovingHandsTheFileOver)
{
    const std::string path = m_dir.File("capture.log");
    TLogFile first = TLogFile::Open(path);
    ASSERT_TRUE(first.IsOpen());
    TLogFile second = std::move(first);
    EXPECT_FALSE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(second.WriteWhole("\n", 1));
    second.Close();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(Contents(path), "\n");
}

} // namespace
