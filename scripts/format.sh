#!/usr/bin/env bash
# Formats every C++ source of the repository with the checked-in
# .clang-format, or with --check only reports the files that are not
# formatted and fails when there are any.
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  # Many files per clang-format, a batch per processor: starting it per file
  # cost most of the check. A file that needs changes is named on standard
  # error as "<file>:<line>:<column>: error: code should be clang-formatted".
  status=0
  errors=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 40 clang-format --dry-run --Werror 2>&1 >/dev/null) ||
    status=$?
  mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$errors" | sort -u)
  if [ ${#bad[@]} -eq 0 ] && [ "$status" -ne 0 ]; then
    printf '%s\n' "$errors" >&2
    exit 1
  fi
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'Not formatted (run scripts/format.sh):\n'
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  echo "All ${#files[@]} sources are formatted."
else
  clang-format -i "${files[@]}"
fi
