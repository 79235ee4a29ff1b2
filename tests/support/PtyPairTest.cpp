// SPDX-License-Identifier: GPL-3.0-or-later
// The pseudo-terminals every port test and the capture benchmark feed: raw
// lines that change no byte, cooked ones for tests of what the program
// changes, and a far end that can hang up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "support/PtyPair.h"

namespace {

using namespace std::chrono_literals;

// Reads `size` bytes from the slave; fewer when it has nothing more.
std::vector<uint8_t> ReadSlave(const TPtyPair& pty, size_t size)
{
    std::vector<uint8_t> got(size);
    size_t done = 0;
    while (done < size && pty.WaitForWaiting(1, 5s))
    {
        const ssize_t n = read(pty.Slave(), got.data() + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    got.resize(done);
    return got;
}

TEST(PtyPair, RawLinePassesEveryByteValueUnchanged)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    EXPECT_TRUE(pty.Error().empty());
    EXPECT_EQ(pty.SlavePath().rfind("/dev/pts/", 0), 0u) << pty.SlavePath();
    EXPECT_EQ(pty.Waiting(), 0);

    // CR, LF, ^C, ^D, XON, XOFF and DEL among them: a cooked line would
    // change or swallow them.
    std::vector<uint8_t> sent;
    for (int i = 0; i < 256; ++i)
        sent.push_back(static_cast<uint8_t>(i));
    ASSERT_TRUE(pty.Send(sent));
    ASSERT_TRUE(pty.WaitForWaiting(256, 5s));
    EXPECT_EQ(ReadSlave(pty, sent.size()), sent);
    EXPECT_EQ(pty.Waiting(), 0);

    // Nothing is echoed back to the far end.
    EXPECT_EQ(fcntl(pty.Master(), F_SETFL, O_NONBLOCK), 0);
    char echo;
    EXPECT_LT(read(pty.Master(), &echo, 1), 0);
}

TEST(PtyPair, CookedLineKeepsTheKernelsDefaults)
{
    TPtyPair pty(TPtyPair::TSlaveMode::Cooked);
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
}

TEST(PtyPair, DescriptorsAreNotInheritedByPrograms)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    EXPECT_EQ(fcntl(pty.Master(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(pty.Slave(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(PtyPair, AfterAHangUpNothingMoreIsSent)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    pty.CloseMaster();
    EXPECT_EQ(pty.Master(), -1);
    EXPECT_FALSE(pty.Send(std::string("x")));
    EXPECT_FALSE(pty.WaitForWaiting(1, 10ms));
}

TEST(DeviceIsFree, UntilSomebodyHoldsTheDevice)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsOpen()) << pty.Error();
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath())) << "the probe let the device go again";
    EXPECT_FALSE(DeviceIsFree("/nonexistent/tamrisk-test/ttyMissing"));
}

}  // namespace
