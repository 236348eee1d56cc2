#!/usr/bin/env bash
# A part of the suite as a normal user, so that the normal user's path stays true where the
# suite runs as root (CI): a user made for the test, with a home of mode 700 holding copies of
# the network helper's tests and of one end-to-end test with the programs they start, runs
# them. Only root can make the user; as a normal user the whole suite is this path already.
set -u
bin=$1 supp=$2
source "$(dirname "$0")/ci.sh"
source "$(dirname "$0")/../../tools/root.sh"
if ! zb_really_root; then
  echo "runs as the machine's root only (it makes a user); as a normal user the whole suite covers this" >&2
  exit 77
fi
for tool in useradd userdel runuser unshare Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool" >&2
    zb_in_ci && exit 1
    exit 77
  fi
done
user=zbtest$$
home=$(mktemp -d /tmp/zb-unprivileged-XXXXXX)/home
chmod 755 "$(dirname "$home")"  # the way in; the home itself is 700
cleanup() {
  # Whatever the user still runs is ours: the user was made for this test alone.
  pkill -KILL -U "$user" 2>/dev/null
  userdel -r "$user" >/dev/null 2>&1
  rm -rf "$(dirname "$home")"
}
trap cleanup EXIT
useradd --home-dir "$home" --create-home --shell /bin/bash --user-group "$user" || exit 1
chmod 700 "$home"
mkdir -p "$home/bin" "$home/runtime"
cp -a "$bin"/{netns_tests,zabbo_net_e2e_tests,zabbo,zblaunch,*.so,*.wav} "$home/bin/" || exit 1
cp "$supp" "$home/lsan.supp"
chmod 700 "$home/runtime"
chown -R "$user:$user" "$home"

as_user() {
  runuser -u "$user" -- env -C "$home" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    LSAN_OPTIONS="suppressions=$home/lsan.supp:print_suppressions=0" CI="${CI:-}" "$@"
}
status=0
# Where the user may make no namespace, netns_tests says why in its one line and ends with 77:
# so does this test (failing under CI, as netns_tests does then).
as_user "$home/bin/netns_tests" --gtest_filter='NetNs.HostsHaveLoopback*'
case $? in
  0) ;;
  77) exit 77 ;;
  *) status=1 ;;
esac
# The delayed link needs the tun device open to everyone, which a machine may not grant; root's
# run covers it.
as_user "$home/bin/netns_tests" --gtest_filter='-NetNs.Delay*' || status=1
# Two copies meeting over the bridge, one of them killed (the ball's test delays its link).
as_user "$home/bin/zabbo_net_e2e_tests" \
  --gtest_filter='Endings/ZabboNetEnding.TheOtherCopyNotices*/OverTheBridgeTheJoinerIsKilled' ||
  status=1
exit $status
