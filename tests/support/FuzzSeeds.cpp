// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz seeds: files named by an FNV-1a hash of their bytes.
#include "support/FuzzSeeds.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

void KeepFuzzSeed(const std::string& target, const std::string& bytes)
{
    const char* const folder = std::getenv("TAMRISK_FUZZ_SEEDS");
    if (folder == nullptr || *folder == '\0')
        return;
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIx64, hash);
    const std::filesystem::path directory = std::filesystem::path(folder) / target;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // Tests run in parallel: a seed appears whole or not at all.
    const std::filesystem::path temporary = directory / ("." + std::string(name) + "." + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary);
        out << bytes;
        if (!out)
            return;
    }
    std::filesystem::rename(temporary, directory / name, error);
}
