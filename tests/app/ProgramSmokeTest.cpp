// Starts a copy of the built program on the X display, finds its main window
// by process id and title, closes it the way a window manager does (a
// WM_DELETE_WINDOW message) and checks that the process exits cleanly.
// The copy runs from a fresh directory because the program keeps its
// settings file beside its executable; the file it leaves there at exit shows
// that shut-down ran all the way through.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LogReader.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto TIMEOUT = std::chrono::seconds(30);

std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

// The title as a window manager reads it: _NET_WM_NAME (UTF-8) if present,
// otherwise WM_NAME.
std::string WindowTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && type == utf8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    if (title.empty())
    {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name)
        {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Depth-first over the whole tree: without a window manager the program's
// windows are children of the root; with one they sit inside its frames.
void FindWindows(Display* display, Window window, pid_t pid, const std::string& title, std::vector<Window>& found)
{
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    const auto windowPid = CardinalProperty(display, window, netWmPid);
    if (windowPid && static_cast<pid_t>(*windowPid) == pid && WindowTitle(display, window) == title)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            found.push_back(window);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        FindWindows(display, children[i], pid, title, found);
    if (children)
        XFree(children);
}

// Waits for the child to exit; its wait status, or nothing on time-out.
std::optional<int> WaitForExit(pid_t pid, Clock::time_point deadline)
{
    while (Clock::now() < deadline)
    {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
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
        ASSERT_TRUE(m_dir.IsValid()) << m_dir.Error();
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
    }

    // The copy of the program and the settings file it keeps beside itself.
    const TTempDir m_dir{"tamrisk-smoke"};
    Display* m_display = nullptr;
    pid_t m_pid = -1;
};

TEST_P(ProgramSmoke, StartsShowsItsWindowAndExitsCleanlyWhenClosed)
{
    const SettingsCase& param = GetParam();
    const fs::path exe = m_dir.File("tamrisk");
    fs::copy_file(TAMRISK_EXECUTABLE, exe);
    const fs::path settings = m_dir.File("Tamrisk.ini");
    if (param.before)
    {
        std::ofstream out(settings, std::ios::binary);
        out << *param.before;
        ASSERT_TRUE(out.flush()) << "cannot write " << settings;
    }

    const std::string exeText = exe.string();
    char* argv[] = {const_cast<char*>(exeText.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&m_pid, exeText.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto deadline = Clock::now() + TIMEOUT;
    std::vector<Window> windows;
    while (windows.empty())
    {
        int status = 0;
        ASSERT_EQ(waitpid(m_pid, &status, WNOHANG), 0) << "the program ended before showing its window";
        ASSERT_LT(Clock::now(), deadline) << "no window titled \"Tamrisk\" appeared";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FindWindows(m_display, DefaultRootWindow(m_display), m_pid, "Tamrisk", windows);
    }
    ASSERT_EQ(windows.size(), 1u) << "one main window expected";

    // The window manager's close request.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windows[0];
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    ASSERT_NE(XSendEvent(m_display, windows[0], False, NoEventMask, &event), 0);
    XFlush(m_display);

    const std::optional<int> status = WaitForExit(m_pid, Clock::now() + TIMEOUT);
    ASSERT_TRUE(status.has_value()) << "the program did not exit after its window was closed";
    m_pid = -1;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    ASSERT_TRUE(fs::exists(settings)) << "no settings file written at exit";
    const std::string text = ReadWholeFile(settings);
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

} // namespace
