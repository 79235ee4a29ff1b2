// SPDX-License-Identifier: GPL-3.0-or-later
// Plays Wireshark for Windows towards tamrisk-extcap.exe: makes a named pipe,
// starts the program with --capture --fifo \\.\pipe\..., and copies what it
// writes into a file as it comes, until a stop file appears. Then it closes
// its end of the pipe, as Wireshark does when a capture is stopped, and waits
// for the program to end.
//
//     extcap_pipe_reader.exe EXTCAP OUTPUT STOPFILE [EXTCAP ARGUMENTS...]
//
// Prints "connected" once the program has opened the pipe, and at the end
// "ended <exit code> after <ms> ms", or "did not end". Exit status 0 when the
// program ended by itself with 0 within 20 s of the stop.
//
// While a file STOPFILE.pause exists, it reads nothing, as a Wireshark that
// has stopped taking the stream: the program's writes then wait for room.
// It prints "full" once the pipe holds a whole buffer.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD PIPE_BUFFER = 65536;

std::string Quoted(const std::string& arg)
{
    std::string quoted = "\"";
    for (const char c : arg)
    {
        if (c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: extcap_pipe_reader EXTCAP OUTPUT STOPFILE [ARGS...]\n");
        return 2;
    }
    const std::string extcap = argv[1];
    const std::string output = argv[2];
    const std::string stopFile = argv[3];
    const std::string pipeName = "\\\\.\\pipe\\tamrisk-extcap-test-" + std::to_string(GetCurrentProcessId());

    // As Wireshark makes it: inbound, byte mode, one instance.
    HANDLE pipe =
        CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                         PIPE_BUFFER, PIPE_BUFFER, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
    {
        std::fprintf(stderr, "cannot make the pipe: %lu\n", GetLastError());
        return 2;
    }
    std::string command = Quoted(extcap) + " --capture --extcap-interface tamrisk --fifo " + Quoted(pipeName);
    for (int i = 4; i < argc; ++i)
        command += " " + Quoted(argv[i]);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        std::fprintf(stderr, "cannot start %s: %lu\n", extcap.c_str(), GetLastError());
        return 2;
    }
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
    {
        std::fprintf(stderr, "the program did not connect: %lu\n", GetLastError());
        TerminateProcess(process.hProcess, 3);
        return 2;
    }
    std::printf("connected\n");
    std::fflush(stdout);

    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out)
    {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        TerminateProcess(process.hProcess, 3);
        return 2;
    }
    const std::string pauseFile = stopFile + ".pause";
    bool toldFull = false;
    std::vector<char> buffer(PIPE_BUFFER);
    while (!Exists(stopFile))
    {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
            break;  // the program closed its end
        if (Exists(pauseFile))
        {
            if (waiting >= PIPE_BUFFER && !toldFull)
            {
                std::printf("full\n");
                std::fflush(stdout);
                toldFull = true;
            }
            Sleep(10);
            continue;
        }
        if (waiting == 0)
        {
            Sleep(10);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            break;
        std::fwrite(buffer.data(), 1, got, out);
        std::fflush(out);
    }
    std::fclose(out);

    // Wireshark's stop: its end of the pipe closes.
    const auto stopped = std::chrono::steady_clock::now();
    CloseHandle(pipe);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
    {
        std::printf("did not end\n");
        TerminateProcess(process.hProcess, 3);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count();
    std::printf("ended %lu after %lld ms\n", code, static_cast<long long>(ms));
    return code == 0 ? 0 : 1;
}
