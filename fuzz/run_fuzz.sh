#!/usr/bin/env bash
# run_fuzz.sh TARGET CORPUS SECONDS WORK: runs a fuzz target for a bounded time from its seed
# corpus; what it finds goes to WORK (removed afterwards unless it holds a crash). TARGET "-"
# means that no compiler could build it: a missing tool, which fails under CI and skips (77)
# elsewhere.
set -u
target=$1 corpus=$2 seconds=$3 work=$4
if [[ "$target" == - ]]; then
  echo "clang++ is missing: the fuzz targets cannot be built (install clang)" >&2
  source "$(dirname "$0")/../tests/tools/ci.sh"
  zb_in_ci && exit 1
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/new"
# libFuzzer's own exit code for a crash is 77, the skip code above: a finding must fail.
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -error_exitcode=1 -timeout_exitcode=1 \
  -artifact_prefix="$work/" "$work/new" "$corpus"
status=$?
rm -rf "$work/new"
[[ $status -eq 0 ]] && rm -rf "$work"
exit $status
