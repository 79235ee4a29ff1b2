// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a started program's windows over the X protocol, as a window manager
// or a user would: finds a process's main window by process id and title,
// asks it to close (WM_DELETE_WINDOW), and waits for the process to end.
// Xlib and POSIX only; no toolkit.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace x11_program {

using Clock = std::chrono::steady_clock;

inline std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

// The title as a window manager reads it: _NET_WM_NAME (UTF-8) if present,
// otherwise WM_NAME.
inline std::string WindowTitle(Display* display, Window window)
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
inline void FindWindows(Display* display, Window window, pid_t pid, const std::string& title,
                        std::vector<Window>& found)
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

// Waits until the child process `pid` shows viewable windows titled `title`,
// or it ends, or the deadline passes. The windows found; empty when none
// appeared. An ended child is left for the caller to reap.
inline std::vector<Window> WaitForWindows(Display* display, pid_t pid, const std::string& title,
                                          Clock::time_point deadline)
{
    std::vector<Window> windows;
    while (windows.empty() && Clock::now() < deadline)
    {
        // Has it ended? Asked without reaping it, so the caller still can.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FindWindows(display, DefaultRootWindow(display), pid, title, windows);
    }
    return windows;
}

// The window manager's close request, as sent when the user clicks the close
// button of the window's frame.
inline bool SendCloseRequest(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
}

// Waits for the child to exit; its wait status, or nothing on time-out.
inline std::optional<int> WaitForExit(pid_t pid, Clock::time_point deadline)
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

}  // namespace x11_program
