#!/usr/bin/env bash
# A user who may not use sudo is given the administrator's apt-get line: pasted into a shell as
# it is printed, it installs exactly the missing packages of both lists. Against stand-ins for
# dpkg-query (nothing installed), id (a normal user), sudo (refusing) and apt-get (recording).
set -u
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1" && chmod +x "$work/bin/$1"; }
stub dpkg-query 'exit 1'
stub id '[ "$1" = -u ] && echo 1000 || exec /usr/bin/id "$@"'
stub sudo 'exit 1'
# (Its answer to the scripts' question of the size, before anything, is that it cannot tell.)
stub apt-get 'case "$*" in *--assume-no*) exit 100 ;; esac; printf "%s\n" "$@" >>"$ZB_APT_ARGS"'
export PATH="$work/bin:$PATH" ZB_APT_ARGS="$work/apt-args"

# The lists as the scripts read them: one name a line, comments and blanks left out; those
# marked "without-recommends" go to an apt-get of their own, after the others.
names=$(cat "$root/tools/packages-run.txt" "$root/tools/packages.txt" | sed 's/#.*//' |
  awk 'NF {print $1, $2}')
expected=$(printf 'install\n-y\n'; awk '$2 == "" {print $1}' <<<"$names")
lean=$(awk '$2 == "without-recommends" {print $1}' <<<"$names")
[[ -z $lean ]] || expected+=$(printf '\ninstall\n-y\n--no-install-recommends\n%s' "$lean")
bash -c 'source "$0/tools/common.sh"; zb_install_missing "the test needs" packages-run.txt packages.txt' \
  "$root" >"$work/out" 2>"$work/err"
status=$?
fail=0
problem() {
  echo "$*" >&2
  fail=1
}
((status != 0)) || problem "zb_install_missing succeeded without root"
line=$(grep -A1 'then start again:$' "$work/err" | tail -n 1)
[[ $line == "  apt-get install -y "* ]] || problem "no apt-get line after the request"
# What follows the line: nothing (the next line of a folded one would be run as a command).
[[ $(tail -n 1 "$work/err") == "$line" ]] || problem "the line goes on below"
bash -c "$line" || problem "the pasted line failed"
args=$(cat "$work/apt-args" 2>/dev/null)
[[ $args == "$expected" ]] ||
  problem "apt-get was given: $(echo $args)"
if ((fail)); then
  echo "standard error:" >&2
  cat "$work/err" >&2
fi
exit $fail
