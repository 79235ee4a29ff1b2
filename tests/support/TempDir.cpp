// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders, made with mkdtemp (on Windows, which has none, under a
// random name that create_directory refuses when it exists) and removed with
// std::filesystem.
#include "support/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

TTempDir::TTempDir(const std::string& prefix)
{
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
    {
        m_error = "no temporary folder: " + error.message();
        return;
    }
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const fs::path candidate = base / (prefix + "-" + suffix);
        if (fs::create_directory(candidate, error))
        {
            m_path = candidate.string();
            return;
        }
        if (error)
            break;
    }
    m_error = "cannot make a folder under " + base.string() + (error ? ": " + error.message() : "");
#else
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        m_error = "mkdtemp " + pattern + ": " + std::strerror(errno);
        return;
    }
    m_path = pattern;
#endif
}

TTempDir::~TTempDir()
{
    if (m_path.empty())
        return;
    std::error_code error;
    fs::remove_all(m_path, error);
    // Nothing to fail at this point; say so instead of leaving it unnoticed.
    if (error)
        std::fprintf(stderr, "cannot remove %s: %s\n", m_path.c_str(), error.message().c_str());
}
