#!/usr/bin/env bash
# tools/check_format.sh: every tracked C++ file matches .clang-format. Names the files that do not
# (clang-format -i FILE... mends them) and exits non-zero; silent and zero when all match.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]} > 0)); then
  echo "Not in the format of .clang-format (${#bad[@]} of ${#files[@]} files; clang-format -i mends them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
