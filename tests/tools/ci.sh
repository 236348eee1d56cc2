# The one rule for CI of every test, shell and C++ (InCi in tests/support/Require.cpp): CI set to
# anything but nothing, 0, false, no or off (in any case) is a CI run, where a test that cannot
# run fails instead of being skipped.
zb_in_ci() {
  local v=${CI:-}
  v=${v,,}
  [[ -n $v && $v != 0 && $v != false && $v != no && $v != off ]]
}
