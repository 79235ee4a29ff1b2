#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the C++ files a change touches are formatted as .clang-format
# says: the files changed since the base, committed or not, and new files git
# does not ignore. Prints each file that is not, with clang-format's own
# report, and fails.
# Usage: scripts/check-format.sh [BASE]
# BASE: a revision; by default the branch's upstream where HEAD has moved on
# from it, else the last commit's parent (a fresh clone checks its last
# commit). scripts/test.sh runs it first.
# To format a file: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

base="${1:-}"
if [ -z "$base" ]; then
  if upstream="$(git rev-parse -q --verify '@{upstream}' 2>/dev/null)" && \
     [ "$upstream" != "$(git rev-parse HEAD)" ]; then
    base="$(git merge-base HEAD "$upstream")"
  elif git rev-parse -q --verify HEAD~1 >/dev/null; then
    base=HEAD~1
  else
    base="$(git hash-object -t tree /dev/null)"  # the first commit: every file
  fi
fi

mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
                       git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
unformatted=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" 2>"$report"; then
    cat "$report" >&2
    echo "not formatted: $f (clang-format -i $f)" >&2
    unformatted=$((unformatted + 1))
  fi
done
if [ "$unformatted" -gt 0 ]; then
  echo "$unformatted of ${#files[@]} changed C++ files are not formatted as .clang-format says" >&2
  exit 1
fi
echo "format: ${#files[@]} changed C++ files checked against $base"
