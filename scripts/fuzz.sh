#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), makes their seeds from what the
# tests write (logs, settings files, tamrisk-log command lines), then runs each
# target for SECONDS (default 300), one after another, and prints per target
# the runs, the coverage (libFuzzer's cov: edges and ft: features) and the
# crashes. A crash, leak, time-out or out-of-memory is kept in
# build-fuzz/artifacts/<target>/; once fixed, copy it into tests/fuzz/<target>/,
# where the test command replays it. Exit status 1 when any target failed.
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]   (all targets when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS [TARGET...]]" >&2; exit 2 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))
only=("$@")
scripts/setup.sh fuzz
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_WERROR=ON \
  -DTAMRISK_FUZZ=ON -DTAMRISK_GUI=OFF >/dev/null
# The targets are the fuzz programs the build defines (tests/fuzz/CMakeLists.txt).
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. fuzz_\([a-z0-9_]*\)$/\1/p' \
  | grep -v '_replay$' | sort)
if [ ${#only[@]} -gt 0 ]; then
  for t in "${only[@]}"; do
    printf '%s\n' "${targets[@]}" | grep -qx "$t" || { echo "no fuzz target '$t'" >&2; exit 2; }
  done
  targets=("${only[@]}")
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets defined" >&2; exit 1; }
mapfile -t seed_tests < <(grep -v '^$' "$build/fuzz/seed-tests.txt")
nice -n 10 cmake --build "$build" -j2 --target tamrisk-log "${targets[@]/#/fuzz_}" "${seed_tests[@]}"

# Seeds: the logs, settings files and command lines of the tests' fixtures.
rm -rf "$build/seeds"
mkdir -p "$build/seeds"
TAMRISK_FUZZ_SEEDS="$PWD/$build/seeds" ASAN_OPTIONS=detect_leaks=0 \
  nice -n 10 ctest --test-dir "$build" -R "^($(IFS='|'; echo "${seed_tests[*]}"))\$" --output-on-failure -j2 \
  >"$build/seeds.log" 2>&1 \
  || { tail -n 40 "$build/seeds.log"; echo "the seeding tests failed" >&2; exit 1; }

# The targets' scratch files (settings files, tamrisk-log's outputs) in
# memory when the machine offers it, and gone afterwards.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tamrisk-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts" "$build/seeds/$target"
  # The corpus folder first: libFuzzer adds what it finds there. The seeds
  # and the kept inputs (once there are any) are read only.
  inputs=("$corpus" "$build/seeds/$target")
  [ -d "tests/fuzz/$target" ] && inputs+=("tests/fuzz/$target")
  log="$build/fuzz-$target.log"
  echo "== $target: ${seconds} s, $(find "$build/seeds/$target" -type f | wc -l) seeds"
  found() { find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }
  before=$(found)
  status=0
  TMPDIR="$scratch" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    nice -n 10 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -max_len=8192 -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$artifacts/" \
      "${inputs[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(( $(found) - before ))
  [ "$status" -eq 0 ] || { failed=1; tail -n 30 "$log"; }
  line="$target: ${runs:-?} runs, cov ${cov:-?}, ft ${ft:-?}, corpus $(find "$corpus" -type f | wc -l), crashes ${crashes}, exit $status"
  echo "$line"
  summary+=("$line")
done
echo "== $(date -u +%Y-%m-%d), ${seconds} s per target"
printf '%s\n' "${summary[@]}"
exit "$failed"
