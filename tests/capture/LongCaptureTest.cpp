// A capture longer than 4 GiB: the log writer counts every byte it wrote in 64
// bits. The chunks go straight into the writer's queues and the log is
// /dev/null, so that only the counting is long, not the test.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/TChunkMerge.h"
#include "capture/TCommunication.h"
#include "capture/TLiveTap.h"
#include "capture/TLogWriter.h"
#include "capture/TSimulatedTrigger.h"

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

} // namespace
