#!/usr/bin/env bash
# ./run's first word names the program: anything else (a typo, or Zabbo's own argument given
# alone) is an error that names it and shows the usage, before anything is installed, built or
# started. Inside a network namespace of its own, in case a faulty ./run did start Zabbo.
set -u
run=$1
if ! unshare -n true 2>/dev/null; then
  echo "no network namespace can be made here" >&2
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
fi
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
usage='usage: ./run [zabbo|vimble|zblaunch] [ARG...]'
fail=0

# args | status | usage on | text the error names
cases=(
  "foo|2|stderr|unknown program \"foo\""
  "COM1|2|stderr|./run zabbo COM1"
  "Zabbo IPX|2|stderr|unknown program \"Zabbo\""
  "-x|2|stderr|unknown program \"-x\""
  "--help|0|stdout|"
  "-h|0|stdout|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args status stream text <<<"$c"
  # shellcheck disable=SC2086  # the words of args are the arguments
  unshare -n timeout 60 "$run" $args >"$out" 2>"$err"
  got=$?
  where=$out other=$err
  [[ $stream == stderr ]] && where=$err other=$out
  problem=""
  ((got == status)) || problem="exit status $got, not $status"
  grep -qF -- "$usage" "$where" || problem+="; no usage line on $stream"
  [[ -z $text ]] || grep -qF -- "$text" "$where" || problem+="; no \"$text\""
  [[ -s $other ]] && problem+="; output on the other stream"
  if [[ -n $problem ]]; then
    echo "./run $args:$problem" >&2
    cat "$out" "$err" >&2
    fail=1
  fi
done
exit $fail
