// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the inputs kept for a fuzz target (tests/fuzz/<target>/: every
// crash or leak the fuzzer found, kept after its fix) through the target's own
// entry function, in the ordinary build and without libFuzzer. Under the
// sanitizer builds a relapse is a sanitizer report; in any build a broken
// promise of the target aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryKeptInputRunsThroughTheTarget)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(nullptr, nullptr);
    std::vector<fs::path> inputs;
    if (!fs::exists(TAMRISK_FUZZ_INPUTS))
        GTEST_SKIP() << "no input kept for this target: fuzzing has found nothing to keep";
    for (const fs::directory_entry& entry : fs::directory_iterator(TAMRISK_FUZZ_INPUTS))
        if (entry.is_regular_file() && entry.path().filename() != "README")
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "an empty folder of kept inputs: " << TAMRISK_FUZZ_INPUTS;
    for (const fs::path& input : inputs)
    {
        SCOPED_TRACE(input.filename().string());
        std::ifstream in(input, std::ios::binary);
        ASSERT_TRUE(in) << input;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
    RecordProperty("inputs", static_cast<int>(inputs.size()));
}

}  // namespace
