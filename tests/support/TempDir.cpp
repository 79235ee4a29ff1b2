// Scratch folders, made with mkdtemp and removed with std::filesystem.
#include "support/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        m_error = "mkdtemp " + pattern + ": " + std::strerror(errno);
        return;
    }
    m_path = pattern;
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
