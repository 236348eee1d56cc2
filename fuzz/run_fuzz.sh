#!/usr/bin/env bash
# run_fuzz.sh TARGET CORPUS SECONDS WORK: runs a fuzz target for a bounded time from its seed
# corpus; what it finds goes to WORK (removed afterwards unless it holds a crash).
set -u
target=$1 corpus=$2 seconds=$3 work=$4
rm -rf "$work"
mkdir -p "$work/new"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/new" "$corpus"
status=$?
rm -rf "$work/new"
[[ $status -eq 0 ]] && rm -rf "$work"
exit $status
