// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: a promise that aborts when broken (the fuzzer
// and the replay test both see an abort), and a command line from fuzzed
// bytes. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline void Check(bool promise)
{
    if (!promise)
        std::abort();
}

// The arguments after a program's name, separated by zero bytes; no bytes
// give no arguments.
inline std::vector<std::string> FuzzedArguments(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;
    const char* const text = reinterpret_cast<const char*>(data);
    for (size_t start = 0; size > 0 && start <= size;)
    {
        size_t end = start;
        while (end < size && text[end] != '\0')
            ++end;
        arguments.emplace_back(text + start, end - start);
        start = end + 1;
    }
    return arguments;
}
