// SPDX-License-Identifier: GPL-3.0-or-later
// tamrisk-log against xxd: a HEX log of 100 MB, written by the capture path's
// own record builder, is read by `tamrisk-log split`, and the same hex (the
// records' byte text without their heads) is decoded by `xxd -r -p`, in
// alternating rounds of one run. stats, pcapng and csv are timed alongside for
// the record. Both outputs are checked against the fed bytes. Ends with PASS
// when split takes no longer than xxd (best round of each, wall time).
//
// Usage: tamrisk_logtool_bench [--mb N] [--rounds R] [--keep]
// Exit status: 0 goal met, 2 goal missed, 1 the benchmark failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <wx/datetime.h>

#include "format/TRecordBuilder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TOptions
{
    double megabytes = 100;
    int rounds = 5;
    bool keep = false;
};

bool ParseOptions(int argc, char** argv, TOptions& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--keep")
            options.keep = true;
        else if ((arg == "--mb" || arg == "--rounds") && i + 1 < argc && std::atof(argv[i + 1]) > 0)
        {
            const double value = std::atof(argv[++i]);
            if (arg == "--mb")
                options.megabytes = value;
            else
                options.rounds = static_cast<int>(value);
        }
        else
        {
            std::fprintf(stderr, "usage: %s [--mb N] [--rounds R] [--keep]\n", argv[0]);
            return false;
        }
    }
    return true;
}

struct TGenerated
{
    std::map<std::string, std::string> fed;  // per port, in order
    std::string all;                         // every byte in file order
    uint64_t logBytes = 0;
    uint64_t hexBytes = 0;
    uint64_t records = 0;
};

// Writes the log and the hex of its records. Chunks are as a busy capture
// reads them: three in four short (1 to 32 bytes), the rest up to a full read
// of 4000; both ports; the times step on by 0 to 20 ms.
bool Generate(const TOptions& options, const std::string& logPath, const std::string& hexPath, TGenerated& out)
{
    std::ofstream log(logPath, std::ios::binary), hex(hexPath, std::ios::binary);
    if (!log || !hex)
        return false;
    std::mt19937 random(20240501);
    TRecordOptions recordOptions;
    recordOptions.hex = true;
    TRecordBuilder builder;
    int32_t match = 0;
    wxDateTime time(1, wxDateTime::May, 2024, 8, 0, 0, 0);
    const uint64_t target = static_cast<uint64_t>(options.megabytes * 1e6);
    std::vector<uint8_t> chunk;
    const wxString ports[2] = {"COM1", "COM2"};
    while (out.logBytes < target)
    {
        const size_t size = random() % 4 == 0 ? 1 + random() % 4000 : 1 + random() % 32;
        chunk.resize(size);
        for (uint8_t& b : chunk)
            b = static_cast<uint8_t>(random());
        const int port = static_cast<int>(random() % 2);
        time += wxTimeSpan::Milliseconds(random() % 21);
        builder.Clear();
        builder.Begin(ports[port], time);
        builder.AppendBytes(chunk.data(), chunk.size(), recordOptions, match);
        const std::string& record = builder.Record();
        log.write(record.data(), static_cast<std::streamsize>(record.size()));
        // The bytes' text: everything after the head "\nCOMn HH:MM:SS.mmm: ".
        const size_t head = 1 + ports[port].size() + 1 + 12 + 2;
        hex.write(record.data() + head, static_cast<std::streamsize>(record.size() - head));
        hex.put('\n');
        out.logBytes += record.size();
        out.hexBytes += record.size() - head + 1;
        out.fed[ports[port].ToStdString()].append(chunk.begin(), chunk.end());
        out.all.append(chunk.begin(), chunk.end());
        ++out.records;
    }
    return static_cast<bool>(log.flush()) && static_cast<bool>(hex.flush());
}

struct TTiming
{
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the child
    bool ok = false;
};

// Runs a program with its standard output into `outPath` and times it.
TTiming Run(const std::vector<std::string>& arguments, const std::string& outPath)
{
    TTiming timing;
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return timing;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return timing;
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.cpu =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!timing.ok)
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return timing;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TSeries
{
    const char* name;
    std::vector<std::string> arguments;
    uint64_t inputBytes;
    std::vector<TTiming> rounds;

    double Best() const
    {
        double best = 1e300;
        for (const TTiming& t : rounds)
            best = std::min(best, t.wall);
        return best;
    }
    double Median(bool cpu) const
    {
        std::vector<double> values;
        for (const TTiming& t : rounds)
            values.push_back(cpu ? t.cpu : t.wall);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options))
        return 1;
    char pattern[] = "/tmp/tamrisk-logtool-bench-XXXXXX";
    if (!mkdtemp(pattern))
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string logPath = dir + "/capture.log";
    const std::string hexPath = dir + "/capture.hex";
    auto cleanUp = [&] {
        if (!options.keep)
        {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    };

    TGenerated generated;
    if (!Generate(options, logPath, hexPath, generated))
    {
        std::fprintf(stderr, "cannot write the log into %s\n", dir.c_str());
        cleanUp();
        return 1;
    }
    std::printf("HEX log: %.1f MB, %llu records (%.0f bytes each on average), %.1f MB of bytes; hex for xxd: %.1f MB\n",
                generated.logBytes / 1e6, static_cast<unsigned long long>(generated.records),
                static_cast<double>(generated.all.size()) / generated.records, generated.all.size() / 1e6,
                generated.hexBytes / 1e6);

    const std::string tool = TAMRISK_LOG_EXECUTABLE;
    std::vector<TSeries> series = {
        {"xxd -r -p", {"xxd", "-r", "-p", hexPath}, generated.hexBytes, {}},
        {"tamrisk-log split", {tool, "split", logPath, "-o", dir + "/streams"}, generated.logBytes, {}},
        {"tamrisk-log stats", {tool, "stats", logPath, "--date", "2024-05-01"}, generated.logBytes, {}},
        {"tamrisk-log pcapng",
         {tool, "pcapng", logPath, "-o", dir + "/capture.pcapng", "--date", "2024-05-01"},
         generated.logBytes,
         {}},
        {"tamrisk-log csv",
         {tool, "csv", logPath, "-o", dir + "/capture.csv", "--date", "2024-05-01"},
         generated.logBytes,
         {}},
    };
    const std::string xxdOut = dir + "/xxd.bin";
    for (int round = 0; round < options.rounds; ++round)
    {
        for (TSeries& s : series)
        {
            const TTiming timing = Run(s.arguments, s.name[0] == 'x' ? xxdOut : "/dev/null");
            if (!timing.ok)
            {
                cleanUp();
                return 1;
            }
            s.rounds.push_back(timing);
        }
    }

    // Both decoders must have given the fed bytes.
    bool same = ReadFile(xxdOut) == generated.all;
    if (!same)
        std::printf("ERROR xxd's output differs from the fed bytes\n");
    for (const auto& port : generated.fed)
    {
        if (ReadFile(dir + "/streams/" + port.first + ".bin") != port.second)
        {
            std::printf("ERROR split's %s.bin differs from the bytes fed to %s\n", port.first.c_str(),
                        port.first.c_str());
            same = false;
        }
    }

    std::printf("\n%-20s %10s %10s %10s %12s\n", "", "best s", "median s", "median cpu", "input MB/s");
    for (const TSeries& s : series)
        std::printf("%-20s %10.3f %10.3f %10.3f %12.0f\n", s.name, s.Best(), s.Median(false), s.Median(true),
                    s.inputBytes / 1e6 / s.Best());
    const double xxd = series[0].Best();
    const double split = series[1].Best();
    const bool pass = split <= xxd;
    std::printf("\n%s tamrisk-log split of the %.0f MB log: %.3f s, %.1fx as fast as xxd -r -p on the same hex "
                "(%.3f s) (goal: at least as fast)\n",
                pass ? "PASS" : "MISS", generated.logBytes / 1e6, split, xxd / split, xxd);
    if (options.keep)
        std::printf("files kept in %s\n", dir.c_str());
    cleanUp();
    if (!same)
        return 1;
    return pass ? 0 : 2;
}
