#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks in build-bench and runs them: the record builder
# against the literal way, tamrisk-log reading a 100 MB HEX log against
# `xxd -r -p`, the whole capture path under a virtual X server, then the
# capture engine fed as a serial line feeds it (record boundaries, stamps
# against the wire, request and answer order, processor time against `cat`).
# Prints the figures and, at the end, one PASS or MISS line per goal.
# Usage: scripts/bench.sh [capture options: --mib N --seconds S --rate B --rounds R --keep]
# Exit status: 0 all goals met, 2 a goal missed, 1 a benchmark failed to run.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test || exit 1

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_BENCH=ON -DTAMRISK_TESTS=OFF >/dev/null || exit 1
cmake --build build-bench --target tamrisk_record_bench tamrisk_logtool_bench tamrisk_capture_bench \
  tamrisk_fidelity_bench -j"$(nproc)" || exit 1

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "== Record builder =="
build-bench/bin/tamrisk_record_bench --benchmark_min_time=0.2 --benchmark_color=false | tee "$out/record"
record=${PIPESTATUS[0]}

echo
echo "== Reading a log =="
build-bench/bin/tamrisk_logtool_bench | tee "$out/logtool"
logtool=${PIPESTATUS[0]}

echo
echo "== Capture path =="
xvfb-run -a -s "-screen 0 1280x1024x24" build-bench/bin/tamrisk_capture_bench "$@" | tee "$out/capture"
capture=${PIPESTATUS[0]}

echo
echo "== Fidelity to the line =="
build-bench/bin/tamrisk_fidelity_bench | tee "$out/fidelity"
fidelity=${PIPESTATUS[0]}

echo
echo "== Summary =="
grep -h -E '^(PASS|MISS|ERROR) ' "$out/record" "$out/logtool" "$out/capture" "$out/fidelity"
for s in "$record" "$logtool" "$capture" "$fidelity"; do
  if [ "$s" -ne 0 ] && [ "$s" -ne 2 ]; then
    echo "ERROR a benchmark did not finish (status $s)"
    exit 1
  fi
done
[ "$record" -eq 0 ] && [ "$logtool" -eq 0 ] && [ "$capture" -eq 0 ] && [ "$fidelity" -eq 0 ] && exit 0
exit 2
