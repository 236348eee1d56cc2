#!/usr/bin/env bash
# Where no user or network namespace can be made (no_namespaces' seccomp filter), the binaries
# still list their tests (CMake's discovery runs them at build time), a binary whose every test
# needs a namespace says so in one line naming the cause and ends as skipped (77), a test that
# makes its own network is skipped naming it, and under CI each of them fails instead.
set -u
bin=$1 nons=$2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail=0
problem() {
  echo "$*" >&2
  sed 's/^/  | /' "$out" "$err" >&2
  fail=1
}
cause='no network namespace can be made here: '
# Every test binary lists its tests, as the build's discovery has them do.
for t in "$bin"/*_tests; do
  [[ -x $t ]] || continue
  "$nons" "$t" --gtest_list_tests >"$out" 2>"$err" || problem "${t##*/} does not list its tests there"
done
for b in netns_tests stranger_tests zblaunch_tests dplay_runtime_tests desktop_e2e_tests \
  native_wayland_e2e_tests; do
  if ! "$nons" "$bin/$b" --gtest_list_tests >"$out" 2>"$err" || ! grep -q '^  ' "$out"; then
    problem "$b does not list its tests"
    continue
  fi
  first=$(awk '/^[^ ]/ {suite = $1} /^  / {print suite $1; exit}' "$out")
  for ci in "" true 1; do
    want=77
    [[ -n $ci ]] && want=1
    CI=$ci "$nons" "$bin/$b" --gtest_filter="$first" >"$out" 2>"$err"
    got=$?
    ((got == want)) || problem "$b (CI=$ci) ended with $got, not $want"
    [[ $(wc -l <"$err") == 1 ]] && grep -q "^$b: every test .*$cause." "$err" ||
      problem "$b (CI=$ci) did not say why in one line"
    grep -q RUN "$out" && problem "$b (CI=$ci) ran a test"
  done
done
# A test that makes its network itself: skipped with the cause, failed under CI.
b=zabbo_e2e_tests
first=$("$nons" "$bin/$b" --gtest_list_tests | awk '/^[^ ]/ {suite = $1} /^  / {print suite $1; exit}')
for ci in "" true; do
  CI=$ci QT_QPA_PLATFORM=offscreen "$nons" "$bin/$b" --gtest_filter="$first" >"$out" 2>"$err"
  got=$?
  if [[ -z $ci ]]; then
    ((got == 0)) && grep -q '\[  SKIPPED \]' "$out" && grep -q 'a network namespace (' "$out" ||
      problem "$b was not skipped for want of a namespace"
  else
    ((got != 0)) && grep -q 'a network namespace (' "$out" ||
      problem "$b did not fail under CI for want of a namespace"
  fi
done
exit $fail
