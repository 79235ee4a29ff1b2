// SPDX-License-Identifier: GPL-3.0-or-later
// An output file written under a temporary name in its final directory and
// renamed into place only once it is complete and on the disk, so that a
// failed run leaves no partial file behind and a crash leaves the old file or
// the new one, never an empty one. Buffered; plain POSIX, no wxWidgets.
//
// Thread contract: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TOutputFile
{
public:
    static constexpr size_t DEFAULT_BUFFER = 1 << 20;

    // `bufferSize`: bytes gathered before each write (split keeps a file per
    // port open and takes less).
    explicit TOutputFile(size_t bufferSize = DEFAULT_BUFFER) : m_bufferSize(bufferSize) {}
    // Removes the temporary file unless Commit succeeded.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Creates the temporary file beside `path`. An existing file at `path`
    // stays as it is until Commit.
    [[nodiscard]] bool Create(const std::string& path, std::string& error);

    // Buffers the bytes. A failed write is kept: Failed() turns true, later
    // bytes are dropped and Commit reports it.
    void Append(const void* data, size_t size);
    void Append(const std::string& text) { Append(text.data(), text.size()); }
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // Writes what is buffered, gives the file the permissions of a new file,
    // flushes it to the disk (fsync), closes it, renames it to the final path
    // and flushes the directory, so that the rename survives a crash too.
    [[nodiscard]] bool Commit(std::string& error);
    // Removes the temporary file.
    void Discard();

    const std::string& Path() const { return m_path; }

private:
    bool Flush();

    size_t m_bufferSize;
    std::string m_path;
    std::string m_temporaryPath;
    int m_fd = -1;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    std::string m_error;
};

// Flushes the entry of `path` in its directory to the disk (after a mkdir).
[[nodiscard]] bool SyncEntryOf(const std::string& path, std::string& error);

// Whether `a` and `b` name the same existing file.
bool SameFile(const std::string& a, const std::string& b);
