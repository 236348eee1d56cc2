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
  # apt's own output (and debconf's notes) goes to a log: shown only when the installation fails.
  mkdir -p "$ROOT/build"
  local log="$ROOT/build/install.log"
  echo "Installing ${#missing[@]} Debian packages that the build, the programs and the tests need"
  echo "(compilers, CMake, Qt 6, SDL2, ENet, GoogleTest, Xvfb and their dependencies):"
  echo "${missing[*]}" | fold -s -w 96 | sed 's/^/  /'
  echo "On a fresh system this takes one to three minutes, depending on the network."
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  if ! { "${sudo[@]}" apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; } \
    >"$log" 2>&1; then
    echo "The installation failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "Installed (apt's output: $log)."
}

# zb_build DIR BUILD_TYPE SANITIZE [cmake options] [--target T]
zb_build() {
  local dir=$1 type=$2 san=$3
  shift 3
  local opts=() targets=()
  while (($#)); do
    if [[ "$1" == --target ]]; then targets+=(--target "$2"); shift 2; else opts+=("$1"); shift; fi
  done
  [[ -f "$dir/CMakeCache.txt" ]] ||
    echo "Building ${dir#"$ROOT"/} for the first time (about a minute, less with many cores)."
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DZB_SANITIZE="$san" "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
