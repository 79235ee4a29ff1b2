// SPDX-License-Identifier: GPL-3.0-or-later
// The reasons of a port or a log file that did not open.
#include "frontend/OpenFailures.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// strerror_r is GNU's (returning the text) or POSIX's (filling the buffer),
// as the C library declares it.
[[maybe_unused]] const char* ErrorTextOf(const char* result, const char*)
{
    return result;
}
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

// The C library's text for errno `error`.
std::string ErrnoText(int error)
{
    char buffer[256] = {};
#ifdef _WIN32
    const char* text = strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : nullptr;
#else
    const char* text = ErrorTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
#endif
    return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(error);
}

// The system's text for the code of a failed open of a device.
std::string DeviceErrorText(int error)
{
#ifdef _WIN32
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    LocalFree(text);
    // "Access is denied.\r\n": one line, without the stop, as errno's texts.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "Windows error " + std::to_string(error);
    // A COM port opens once: another program that has it is the usual cause.
    if (error == ERROR_ACCESS_DENIED)
        message += " (another program may have the port open)";
    return message;
#else
    return ErrnoText(error);
#endif
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

TDeviceAccess ReadDeviceAccess(const std::string& path)
{
    TDeviceAccess access;
#ifndef _WIN32
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return access;
    access.known = true;
    access.mode = st.st_mode & 07777;
    access.rootGroup = st.st_gid == 0;
    // The user database's calls that fill a buffer of the caller's.
    std::vector<char> buffer(16384);
    passwd ownerEntry{}, *owner = nullptr;
    getpwuid_r(st.st_uid, &ownerEntry, buffer.data(), buffer.size(), &owner);
    access.owner = owner != nullptr ? owner->pw_name : std::to_string(st.st_uid);
    std::vector<char> groupBuffer(65536);
    group groupEntry{}, *found = nullptr;
    getgrgid_r(st.st_gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &found);
    access.group = found != nullptr ? found->gr_name : std::to_string(st.st_gid);

    access.inGroup = ::getegid() == st.st_gid;
    const int count = ::getgroups(0, nullptr);
    if (count > 0)
    {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            access.inGroup = access.inGroup || groups[static_cast<size_t>(i)] == st.st_gid;
    }
    passwd userEntry{}, *user = nullptr;
    getpwuid_r(::getuid(), &userEntry, buffer.data(), buffer.size(), &user);
    if (user != nullptr)
    {
        access.listedInGroup = user->pw_gid == st.st_gid;
        for (char** member = found != nullptr ? found->gr_mem : nullptr; member != nullptr && *member != nullptr;
             ++member)
            access.listedInGroup = access.listedInGroup || std::strcmp(*member, user->pw_name) == 0;
    }
#else
    static_cast<void>(path);
#endif
    return access;
}

std::string PermissionAdvice(const TDeviceAccess& access)
{
    if (!access.known)
        return std::string();
    const bool groupMayOpen = (access.mode & 060) == 060;
    if (groupMayOpen && !access.rootGroup && !access.inGroup)
    {
        if (access.listedInGroup)
            return "; you are in the group " + access.group +
                   ", but this login began before you joined it: log out and in again";
        return "; the device belongs to the group " + access.group + ": join it with sudo adduser \"$USER\" " +
               access.group + ", then log out and in again";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", access.mode);
    return " (owner " + access.owner + ", group " + access.group + ", mode " + mode + ")";
}

std::string PortOpenFailureText(const std::string& port, const std::string& path, int error)
{
    std::string reason;
    struct stat st
    {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
#ifndef _WIN32
    // A plain file or a directory opens, or fails, as no serial port would;
    // so does a device that is no terminal (tcgetattr: ENOTTY).
    if (exists && S_ISREG(st.st_mode))
        reason = "Not a serial port (a plain file)";
    else if ((exists && S_ISDIR(st.st_mode)) || error == EISDIR)
        reason = "Not a serial port (a directory)";
    else if (error == ENOTTY)
        reason = "Not a serial port";
    else if (error == EACCES || error == EPERM)
        reason = DeviceErrorText(error) + PermissionAdvice(ReadDeviceAccess(path));
    else
        reason = DeviceErrorText(error);
#else
    if (exists && (st.st_mode & S_IFMT) == S_IFREG)
        reason = "Not a serial port (a plain file)";
    else if (exists && (st.st_mode & S_IFMT) == S_IFDIR)
        reason = "Not a serial port (a directory)";
    else
        reason = DeviceErrorText(error);
#endif
    return "cannot open " + port + " (" + path + "): " + reason;
}

std::string LogOpenFailureText(const std::string& path, int error)
{
    // The open runs on the file's own thread, which gives up waiting for a
    // system that does not answer (storage gone away) with ETIMEDOUT.
    if (error == ETIMEDOUT)
        return "cannot open the log file " + path + ": the system did not answer in time";
    std::string reason = ErrnoText(error);
    struct stat st
    {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (error == ENOENT && !exists)
        reason += " (no folder " + Folder(path) + ")";
    else if (error == EACCES || error == EPERM)
        reason += exists ? " (the file may not be written)" : " (no file may be made in " + Folder(path) + ")";
    return "cannot open the log file " + path + ": " + reason;
}
