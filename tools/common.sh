# Shared by ./run and ./test: install what is missing, configure and build.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

zb_install_missing() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done <"$ROOT/tools/packages.txt"
  ((${#missing[@]} == 0)) && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# zb_build DIR BUILD_TYPE SANITIZE [cmake options] [--target T]
zb_build() {
  local dir=$1 type=$2 san=$3
  shift 3
  local opts=() targets=()
  while (($#)); do
    if [[ "$1" == --target ]]; then targets+=(--target "$2"); shift 2; else opts+=("$1"); shift; fi
  done
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DZB_SANITIZE="$san" "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
