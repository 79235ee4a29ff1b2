// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds for the fuzz targets from what the tests really write: a test helper
// that writes a log, a settings file or a command line hands it here too, and
// when TAMRISK_FUZZ_SEEDS names a folder (scripts/fuzz.sh sets it), it is kept
// there under the fuzz target's name. Otherwise nothing happens. No
// GoogleTest, no wxWidgets.
//
// Thread contract: any thread; each seed is a file of its own, named by its
// content, written whole under a temporary name and renamed.
#pragma once

#include <string>

// Keeps `bytes` as a seed of the fuzz target `target` (tests/fuzz/).
void KeepFuzzSeed(const std::string& target, const std::string& bytes);
