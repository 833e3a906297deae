# Shared by the scripts: configure and build one tree of the project.
# usage: build_tree DIR [cmake options...]
jobs=$(nproc 2>/dev/null || echo 2)
build_tree() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
