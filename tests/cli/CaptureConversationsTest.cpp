// SPDX-License-Identifier: GPL-3.0-or-later
// The built tamrisk-capture on eight pseudo-terminals carrying four
// request-and-answer conversations at once, each line fed as a line delivers
// it (the line model): every byte of every port is logged, and every answer
// stands after its request with a stamp no earlier.
#include <signal.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "support/CoreTestSupport.h"
#include "support/LogReadBack.h"
#include "support/PtyPair.h"
#include "support/SerialLine.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t RATE = 115200;
constexpr unsigned CONVERSATIONS = 4;
constexpr size_t EXCHANGES = 6;
// An answer begins this long after its request has ended.
constexpr int64_t TURNAROUND_NS = 8'000'000;
// An exchange is judged only where the model delivered the answer at least
// this long after the request's last byte: a feeder that woke late on a busy
// machine can bring the two together, and then the truth is no longer the
// schedule's.
constexpr int64_t KEPT_APART_NS = 4'000'000;

TEST(CaptureConversations, EveryByteIsLoggedAndEveryAnswerStandsAfterItsRequest)
{
    TTempDir dir("tamrisk-conversations");
    ASSERT_TRUE(dir.IsValid()) << dir.Error();
    const std::string log = dir.File("capture.log");
    const std::string err = dir.File("stderr.txt");

    std::vector<std::unique_ptr<TPtyPair>> ptys;
    std::vector<std::string> args;
    for (unsigned i = 0; i < 2 * CONVERSATIONS; ++i)
    {
        ptys.push_back(std::make_unique<TPtyPair>());
        ASSERT_TRUE(ptys.back()->IsOpen()) << ptys.back()->Error();
        args.push_back(ptys.back()->SlavePath());
    }
    args.insert(args.end(), {"--baud", std::to_string(RATE), "-o", log});
    // Conversation k: requests on port 2k, answers on port 2k + 1. The
    // conversations start 2.5 ms apart and their messages differ in length,
    // so that their records interleave in the log.
    std::vector<TLineSchedule> schedules(2 * CONVERSATIONS, TLineSchedule(RATE));
    for (unsigned k = 0; k < CONVERSATIONS; ++k)
    {
        TLineSchedule& requests = schedules[2 * k];
        TLineSchedule& answers = schedules[2 * k + 1];
        int64_t at = 2'500'000 * k;
        for (size_t i = 0; i < EXCHANGES; ++i)
        {
            const unsigned seed = static_cast<unsigned>(100 * k + i);
            ASSERT_TRUE(requests.AddAt(std::chrono::nanoseconds(at), FeedBytes(8 + k, seed)));
            ASSERT_TRUE(answers.AddAt(std::chrono::nanoseconds(requests.EndNs() + TURNAROUND_NS),
                                      FeedBytes(20 + 3 * k, seed + 50)));
            at = answers.EndNs() + 20'000'000;
        }
    }

    TCaptureProcess capture(TAMRISK_CAPTURE_EXECUTABLE, args, err);
    ASSERT_TRUE(capture.Started());
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& pty : ptys)
            if (!capture.Holds(pty->SlavePath()))
                return false;
        return true;
    })) << ReadWholeFile(err);
    std::vector<std::unique_ptr<TSerialLine>> lines;
    const TLineTime origin = TLineTime::In(300ms);
    for (unsigned i = 0; i < ptys.size(); ++i)
    {
        lines.push_back(std::make_unique<TSerialLine>(schedules[i]));
        lines.back()->RaisePriority(true);  // the line never waits for a processor
        ASSERT_TRUE(lines.back()->StartThread(ptys[i]->Master(), origin)) << lines.back()->Error();
    }
    for (const auto& line : lines)
        ASSERT_TRUE(line->Wait(60s)) << line->Error();
    std::vector<TPortFeed> feeds;
    for (unsigned i = 0; i < ptys.size(); ++i)
        feeds.push_back({"COM" + std::to_string(i + 1), &schedules[i].Bytes()});
    EXPECT_TRUE(WaitUntil([&] { return VerifyLogFile(log, true, feeds).Missing(feeds) == 0; }));
    capture.Signal(SIGINT);
    ASSERT_EQ(capture.Wait(30s), 0) << ReadWholeFile(err);
    uint64_t fed = 0;
    for (const TPortFeed& feed : feeds)
        fed += feed.data->size();
    EXPECT_EQ(ReadWholeFile(err),
              "tamrisk-capture: stopped; all " + std::to_string(fed) + " bytes captured are in the log file\n");
    const TVerifyResult result = VerifyLogFile(log, true, feeds);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.Missing(feeds), 0u);

    // Where each byte of each port stands in the log: its record's index and
    // stamp, in the port's order.
    std::vector<TReadBackRecord> records;
    std::string error;
    ASSERT_TRUE(ReadLog(ReadWholeFile(log), TLogForm::Hex, records, error)) << error;
    std::vector<std::vector<std::pair<size_t, uint32_t>>> placed(ptys.size());
    for (size_t r = 0; r < records.size(); ++r)
    {
        ASSERT_FALSE(records[r].isEvent) << "no event line was asked for: " << records[r].event;
        const size_t port = std::stoul(records[r].port.substr(3)) - 1;
        ASSERT_LT(port, ptys.size()) << records[r].port;
        for (size_t b = 0; b < records[r].bytes.size(); ++b)
            placed[port].emplace_back(r, records[r].timeOfDayMs);
    }
    for (unsigned k = 0; k < CONVERSATIONS; ++k)
    {
        size_t judged = 0;
        for (size_t i = 0; i < EXCHANGES; ++i)
        {
            SCOPED_TRACE("conversation " + std::to_string(k) + ", exchange " + std::to_string(i));
            const TLineMessage& request = schedules[2 * k].Messages()[i];
            const TLineMessage& answer = schedules[2 * k + 1].Messages()[i];
            const size_t requestLast = request.first + request.size - 1;
            const TLineWrite* requestWrite = lines[2 * k]->WriteOf(requestLast);
            const TLineWrite* answerWrite = lines[2 * k + 1]->WriteOf(answer.first);
            ASSERT_TRUE(requestWrite != nullptr && answerWrite != nullptr);
            if (answerWrite->beganNs - requestWrite->endedNs < KEPT_APART_NS)
                continue;
            ++judged;
            const auto& requestPlace = placed[2 * k].at(requestLast);
            const auto& answerPlace = placed[2 * k + 1].at(answer.first);
            EXPECT_GT(answerPlace.first, requestPlace.first) << "the answer stands before its request";
            EXPECT_GE(answerPlace.second, requestPlace.second) << "the answer is stamped before its request";
        }
        EXPECT_GT(judged, EXCHANGES / 2) << "conversation " << k << ": the feeders ran too late to judge the order";
    }
}

}  // namespace
