// SPDX-License-Identifier: GPL-3.0-or-later
// A capture longer than 4 GiB: the log writer counts every byte it wrote in 64
// bits, and writes (and cuts back a failed write) past 4 GiB of log file. The
// chunks go straight into the writer's queues; the log is /dev/null for the
// count, and a sparse file already 5 GiB long for the offsets, so that
// neither test writes gigabytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/TChunkMerge.h"
#include "capture/TCommunication.h"
#include "capture/TLiveTap.h"
#include "capture/TLogWriter.h"
#include "capture/TSimulatedTrigger.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/TempDir.h"

namespace {

TEST(LongCapture, SavedBytesCountPastFourGibibytes)
{
    constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
    constexpr uint64_t CHUNKS = FOUR_GIB / READ_CHUNK + 10;
    const wxString port(wxS("COM1"));

    TChunkMerge merge(size_t{16} << 20);
    TSimulatedTrigger trigger;
    TLiveTap tap;
    TLogWriter writer(merge, trigger, tap);
    writer.SetHexMode(false);
    TLogFile log = TLogFile::Open("/dev/null");
    ASSERT_TRUE(log.IsOpen());
    writer.NewLogFile(std::move(log));
    std::thread writing([&] { writer.Run(); });

    const std::vector<uint8_t> chunk(READ_CHUNK, 'A');
    for (uint64_t i = 0; i < CHUNKS; ++i)
    {
        ASSERT_TRUE(merge.WaitForRoom(0, READ_CHUNK));
        merge.EndRead(0, chunk.data(), chunk.size(), &port);
    }
    writer.Drain();
    writing.join();
    EXPECT_EQ(writer.SavedBytes(), CHUNKS * READ_CHUNK);
    EXPECT_GT(writer.SavedBytes(), FOUR_GIB);
    EXPECT_FALSE(writer.WriteFailed());
}

TEST(LongCapture, RecordsGoOnPastFourGibibytesOfFileAndAFailedWriteCutsBackThere)
{
    constexpr off_t START = off_t{5} << 30;
    TTempDir dir("tamrisk-long");
    ASSERT_TRUE(dir.IsValid());
    const std::string path = dir.File("long.log");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, START, SEEK_SET), START);  // a hole: no block is written
    const wxString port(wxS("COM1"));
    const auto size = [&] {
        struct stat st
        {};
        return stat(path.c_str(), &st) == 0 ? st.st_size : off_t{-1};
    };
    const auto tail = [&] {
        const off_t end = size();
        std::string text(static_cast<size_t>(end - START), '\0');
        const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = pread(reader, &text[0], text.size(), START);
        close(reader);
        return n == static_cast<ssize_t>(text.size()) ? MaskTimes(text).text : std::string("unreadable");
    };

    TChunkMerge merge(size_t{1} << 20);
    TSimulatedTrigger trigger;
    TLiveTap tap;
    TLogWriter writer(merge, trigger, tap);
    writer.NewLogFile(TLogFile::Adopt(fd));
    std::thread writing([&] { writer.Run(); });

    const uint8_t first[] = {0x41, 0x42};
    merge.EndRead(0, first, sizeof first, &port);
    ASSERT_TRUE(WaitUntil([&] { return writer.SavedBytes() == 2; }));
    EXPECT_EQ(tail(), "\nCOM1 T: 41 42 ");
    const off_t written = size();

    {
        // No room for the next record: the write stops part way at the limit
        // and is cut back to where it began, past 4 GiB.
        FileSizeLimit limit;
        ASSERT_TRUE(limit.Set(static_cast<rlim_t>(written) + 5));
        const uint8_t second[] = {0x43, 0x44};
        merge.EndRead(0, second, sizeof second, &port);
        ASSERT_TRUE(WaitUntil([&] { return writer.WriteFailed(); }));
        EXPECT_EQ(size(), written);
    }
    // The limit is lifted: the writer tries again by itself.
    ASSERT_TRUE(WaitUntil([&] { return writer.SavedBytes() == 4; }));
    EXPECT_EQ(tail(), "\nCOM1 T: 41 42 \nCOM1 T: 43 44 ");
    EXPECT_FALSE(writer.WriteFailed());
    writer.Drain();
    writing.join();
}

}  // namespace
