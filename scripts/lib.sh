# Shared by the scripts. OSTREL_WFM_JOBS caps the parallel jobs on a shared machine.
jobs=${OSTREL_WFM_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Configures one tree with a preset of CMakePresets.json and builds it (the
# build preset's targets when there is one of that name, else all).
# usage: build_preset PRESET [DIR]   (DIR: another folder than the preset's)
build_preset() {
  local preset=$1 dir=${2:-}
  cmake --preset "$preset" ${dir:+-B "$dir"} >/dev/null
  if [ -n "$dir" ]; then
    cmake --build "$dir" -j "$jobs"
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
}

# Configures and builds a tree with options of its own.
# usage: build_tree DIR [cmake options...]
build_tree() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Installs the Debian packages of .ci/packages that the machine lacks (as
# root, through apt-get); says which are missing when it cannot install them.
install_missing_packages() {
  local missing=() pkg
  for pkg in $(grep -v '^#' .ci/packages); do
    # npm also comes with Node.js packages from outside Debian: its command is enough.
    [ "$pkg" = npm ] && command -v npm >/dev/null 2>&1 && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
