// The order of the two readers' chunks: the one whose first bytes came earlier
// goes first, a reader still reading holds back a later chunk of the other,
// and giving up a place lets the waiting reader go at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "capture/TArrivalOrder.h"

namespace {

using namespace std::chrono_literals;

constexpr auto NO_WAIT = 0ms;
constexpr auto GENEROUS = 20s;

TEST(ArrivalOrder, WhoseTurnItIs)
{
    // Each case: which slots enter, in this order; then whether each slot may go.
    const struct
    {
        const char* what;
        std::vector<unsigned> entering;
        bool firstMayGo;
        bool secondMayGo;
    } cases[] = {
        {"nobody holds a chunk", {}, true, true},
        {"only the first holds one", {0}, true, true},
        {"only the second holds one", {1}, true, true},
        {"the first came first", {0, 1}, true, false},
        {"the second came first", {1, 0}, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TArrivalOrder order;
        for (unsigned slot : c.entering)
            order.Enter(slot);
        EXPECT_EQ(order.IsHolding(0), std::count(c.entering.begin(), c.entering.end(), 0u) == 1);
        EXPECT_EQ(order.IsHolding(1), std::count(c.entering.begin(), c.entering.end(), 1u) == 1);
        EXPECT_EQ(order.WaitTurn(0, NO_WAIT), c.firstMayGo);
        EXPECT_EQ(order.WaitTurn(1, NO_WAIT), c.secondMayGo);
    }
}

TEST(ArrivalOrder, StampsFollowTheOrder)
{
    TArrivalOrder order;
    const TArrivalTime first = order.Enter(1);
    const TArrivalTime second = order.Enter(0);
    EXPECT_LE(first.steady, second.steady);
    EXPECT_LE(first.wall, second.wall);
    EXPECT_FALSE(order.WaitTurn(0, NO_WAIT));

    // A slot that leaves and enters again is behind the other one now.
    order.Leave(1);
    EXPECT_TRUE(order.WaitTurn(0, NO_WAIT));
    order.Enter(1);
    EXPECT_TRUE(order.WaitTurn(0, NO_WAIT));
    EXPECT_FALSE(order.WaitTurn(1, NO_WAIT));
}

TEST(ArrivalOrder, LeavingWakesTheWaitingReader)
{
    TArrivalOrder order;
    order.Enter(0);
    order.Enter(1);
    std::atomic<bool> went{false};
    std::thread second([&] {
        went = order.WaitTurn(1, GENEROUS);
        order.Leave(1);
    });
    // The second reader is held back for as long as the first holds its place.
    EXPECT_FALSE(order.WaitTurn(1, 50ms));
    EXPECT_FALSE(went.load());
    order.Leave(0);
    second.join();
    EXPECT_TRUE(went.load());
    EXPECT_TRUE(order.WaitTurn(0, NO_WAIT));
}

TEST(ArrivalOrder, LeavingWithoutAPlaceChangesNothing)
{
    TArrivalOrder order;
    order.Leave(0);
    order.Enter(1);
    order.Leave(0);
    EXPECT_TRUE(order.WaitTurn(1, NO_WAIT));
    order.Enter(0);
    EXPECT_FALSE(order.WaitTurn(0, NO_WAIT));
}

} // namespace
