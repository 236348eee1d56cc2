#!/usr/bin/env bash
# The README's counts of packages are those of the lists the scripts install: each list named
# with a figure, "`tools/packages-run.txt` (15,", has that many packages in it.
set -u
root=$1
fail=0
for list in packages-run.txt packages.txt; do
  said=$(grep -oE "\`tools/$list\` \([0-9]+," "$root/README.md" | grep -oE '[0-9]+')
  has=$(sed 's/#.*//; s/[[:space:]]//g' "$root/tools/$list" | grep -vc '^$')
  if [[ -z $said ]]; then
    echo "README.md gives no count for tools/$list (it has $has)" >&2
    fail=1
  elif [[ $said != "$has" ]]; then
    echo "README.md says tools/$list has $said packages; it has $has" >&2
    fail=1
  fi
done
# Sizes are apt's to tell (the scripts print its reckoning): no figure of megabytes to go stale.
if grep -nE '[0-9]+ ?[MG]B (installed|more)' "$root/README.md" >&2; then
  echo "README.md states an installed size; the scripts print apt's own" >&2
  fail=1
fi
exit $fail
