// An output file written under a temporary name in its final directory and
// renamed into place only once it is complete, so that a failed run leaves no
// partial file behind. Buffered; plain POSIX, no wxWidgets.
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
    TOutputFile() = default;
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

    // Writes what is buffered, closes the file, gives it the permissions of a
    // new file and renames it to the final path.
    [[nodiscard]] bool Commit(std::string& error);
    // Removes the temporary file.
    void Discard();

    const std::string& Path() const { return m_path; }

private:
    bool Flush();

    std::string m_path;
    std::string m_temporaryPath;
    int m_fd = -1;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    std::string m_error;
};

// Whether `a` and `b` name the same existing file.
bool SameFile(const std::string& a, const std::string& b);
