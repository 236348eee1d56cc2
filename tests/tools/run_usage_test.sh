#!/usr/bin/env bash
# ./run's first word names the program: anything else (a typo, or Zabbo's own argument given
# alone) is an error that names it and shows the usage, before anything is installed, built or
# started. Inside a network namespace of its own, in case a faulty ./run did start Zabbo.
set -u
run=$1
# A normal user makes its namespace inside a user namespace of its own.
ns=(unshare -n)
(($(id -u) == 0)) || ns=(unshare -r -n)
if ! "${ns[@]}" true 2>/dev/null; then
  echo "no network namespace can be made here" >&2
  source "$(dirname "$0")/ci.sh"
  zb_in_ci && exit 1
  exit 77
fi
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
usage='usage: ./run [zabbo|vimble|zblaunch] [ARG...]'
fail=0

# args | status | usage on | text the error names | text it must not show (a command that
# would start Zabbo with a typo)
cases=(
  "foo|2|stderr|unknown program \"foo\"|./run zabbo foo"
  "COM1|2|stderr|./run zabbo COM1|"
  "ipx|2|stderr|./run zabbo ipx|"
  "Zabbo IPX|2|stderr|unknown program \"Zabbo\"|./run zabbo Zabbo"
  "-x|2|stderr|unknown program \"-x\"|./run zabbo -x"
  "--help|0|stdout||"
  "-h|0|stdout||"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args status stream text never <<<"$c"
  # shellcheck disable=SC2086  # the words of args are the arguments
  "${ns[@]}" timeout 60 "$run" $args >"$out" 2>"$err"
  got=$?
  where=$out other=$err
  [[ $stream == stderr ]] && where=$err other=$out
  problem=""
  ((got == status)) || problem="exit status $got, not $status"
  grep -qF -- "$usage" "$where" || problem+="; no usage line on $stream"
  [[ -z $text ]] || grep -qF -- "$text" "$where" || problem+="; no \"$text\""
  [[ -n $never ]] && grep -qF -- "$never" "$where" && problem+="; shows \"$never\""
  [[ -s $other ]] && problem+="; output on the other stream"
  if [[ -n $problem ]]; then
    echo "./run $args:$problem" >&2
    cat "$out" "$err" >&2
    fail=1
  fi
done
exit $fail
