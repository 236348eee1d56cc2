# Shared by ./run, ./test and bench/run: install what is missing, configure and build, quietly.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The packages of these lists (tools/*.txt) that are not installed, one a line. A list's line is
# a package's name, followed by "without-recommends" for a package whose recommendations are
# not to come with it (kwin-wayland's are a whole Plasma desktop): those are printed after the
# others, each with the mark.
zb_missing_packages() {
  local list line pkg mark lean=()
  for list in "$@"; do
    while read -r line; do
      line=${line%%#*}
      read -r pkg mark _ <<<"$line" || true
      [[ -z "$pkg" ]] && continue
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" && continue
      if [[ $mark == without-recommends ]]; then
        lean+=("$pkg without-recommends")
      else
        echo "$pkg"
      fi
    done <"$ROOT/tools/$list"
  done
  ((${#lean[@]} == 0)) || printf '%s\n' "${lean[@]}"
}

# What installing these packages takes with their dependencies, as apt reckons it before
# anything is done ("216 packages, 975 MB"); nothing when apt cannot tell (no package lists
# yet). Needs no root: apt answers no to its own question.
zb_install_size() {
  local said count size
  said=$(LC_ALL=C apt-get install --assume-no -o Debug::NoLocking=1 "$@" 2>/dev/null) || true
  count=$(sed -nE 's/^[0-9]+ upgraded, ([0-9]+) newly installed.*/\1/p' <<<"$said")
  size=$(sed -nE 's/^After this operation, ([0-9.,]+ [kMG]?B) of additional disk space.*/\1/p' <<<"$said")
  if [[ -n $count && -n $size ]]; then echo "$count packages, $size"; fi
}

# zb_install_missing WHY LIST...: installs the missing packages of the lists. Only this needs
# root: a normal user is told which packages and why before sudo asks, and a user who may not
# use sudo gets the command to hand to an administrator.
zb_install_missing() {
  local why=$1
  shift
  local entries missing=() plain=() lean=() entry
  mapfile -t entries < <(zb_missing_packages "$@")
  ((${#entries[@]} == 0)) && return 0
  for entry in "${entries[@]}"; do
    if [[ $entry == *" without-recommends" ]]; then
      lean+=("${entry% without-recommends}")
    else
      plain+=("$entry")
    fi
  done
  missing=("${plain[@]}" "${lean[@]}")
  mkdir -p "$ROOT/build"
  local log="$ROOT/build/install.log"
  echo "Missing Debian packages (${#missing[@]}), which $why:"
  echo "${missing[*]}" | fold -s -w 96 | sed 's/^/  /'
  # One apt-get for those with their recommendations, one for those without.
  local installs=()
  ((${#plain[@]} == 0)) || installs+=("apt-get install -y ${plain[*]}")
  ((${#lean[@]} == 0)) || installs+=("apt-get install -y --no-install-recommends ${lean[*]}")
  # apt reckons each apt-get alone: dependencies the two share are counted in both.
  local size="" leanSize=""
  ((${#plain[@]} == 0)) || size=$(zb_install_size "${plain[@]}")
  ((${#lean[@]} == 0)) || leanSize=$(zb_install_size --no-install-recommends "${lean[@]}")
  if [[ -n $size && -n $leanSize ]]; then
    echo "With what they depend on: $size installed, and $leanSize for ${lean[*]}."
  elif [[ -n $size$leanSize ]]; then
    echo "With what they depend on: $size$leanSize installed."
  fi
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    # One line however long, so that it can be pasted into a shell as it is.
    local line="${installs[0]}"
    ((${#installs[@]} == 1)) || line+=" && ${installs[1]}"
    if ! command -v sudo >/dev/null; then
      echo "Installing them needs root, and sudo is not installed. Ask an administrator to run" >&2
      echo "this as root, then start again:" >&2
      echo "  $line" >&2
      return 1
    fi
    echo "Installing them needs root: sudo may ask for your password."
    if ! sudo -v; then
      echo "sudo refused. Ask an administrator to run this as root, then start again:" >&2
      echo "  $line" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing (one to three minutes on a fresh system, depending on the network)..."
  # apt's own output (and debconf's notes) goes to a log: shown only when the installation fails.
  if ! { "${sudo[@]}" apt-get update -q &&
    { ((${#plain[@]} == 0)) || "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install \
      -y -q -o DPkg::Lock::Timeout=600 "${plain[@]}"; } &&
    { ((${#lean[@]} == 0)) || "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install \
      -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${lean[@]}"; }; } >"$log" 2>&1; then
    echo "The installation failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "Installed (apt's output: $log)."
}

# Make's and Ninja's lines for a step, shortened to one line each ("[ 40%] Compiling
# game/TyboU.cpp", "[12/294] Compiling ..."); their other lines (the directories, "Built target",
# Qt's moc check that runs at every build, CMake's re-configuration) say nothing.
zb_progress() {
  local step='\[ *([0-9]+%|[0-9]+/[0-9]+)\]'
  sed -nE \
    -e "s#^$step Building [A-Z]+ object (.*/)?CMakeFiles/[^/]+\\.dir/(.*)\\.o\$#[\\1] Compiling \\2\\3#p" \
    -e "s#^$step Linking [A-Za-z+ ]+ (.*/)?([^/]+)\$#[\\1] Linking \\3#p" \
    -e "s#^$step Generating (.*)\$#[\\1] Generating \\2#p"
}

# zb_build DIR BUILD_TYPE SANITIZE [cmake option...] [--target T]...: configures the tree the
# first time, then builds it. Nothing is printed when nothing was to be built; a build prints
# one line per step; a failure prints the compiler's messages (the whole log: DIR/build.log).
zb_build() {
  local dir=$1 type=$2 san=$3
  shift 3
  local opts=() targets=()
  while (($#)); do
    if [[ "$1" == --target ]]; then
      targets+=(--target "$2")
      shift 2
    else
      opts+=("$1")
      shift
    fi
  done
  local name=${dir#"$ROOT"/}
  mkdir -p "$dir"
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    echo "Configuring $name (the first build takes a few minutes, less with many cores)."
    if ! cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DZB_SANITIZE="$san" \
      "${opts[@]}" >"$dir/configure.log" 2>&1; then
      echo "Configuring $name failed:" >&2
      grep -v '^-- ' "$dir/configure.log" >&2 || cat "$dir/configure.log" >&2
      rm -f "$dir/CMakeCache.txt"  # so that the next start configures again
      return 1
    fi
  fi
  local status=0 quiet=()
  # Make's directory lines say nothing (Ninja has none).
  grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles' "$dir/CMakeCache.txt" &&
    quiet=(-- --no-print-directory)
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}" "${quiet[@]}" 2>&1 |
    tee "$dir/build.log" | zb_progress || status=${PIPESTATUS[0]}
  if ((status != 0)); then
    echo "Building $name failed; the compiler said:" >&2
    grep -vE '^\[ *[0-9]+%\] |^\[[0-9]+/[0-9]+\] |^(gmake|make)(\[[0-9]+\])?: |^-- |^Consolidate compiler' \
      "$dir/build.log" | head -n 200 >&2
    echo "(the whole log: $name/build.log)" >&2
  fi
  return $status
}
