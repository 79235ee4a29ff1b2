// SPDX-License-Identifier: GPL-3.0-or-later
// The readers' queues and their merge: a chunk goes once the other port has
// nothing queued or being read that began earlier; a full queue keeps its
// reader from reading until the writer makes room.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/TChunkMerge.h"
#include "capture/TEventFeed.h"

namespace {

const wxString PORT_A(wxS("A"));
const wxString PORT_B(wxS("B"));

void EndRead(TChunkMerge& merge, unsigned port, const std::string& bytes)
{
    merge.EndRead(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), port == 0 ? &PORT_A : &PORT_B);
}

// What may go now, as "port:bytes" in order.
std::vector<std::string> Ready(TChunkMerge& merge, std::vector<const TChunk*>* chunks = nullptr)
{
    std::vector<const TChunk*> ready;
    merge.CollectReady(ready, SIZE_MAX);
    std::vector<std::string> text;
    for (const TChunk* chunk : ready)
        text.push_back(chunk->portName->ToStdString() + ":" +
                       (chunk->event != TEventKind::None ? "event " + std::to_string(static_cast<int>(chunk->event))
                                                         : std::string(chunk->bytes.begin(), chunk->bytes.end())));
    if (chunks)
        *chunks = ready;
    return text;
}

using Texts = std::vector<std::string>;

TEST(ChunkMerge, AReadInProgressHoldsBackTheOtherPortsLaterChunks)
{
    TChunkMerge merge(1 << 20);
    merge.BeginRead(0);  // A's first bytes came
    merge.BeginRead(1);
    EndRead(merge, 1, "b1");
    EXPECT_EQ(Ready(merge), Texts{}) << "A's read began first and may still bring its chunk";
    EndRead(merge, 0, "a1");
    EXPECT_EQ(Ready(merge), (Texts{"A:a1", "B:b1"}));
}

// An event is stamped when it happens: one that comes during its own port's
// read follows that read's chunk, and one on the other port waits for an
// earlier read like any chunk. Every event is queued, for the front ends;
// the log marks those queued while the option is on.
TEST(ChunkMerge, AnEventTakesItsPlaceInTheOrderOfFirstBytes)
{
    const std::string lost = "event " + std::to_string(static_cast<int>(TEventKind::Lost));
    const std::string started = "event " + std::to_string(static_cast<int>(TEventKind::Started));
    TChunkMerge merge(1 << 20);
    merge.AddEvent(0, TEventKind::Lost, &PORT_A);
    std::vector<const TChunk*> unmarked;
    EXPECT_EQ(Ready(merge, &unmarked), Texts{"A:" + lost});
    ASSERT_EQ(unmarked.size(), 1u);
    EXPECT_FALSE(unmarked[0]->markInLog) << "the log marks events only when asked to";
    merge.Release(unmarked, unmarked.size());

    merge.SetMarkEvents(true);
    merge.BeginRead(0);
    merge.AddEvent(0, TEventKind::Lost, &PORT_A);
    merge.AddEvent(1, TEventKind::Started, &PORT_B);
    EXPECT_EQ(Ready(merge), Texts{}) << "A's read began first";
    EndRead(merge, 0, "a1");
    std::vector<const TChunk*> chunks;
    EXPECT_EQ(Ready(merge, &chunks), (Texts{"A:a1", "A:" + lost, "B:" + started}));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_LE(chunks[0]->arrival.steady, chunks[1]->arrival.steady);
    EXPECT_TRUE(chunks[1]->markInLog);
    merge.Release(chunks, chunks.size());
    EXPECT_EQ(Ready(merge), Texts{});

    // A read that gets nothing still lets the event waiting for it go.
    merge.BeginRead(1);
    merge.AddEvent(1, TEventKind::Lost, &PORT_B);
    EndRead(merge, 1, "");
    EXPECT_EQ(Ready(merge), Texts{"B:" + lost});

    // Dropping everything drops the events waiting for a read as well.
    merge.DropAll();
    merge.BeginRead(0);
    merge.AddEvent(0, TEventKind::Lost, &PORT_A);
    merge.DropAll();
    EndRead(merge, 0, "");
    EXPECT_EQ(Ready(merge), Texts{});
}

TEST(ChunkMerge, AReadThatBeganLaterHoldsNothingBack)
{
    TChunkMerge merge(1 << 20);
    merge.BeginRead(1);
    EndRead(merge, 1, "b1");
    merge.BeginRead(0);
    EXPECT_EQ(Ready(merge), Texts{"B:b1"});
    merge.BeginRead(1);
    EndRead(merge, 1, "b2");
    EXPECT_EQ(Ready(merge), Texts{"B:b1"}) << "b2 began after A's read";
}

TEST(ChunkMerge, ChunksStayUntilReleasedAndGoInTheirOrder)
{
    TChunkMerge merge(1 << 20);
    for (const char* step : {"A1", "B1", "B2", "A2"})
    {
        const unsigned port = step[0] == 'A' ? 0 : 1;
        merge.BeginRead(port);
        EndRead(merge, port, step);
    }
    std::vector<const TChunk*> chunks;
    EXPECT_EQ(Ready(merge, &chunks), (Texts{"A:A1", "B:B1", "B:B2", "A:A2"}));
    merge.Release(chunks, 2);
    EXPECT_EQ(Ready(merge), (Texts{"B:B2", "A:A2"}));
    EXPECT_EQ(merge.QueuedBytes(0), 2u);
    EXPECT_EQ(merge.QueuedBytes(1), 2u);
}

TEST(ChunkMerge, AFullQueueWaitsForRoomAndStopEndsTheWait)
{
    const size_t bound = 2 * (100 + TChunkMerge::CHUNK_OVERHEAD);
    TChunkMerge merge(bound);
    const std::string chunk(100, 'x');
    ASSERT_TRUE(merge.WaitForRoom(0, 100));
    EndRead(merge, 0, chunk);
    ASSERT_TRUE(merge.WaitForRoom(0, 100));
    EndRead(merge, 0, chunk);

    std::atomic<int> woke{0};
    std::thread reader([&] { woke = merge.WaitForRoom(0, 100) ? 1 : 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woke.load(), 0) << "the queue is full";
    EXPECT_TRUE(merge.WaitForRoom(1, 100)) << "the other port's queue is not";
    std::vector<const TChunk*> chunks;
    Ready(merge, &chunks);
    merge.Release(chunks, 1);
    reader.join();
    EXPECT_EQ(woke.load(), 1);

    EndRead(merge, 0, chunk);
    std::thread stopped([&] { woke = merge.WaitForRoom(0, 100) ? 1 : 2; });
    merge.Stop();
    stopped.join();
    EXPECT_EQ(woke.load(), 2);
}

std::string Event(TEventKind kind)
{
    return "event " + std::to_string(static_cast<int>(kind));
}

// A floating RI input while the log is held: its changes count against a
// bound of their own, so the port's reader always has room for its bytes;
// the changes beyond the bound are folded into one count, told with the
// lines' last states once the writer takes the queue, or before the port's
// next other event. The front ends hear of each event as it is queued.
TEST(ChunkMerge, HandshakeLineChangesHaveABoundOfTheirOwnAndTheRestAreFolded)
{
    const size_t bound = 4096;  // a few dozen events' worth of bytes
    TEventFeed feed;
    TChunkMerge merge(bound, &feed);
    EndRead(merge, 0, "a");
    const size_t flood = TChunkMerge::LINE_EVENTS_MAX + 500;
    for (size_t i = 0; i < flood; ++i)
        merge.AddEvent(0, i % 2 == 0 ? TEventKind::RiOn : TEventKind::RiOff, &PORT_A);
    merge.AddEvent(0, TEventKind::DcdOn, &PORT_A);  // folded too

    auto room = std::async(std::launch::async, [&] { return merge.WaitForRoom(0, 100); });
    if (room.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        merge.Stop();
    EXPECT_TRUE(room.get()) << "the line events took the room of the port's bytes";
    EndRead(merge, 0, "b");

    std::vector<TCaptureEvent> told = feed.Take();
    ASSERT_EQ(told.size(), TChunkMerge::LINE_EVENTS_MAX) << "those queued, told at once; the folded not yet";
    EXPECT_EQ(told.back().kind, TEventKind::RiOff);

    std::vector<const TChunk*> chunks;
    Texts ready = Ready(merge, &chunks);
    ASSERT_EQ(ready.size(), TChunkMerge::LINE_EVENTS_MAX + 2);
    EXPECT_EQ(ready.front(), "A:a");
    EXPECT_EQ(ready.back(), "A:b");
    merge.Release(chunks, chunks.size());
    // 500 RI changes ending where the last queued one left RI (off), and
    // DCD on: the count, then DCD's state, for the log and the front ends.
    std::vector<const TChunk*> folded;
    EXPECT_EQ(Ready(merge, &folded), (Texts{"A:" + Event(TEventKind::LinesFolded), "A:" + Event(TEventKind::DcdOn)}));
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0]->folded, 501u);
    EXPECT_EQ(LogEventText(folded[0]->event, folded[0]->counts, folded[0]->folded),
              "handshake lines: 501 changes folded");
    told = feed.Take();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].kind, TEventKind::LinesFolded);
    EXPECT_EQ(told[0].folded, 501u);
    EXPECT_EQ(told[1].kind, TEventKind::DcdOn);
    merge.Release(folded, folded.size());

    // Folding again; the port's device lost meanwhile: the folded changes
    // are told first, in their place before the loss.
    for (size_t i = 0; i < TChunkMerge::LINE_EVENTS_MAX + 3; ++i)
        merge.AddEvent(0, i % 2 == 0 ? TEventKind::CtsOn : TEventKind::CtsOff, &PORT_A);
    merge.AddEvent(0, TEventKind::Lost, &PORT_A);
    ready = Ready(merge);
    ASSERT_EQ(ready.size(), TChunkMerge::LINE_EVENTS_MAX + 3);
    EXPECT_EQ(Texts(ready.end() - 3, ready.end()),
              (Texts{"A:" + Event(TEventKind::LinesFolded), "A:" + Event(TEventKind::CtsOn),
                     "A:" + Event(TEventKind::Lost)}));
}

}  // namespace
