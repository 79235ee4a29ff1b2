// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the log tool tests: a scratch directory of real files,
// logs written by the program's own record builder, and the path of the
// built tamrisk-log.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/datetime.h>

#include "RunProgram.h"
#include "format/TRecordBuilder.h"
#include "support/FuzzSeeds.h"
#include "support/ReferenceRecords.h"

namespace fs = std::filesystem;

// A directory of its own for one test, removed with everything in it.
class TScratchDir
{
public:
    TScratchDir()
    {
        char pattern[] = "/tmp/tamrisk-logtool-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TScratchDir()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // The names in the directory and below it, sorted.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_path))
            names.insert(fs::relative(entry.path(), m_path).string());
        return names;
    }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    KeepFuzzSeed("log_reader", bytes);
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One chunk as a port received it, at a local time of day.
struct TFedChunk
{
    std::string port;
    unsigned hour, minute, second, millisecond;
    std::vector<uint8_t> bytes;

    uint32_t TimeOfDayMs() const { return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond; }
};

// The log the program writes for `chunks` in HEX or BIN, with "Put Break
// after" on for a non-empty `breakPattern`: the record builder of the
// capture path, so the test reads what the program writes.
inline std::string BuildLog(const std::vector<TFedChunk>& chunks, bool hex, const std::string& breakPattern = "")
{
    std::atomic<bool> breakOn{!breakPattern.empty()};
    TRecordOptions options;
    options.hex = hex;
    options.breakEnabled = &breakOn;
    const TBreakMatcher matcher(reinterpret_cast<const uint8_t*>(breakPattern.data()), breakPattern.size());
    options.breakMatcher = &matcher;
    TRecordBuilder builder;
    std::map<std::string, int32_t> matches;  // each port's, as the log writer keeps them
    std::string log;
    for (const TFedChunk& chunk : chunks)
    {
        const wxDateTime time(14, wxDateTime::Mar, 2024, static_cast<wxDateTime::wxDateTime_t>(chunk.hour),
                              static_cast<wxDateTime::wxDateTime_t>(chunk.minute),
                              static_cast<wxDateTime::wxDateTime_t>(chunk.second),
                              static_cast<wxDateTime::wxDateTime_t>(chunk.millisecond));
        log += BuildRecord(builder, wxString::FromUTF8(chunk.port.c_str()), time, chunk.bytes.data(),
                           chunk.bytes.size(), options, matches[chunk.port]);
    }
    return log;
}

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// `size` bytes running through every value, shifted by `seed`; without 00 and
// 0A for `binSafe` (BIN writes no zero byte and cannot show a line feed).
inline std::vector<uint8_t> ByteRun(size_t size, unsigned seed, bool binSafe)
{
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; bytes.size() < size; ++i)
    {
        const uint8_t b = static_cast<uint8_t>(i * 7 + seed);
        if (!binSafe || (b != 0x00 && b != 0x0A))
            bytes.push_back(b);
    }
    return bytes;
}

// Bytes from hexadecimal digits in either case ("4f4B"); false for anything else.
inline bool FromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    auto value = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

inline std::vector<std::string> SplitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;)
    {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// The rows of `tshark -r FILE -T fields -e ...`, one vector of fields per
// frame; `extra` goes before the fields (e.g. "-d", "rtacser.data,mbrtu").
// False with `error` when tshark fails or says anything besides its root
// warning.
inline bool TsharkFields(const std::string& file, const std::vector<std::string>& fields,
                         std::vector<std::vector<std::string>>& rows, std::string& error,
                         const std::vector<std::string>& extra = {})
{
    std::vector<std::string> command = {"tshark", "-r", file};
    command.insert(command.end(), extra.begin(), extra.end());
    command.insert(command.end(), {"-T", "fields", "-E", "separator=/t"});
    for (const std::string& field : fields)
        command.insert(command.end(), {"-e", field});
    const TProgramRun run = RunProgram(command);
    // Debian's tshark warns when run as root (as in CI); nothing else may show.
    std::string err;
    for (const std::string& line : SplitText(run.err, '\n'))
        if (!line.empty() && line.find("Running as user \"root\"") == std::string::npos)
            err += line + "\n";
    if (!run.Succeeded() || !err.empty())
    {
        error = "tshark " + (run.started ? "exit " + std::to_string(run.exitCode) : run.spawnError) + ": " + err;
        return false;
    }
    rows.clear();
    for (const std::string& line : SplitText(run.out, '\n'))
        if (!line.empty())
            rows.push_back(SplitText(line, '\t'));
    return true;
}

#ifdef TAMRISK_READ_CSV_SCRIPT
// The rows of a CSV file as python3's csv module reads them (strict).
inline bool ReadCsvWithPython(const std::string& file, std::vector<std::vector<std::string>>& rows, std::string& error)
{
    const TProgramRun run = RunProgram({"python3", TAMRISK_READ_CSV_SCRIPT, file});
    if (!run.Succeeded() || !run.err.empty())
    {
        error = "python3 " + (run.started ? "exit " + std::to_string(run.exitCode) : run.spawnError) + ": " + run.err;
        return false;
    }
    rows.clear();
    for (const std::string& line : SplitText(run.out, '\n'))
    {
        if (line.empty())
            continue;
        std::vector<std::string> row;
        for (const std::string& field : SplitText(line, '\t'))
        {
            std::vector<uint8_t> bytes;
            if (!FromHex(field, bytes))
            {
                error = "unexpected line from the CSV reader: " + line;
                return false;
            }
            row.emplace_back(bytes.begin(), bytes.end());
        }
        rows.push_back(row);
    }
    return true;
}
#endif

// A run's status and output, for a failed expectation.
inline std::string Describe(const TProgramRun& run)
{
    return "exit " + std::to_string(run.exitCode) + (run.signal ? " signal " + std::to_string(run.signal) : "") +
           (run.spawnError.empty() ? "" : " (" + run.spawnError + ")") + "\nstdout: " + run.out +
           "\nstderr: " + run.err;
}

#ifdef TAMRISK_LOG_EXECUTABLE
inline const std::string& LogTool()
{
    static const std::string path = TAMRISK_LOG_EXECUTABLE;
    return path;
}
#endif
