// SPDX-License-Identifier: GPL-3.0-or-later
// Building one log record: the program's record builder against the literal
// way (LiteralRecord.h), for chunks of 1, 64 and 4000 bytes, HEX and BIN, with
// and without a break pattern. Every case first checks that both produce the
// same bytes, then times them; at the end the ratios of each pair are printed,
// with PASS or MISS for the 100x goal on 4000-byte chunks.
#include <benchmark/benchmark.h>

#include <wx/datetime.h>
#include <wx/init.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "LiteralRecord.h"
#include "PtyFeed.h"
#include "format/TRecordBuilder.h"
#include "support/ReferenceBreaks.h"
#include "support/ReferenceRecords.h"

namespace {
constexpr double GOAL_RATIO = 100.0;
constexpr int64_t GOAL_CHUNK = 4000;

// Arguments of every case: chunk size, HEX (1) or BIN (0), break on (1) or off (0).
enum Arg
{
    ARG_CHUNK,
    ARG_HEX,
    ARG_BREAK
};

// The break pattern is CR LF, and the data holds one every 32 bytes, as text
// lines would; the rest is random, all 256 values included.
const uint8_t BREAK_PATTERN[] = {0x0D, 0x0A};

std::vector<uint8_t> ChunkData(size_t size)
{
    std::vector<uint8_t> data = MakeFeedData(size, 12345);
    for (size_t i = 30; i + 1 < data.size(); i += 32)
    {
        data[i] = 0x0D;
        data[i + 1] = 0x0A;
    }
    return data;
}

struct TCase
{
    std::vector<uint8_t> data;
    wxString portName = "COM12";
    wxDateTime time;
    bool hex;
    bool brk;
    std::atomic<bool> breakFlag;
    TBreakMatcher matcher{BREAK_PATTERN, sizeof BREAK_PATTERN};
    TRecordOptions options;

    explicit TCase(const benchmark::State& state)
        : data(ChunkData(static_cast<size_t>(state.range(ARG_CHUNK)))),
          time(wxDateTime::UNow()),
          hex(state.range(ARG_HEX) != 0),
          brk(state.range(ARG_BREAK) != 0),
          breakFlag(brk)
    {
        options.hex = hex;
        options.breakEnabled = &breakFlag;
        options.breakMatcher = &matcher;
    }

    // `search` keeps the port's latest bytes from one record to the next.
    std::string Literal(TReferenceBreaks& search) const
    {
        TLiteralBreak b;
        b.search = brk ? &search : nullptr;
        return BuildLiteralRecord(portName, time, data.data(), static_cast<unsigned>(data.size()), hex, b);
    }

    static TReferenceBreaks Search()
    {
        return TReferenceBreaks(std::vector<uint8_t>(std::begin(BREAK_PATTERN), std::end(BREAK_PATTERN)));
    }

    // Both ways must give the same record, or the timing means nothing.
    bool SameRecord(benchmark::State& state) const
    {
        // Two records in a row, so that the second begins with the match
        // state the first left.
        TRecordBuilder builder;
        int32_t builderMatch = 0;
        TReferenceBreaks search = Search();
        std::string built = BuildRecord(builder, portName, time, data.data(), data.size(), options, builderMatch);
        built += BuildRecord(builder, portName, time, data.data(), data.size(), options, builderMatch);
        std::string literal = Literal(search);
        literal += Literal(search);
        if (built != literal)
        {
            state.SkipWithError("the record builder and the literal way give different records");
            return false;
        }
        return true;
    }
};

void SetLabel(benchmark::State& state, const TCase& c)
{
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.data.size()));
    state.SetLabel(std::string(c.hex ? "HEX" : "BIN") + (c.brk ? " break" : ""));
}

void BM_RecordBuilder(benchmark::State& state)
{
    const TCase c(state);
    if (!c.SameRecord(state))
        return;
    TRecordBuilder builder;
    int32_t match = 0;
    for (auto _ : state)
    {
        const std::string& record =
            BuildRecord(builder, c.portName, c.time, c.data.data(), c.data.size(), c.options, match);
        benchmark::DoNotOptimize(record.data());
        benchmark::ClobberMemory();
    }
    SetLabel(state, c);
}

void BM_LiteralRecord(benchmark::State& state)
{
    const TCase c(state);
    if (!c.SameRecord(state))
        return;
    TReferenceBreaks search = c.Search();
    for (auto _ : state)
    {
        const std::string record = c.Literal(search);
        benchmark::DoNotOptimize(record.data());
    }
    SetLabel(state, c);
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"chunk", "hex", "break"});
    for (int64_t chunk : {1, 64, 4000})
        for (int64_t hex : {1, 0})
            for (int64_t brk : {0, 1})
                b->Args({chunk, hex, brk});
}

BENCHMARK(BM_RecordBuilder)->Apply(Cases);
BENCHMARK(BM_LiteralRecord)->Apply(Cases);

// Keeps the processor time per iteration of every run, so the pairs can be
// compared once all have run. Processor time rather than wall time: on a busy
// machine the wall time also counts the time other processes had the core.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                m_failed = true;
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.run_name.str()] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints the ratio table and the goal lines; false when a goal is missed,
    // a pair is incomplete or a case failed its check.
    bool PrintRatios() const
    {
        bool ok = !m_failed;
        std::printf("\nRecord builder against the literal way (processor time per record):\n");
        std::printf("%-6s %-4s %-6s %14s %14s %9s\n", "chunk", "form", "break", "builder", "literal", "ratio");
        std::vector<std::string> goals;
        for (int64_t chunk : {1, 64, 4000})
            for (int64_t hex : {1, 0})
                for (int64_t brk : {0, 1})
                {
                    const std::string args = "/chunk:" + std::to_string(chunk) + "/hex:" + std::to_string(hex) +
                                             "/break:" + std::to_string(brk);
                    const auto built = m_seconds.find("BM_RecordBuilder" + args);
                    const auto literal = m_seconds.find("BM_LiteralRecord" + args);
                    if (built == m_seconds.end() || literal == m_seconds.end())
                        continue;  // filtered out on the command line
                    const double ratio = literal->second / built->second;
                    std::printf("%-6lld %-4s %-6s %11.3f us %11.3f us %8.1fx\n", static_cast<long long>(chunk),
                                hex ? "HEX" : "BIN", brk ? "on" : "off", built->second * 1e6, literal->second * 1e6,
                                ratio);
                    if (chunk == GOAL_CHUNK)
                    {
                        const bool pass = ratio >= GOAL_RATIO;
                        ok = ok && pass;
                        char line[160];
                        std::snprintf(line, sizeof line,
                                      "%s record builder %s%s, 4000-byte chunks: %.0fx the literal way (goal >= "
                                      "%.0fx); %.1f MB/s against %.2f MB/s",
                                      pass ? "PASS" : "MISS", hex ? "HEX" : "BIN", brk ? " with break" : "", ratio,
                                      GOAL_RATIO, chunk / built->second / 1e6, chunk / literal->second / 1e6);
                        goals.push_back(line);
                    }
                }
        if (m_failed)
            goals.push_back("MISS a case failed its check (see the errors above)");
        std::printf("\n");
        for (const std::string& line : goals)
            std::printf("%s\n", line.c_str());
        return ok;
    }

private:
    std::map<std::string, double> m_seconds;
    bool m_failed = false;
};
}  // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    if (!wx.IsOk())
    {
        std::fprintf(stderr, "wxWidgets failed to initialise\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.PrintRatios() ? 0 : 2;
}
