// SPDX-License-Identifier: GPL-3.0-or-later
// The log file on its own, on real files: it opens without emptying, empties
// when the writer starts on it, and keeps every byte as written: "\n" stays
// one byte and Ctrl-Z (1A) is data, also where the system's C runtime knows a
// text mode (Windows). Standard library only, so it runs on every system.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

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
    const std::string records = std::string("\nCOM1 10:00:00.000: A\r\nB\x1A"
                                            "C\nCOM2 10:00:00.005: ") +
                                std::string(1, '\0') + "\xC3\xBF";
    ASSERT_TRUE(log.WriteWhole(records.data(), records.size()));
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

#ifndef _WIN32
// A stream that cannot be cut back (a pipe) never gets a byte twice: a write
// that a full pipe takes only in part counts as written, and what it did not
// take goes first at the next write.
TEST(LogStream, APartialWriteGoesOnWhereItStopped)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Non-blocking, so that a full pipe ends a write where a slow reader
    // would make it fail; as small as the system allows.
    ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    TLogFile stream = TLogFile::Adopt(ends[1]);

    std::string first(static_cast<size_t>(capacity) + 1000, '\0');
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(stream.WriteWhole(first.data(), first.size())) << "the pipe took the first part of it";
    EXPECT_EQ(stream.Owed(), 1000u);
    // Still full: nothing of the next write goes, and it fails whole.
    EXPECT_FALSE(stream.WriteWhole("next", 4));
    EXPECT_EQ(stream.Owed(), 1000u);

    std::string read;
    char buffer[65536];
    const auto drain = [&] {
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<size_t>(n));
    };
    ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    drain();
    EXPECT_TRUE(stream.WriteWhole("next", 4));
    EXPECT_EQ(stream.Owed(), 0u);
    drain();
    EXPECT_TRUE(read == first + "next") << read.size() << " bytes read, " << first.size() + 4 << " written";
    EXPECT_FALSE(stream.ReaderGone());
    ::close(ends[0]);
}

TEST(LogStream, AReaderThatHasGoneIsTold)
{
    // Writing to a pipe without a reader raises SIGPIPE, which the programs
    // ignore; so does this test, for the one write.
    struct sigaction ignore
    {};
    struct sigaction old
    {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ::close(ends[0]);
    TLogFile stream = TLogFile::Adopt(ends[1]);
    EXPECT_FALSE(stream.WriteWhole("gone", 4));
    EXPECT_TRUE(stream.ReaderGone());
    sigaction(SIGPIPE, &old, nullptr);
}
#endif

}  // namespace
