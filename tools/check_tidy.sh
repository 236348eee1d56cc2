#!/usr/bin/env bash
# tools/check_tidy.sh TREE: clang-tidy (.clang-tidy at the root) over the product's sources, with
# the compile commands of TREE (a tree configured with CMAKE_EXPORT_COMPILE_COMMANDS, such as
# build/clang). Prints each finding once and exits non-zero if there is any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:?usage: tools/check_tidy.sh TREE}" && pwd)
[[ -f "$tree/compile_commands.json" ]] || { echo "$tree has no compile_commands.json" >&2; exit 1; }
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
[[ -n "$runner" ]] || { echo "run-clang-tidy is missing (install clang-tidy)" >&2; exit 1; }
out="$tree/clang-tidy.log"
status=0
"$runner" -p "$tree" -j "$(nproc)" -quiet \
  "^$root/(platform|game|display|input|netplay|forcetool|lobby|assets)/.*\.cpp\$" >"$out" 2>&1 ||
  status=$?
# A header's finding comes once per source that includes it, and once per face (build/*/faces)
# the header is seen through: each is told once, at the header's own path.
findings=$(sed -E 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^/.*: (warning|error): .*\[[a-z-]+' |
  sed -E "s|^$tree/faces/[^/]+/||; s|^$root/||; s/,-warnings-as-errors\]/]/" | sort -u || true)
if [[ -n "$findings" ]]; then
  echo "clang-tidy's findings (the whole log: $out):" >&2
  echo "$findings" | sed 's/^/  /' >&2
  exit 1
fi
if ((status != 0)); then
  echo "clang-tidy failed; the end of $out:" >&2
  tail -n 20 "$out" >&2
  exit 1
fi
