// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a copy of the built program on the X display, finds its main window
// by process id and title, closes it the way a window manager does (a
// WM_DELETE_WINDOW message) and checks that the process exits cleanly.
// The copy runs from a fresh, writable directory, where the program keeps its
// settings file beside its executable; the file it leaves there at exit shows
// that shut-down ran all the way through.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/X11Program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using x11_program::Clock;
constexpr auto TIMEOUT = std::chrono::seconds(30);

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SettingsCase
{
    const char* name;
    std::optional<std::string> before;  // Tamrisk.ini before start, nullopt: none
    std::vector<std::string> after;     // lines the file must hold after exit
};

class ProgramSmoke : public ::testing::TestWithParam<SettingsCase>
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tamrisk-smoke-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr) << "no X display (run under xvfb-run)";
    }

    void TearDown() override
    {
        if (m_pid > 0)
        {
            // Only if the test failed before the program exited.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_display)
            XCloseDisplay(m_display);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path m_dir;
    Display* m_display = nullptr;
    pid_t m_pid = -1;
};

TEST_P(ProgramSmoke, StartsShowsItsWindowAndExitsCleanlyWhenClosed)
{
    const SettingsCase& param = GetParam();
    const fs::path exe = m_dir / "tamrisk";
    fs::copy_file(TAMRISK_EXECUTABLE, exe);
    const fs::path settings = m_dir / "Tamrisk.ini";
    if (param.before)
        std::ofstream(settings, std::ios::binary) << *param.before;

    const std::string exeText = exe.string();
    char* argv[] = {const_cast<char*>(exeText.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&m_pid, exeText.c_str(), nullptr, nullptr, argv, environ), 0);

    const std::vector<Window> windows =
        x11_program::WaitForWindows(m_display, m_pid, "Tamrisk", Clock::now() + TIMEOUT);
    int early = 0;
    ASSERT_EQ(waitpid(m_pid, &early, WNOHANG), 0) << "the program ended before showing its window";
    ASSERT_FALSE(windows.empty()) << "no window titled \"Tamrisk\" appeared";
    ASSERT_EQ(windows.size(), 1u) << "one main window expected";

    ASSERT_TRUE(x11_program::SendCloseRequest(m_display, windows[0]));

    const std::optional<int> status = x11_program::WaitForExit(m_pid, Clock::now() + TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the program did not exit after its window was closed";
    m_pid = -1;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    ASSERT_TRUE(fs::exists(settings)) << "no settings file written at exit";
    const std::string text = ReadText(settings);
    for (const std::string& line : param.after)
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << "missing \"" << line << "\" in:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ProgramSmoke,
    ::testing::Values(
        // First start: the defaults are written at exit.
        SettingsCase{"none",
                     std::nullopt,
                     {"[Connection]", "Comm1Port=0", "Comm2Port=0", "BaudRate=0", "[Devices]", "COM20=/dev/ttyS19"}},
        // The choices of the last run come back unchanged; the device rows,
        // missing before, show that the file was written again.
        SettingsCase{"kept",
                     std::string("[Connection]\nComm1Port=3\nComm2Port=5\nBaudRate=9\n"),
                     {"[Connection]", "Comm1Port=3", "Comm2Port=5", "BaudRate=9", "[Devices]", "COM1=/dev/ttyS0"}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

}  // namespace
