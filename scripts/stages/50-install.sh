# Install and use: an installed (and then moved) tree with the C and C++
# consumers built against it through find_package and pkg-config; the Debian
# package installed into the system, its wfmtool and the C consumer run
# against it, then removed; the Python package installed with pip into a venv
# and its tests run against the installed loaders.
set -euo pipefail
source scripts/lib.sh
work=$(mktemp -d /tmp/ostrel-wfm-install.XXXXXX)
installed_package=
cleanup() {
  if [ -n "$installed_package" ]; then apt-get purge -y -qq ostrel-wfm >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The trees may be named, to run the stage beside another run.
tree=${OSTREL_WFM_INSTALL_TREE:-build/ci-install}
unit_tree=${OSTREL_WFM_UNIT_TREE:-build/ci}

# Configured for /usr, so the tree is the Debian package's; the consumers use
# the same tree installed elsewhere.
build_preset package "$tree"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
cmake --install "$tree" --prefix "$work/staged" >/dev/null
# Everything is relative to the prefix: the consumers use the tree moved.
prefix=$work/prefix
mv "$work/staged" "$prefix"

# consumer NAME SOURCE PREFIX-OPTIONS...: configures and builds a consumer project.
consumer() {
  local name=$1 source=$2; shift 2
  cmake -S "tests/consumer/$source" -B "$work/$name" -G Ninja "$@" >/dev/null
  cmake --build "$work/$name" >/dev/null
}
# first_line_is LINE COMMAND...: the command succeeds and prints LINE first.
# (Not through grep -q, head or a pipe: with pipefail, a writer cut off by
# SIGPIPE fails the pipeline.)
first_line_is() {
  local expected=$1 out
  shift
  out=$("$@") || { echo "$*: failed" >&2; exit 1; }
  [ "${out%%$'\n'*}" = "$expected" ] || { echo "$*: expected $expected, got:" >&2; echo "$out" >&2; exit 1; }
}
# expect_family PROGRAM FAMILY FILE: the C++ consumer names the file's family.
expect_family() {
  first_line_is "$3: $2" "$1" "$3"
}
# opens_any PROGRAM SAMPLE-FOLDER: the C host of the host library names the
# family of a sample of each, with no loader folder given.
opens_any() {
  local sample family
  for sample in belvo-split:Belvo corvel:Corvel ulmar:Ulmar tavik-4ch:Tavik; do
    family=${sample#*:}
    first_line_is "$2/${sample%:*}.wfm: $family" env -u OSTREL_WFM_LOADER_DIR "$1" "$2/${sample%:*}.wfm"
  done
}
# links_from PROGRAM FOLDER-PATTERN: the loader the program links comes from that folder.
links_from() {
  ldd "$1" | grep -E "WfmLoader\.so => $2/" >/dev/null || { echo "$1 does not link the loader of $2" >&2; ldd "$1"; exit 1; }
}
samples=$prefix/share/ostrel-wfm/samples
pc_path=$prefix/$libdir/pkgconfig

echo "-- consumers against $prefix"
consumer c-find c -DCMAKE_PREFIX_PATH="$prefix" -DFAMILY=Belvo
# pkg-config alone: no CMAKE_PREFIX_PATH that FindPkgConfig would add to its path.
PKG_CONFIG_PATH=$pc_path consumer c-pkg c -DUSE_PKG_CONFIG=ON -DFAMILY=Tavik
PKG_CONFIG_PATH=$pc_path consumer cpp-pkg cpp -DUSE_PKG_CONFIG=ON
consumer cpp-find cpp -DCMAKE_PREFIX_PATH="$prefix"
links_from "$work/c-find/wfm_summary" "$prefix/$libdir"
links_from "$work/c-pkg/wfm_summary" "$prefix/$libdir"
"$work/c-find/wfm_summary" "$samples/belvo-split.wfm"
"$work/c-pkg/wfm_summary" "$samples/tavik-4ch.wfm"
for consumer_tree in c-find c-pkg; do
  ldd "$work/$consumer_tree/wfm_open_any" | grep "libOstrelWfmHost\.so => $prefix/$libdir/" >/dev/null ||
    { echo "$consumer_tree/wfm_open_any does not link the installed host library" >&2; exit 1; }
  opens_any "$work/$consumer_tree/wfm_open_any" "$samples"
done
for program in "$work/cpp-find/wfm_family" "$work/cpp-pkg/wfm_family"; do
  expect_family "$program" Belvo "$samples/belvo-plain.wfm"
  expect_family "$program" Corvel "$samples/corvel.wfm"
  expect_family "$program" Ulmar "$samples/ulmar.wfm"
  expect_family "$program" Tavik "$samples/tavik-2ch.wfm"
done
# As a subfolder of another project: the same targets, none of the tests.
consumer c-subfolder c -DOSTREL_WFM_SOURCE_DIR="$PWD" -DFAMILY=Ulmar
"$work/c-subfolder/wfm_summary" "$samples/ulmar.wfm"
opens_any "$work/c-subfolder/wfm_open_any" "$samples"
if cmake --build "$work/c-subfolder" --target help | grep -E '_tests|gtest|fuzz'; then
  echo "a subfolder build builds the tests" >&2
  exit 1
fi
env -u OSTREL_WFM_LOADER_DIR "$prefix/bin/wfmtool" info "$samples/corvel.wfm" | grep 'family *Corvel' >/dev/null
# The export writers' module is found beside the loaders of the moved tree.
env -u OSTREL_WFM_LOADER_DIR "$prefix/bin/wfmtool" export -q "$samples/corvel.wfm" -o "$work/moved.h5"
/usr/bin/python3 -c 'import h5py, sys; sys.exit(len(h5py.File(sys.argv[1])["CH1"]) == 0)' "$work/moved.h5"
# The viewer and the measurement library it links come with the moved tree.
env -u OSTREL_WFM_LOADER_DIR "$prefix/bin/wfmtool" view "$samples/corvel.wfm" --html "$work/moved.html"
grep -q '<script id="embedded" type="application/json">{' "$work/moved.html"

echo "-- Python package, installed with pip into a venv"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
cp -r python "$work/python-source"  # pip builds in the source folder; keep the tree clean
"$work/venv/bin/python" -m pip install -q --no-build-isolation --no-index --disable-pip-version-check \
  --root-user-action=ignore "$work/python-source"
# The package's tests against the installed package, loaders and wfmtool.
# Their fixture writer comes from the tree of 10-unit (configured as there).
cmake --preset ci -B "$unit_tree" >/dev/null
cmake --build "$unit_tree" -j "$jobs" --target wfm_fixture_writer wfm_measure_print >/dev/null
fixture_writer=$(realpath "$unit_tree/bin/wfm_fixture_writer")
measure_print=$(realpath "$unit_tree/bin/wfm_measure_print")
installed_python() {
  env -u PYTHONPATH OSTREL_WFM_LOADER_DIR="$prefix/$libdir" OSTREL_WFM_TOOL="$prefix/bin/wfmtool" \
    OSTREL_WFM_FIXTURE_WRITER="$fixture_writer" OSTREL_WFM_MEASURE_PRINT="$measure_print" \
    "$work/venv/bin/python" "$@"
}
(cd tests/python &&
  installed_python -c 'import ostrel_wfm, sys; sys.exit(not ostrel_wfm.__file__.startswith(sys.prefix))' &&
  installed_python -m unittest discover -s . -t .)

echo "-- Debian package"
(cd "$tree" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/ostrel-wfm_*.deb)
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Depends|Recommends):'
python_dir=usr/lib/python3/dist-packages
dpkg-deb -c "$deb" | grep -E " \./$python_dir/ostrel_wfm/__init__\.py\$" >/dev/null ||
  { echo "the package does not carry the Python package" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "-- not root: the package is built but not installed into the system"
  exit 0
fi
if dpkg-query -W -f='${Status}' ostrel-wfm 2>/dev/null | grep -q 'install ok installed'; then
  echo "ostrel-wfm is installed already; remove it before this stage" >&2
  exit 1
fi
installed_package=yes
apt-get install -y -qq "$deb" >/dev/null
env -u OSTREL_WFM_LOADER_DIR /usr/bin/wfmtool info /usr/share/ostrel-wfm/samples/belvo-split.wfm
env -u OSTREL_WFM_LOADER_DIR /usr/bin/wfmtool export -q /usr/share/ostrel-wfm/samples/belvo-split.wfm -o "$work/system.npz"
/usr/bin/python3 -c 'import numpy, sys; sys.exit(numpy.load(sys.argv[1])["CH1"].size == 0)' "$work/system.npz"
env -u OSTREL_WFM_LOADER_DIR /usr/bin/wfmtool view /usr/share/ostrel-wfm/samples/corvel.wfm --html "$work/system.html"
grep -q '<script id="embedded" type="application/json">{' "$work/system.html"
consumer c-system c -DFAMILY=Corvel
links_from "$work/c-system/wfm_summary" "(/usr)?/$libdir"  # /lib is /usr/lib
"$work/c-system/wfm_summary" /usr/share/ostrel-wfm/samples/corvel.wfm
consumer c-system-pkg c -DUSE_PKG_CONFIG=ON -DFAMILY=Ulmar
"$work/c-system-pkg/wfm_summary" /usr/share/ostrel-wfm/samples/ulmar.wfm
opens_any "$work/c-system/wfm_open_any" /usr/share/ostrel-wfm/samples
opens_any "$work/c-system-pkg/wfm_open_any" /usr/share/ostrel-wfm/samples
# The installed Python package finds the system's loaders by itself.
env -u OSTREL_WFM_LOADER_DIR -u PYTHONPATH "$work/venv/bin/python" -c \
  'import ostrel_wfm; print("python:", ostrel_wfm.open("/usr/share/ostrel-wfm/samples/tavik-4ch.wfm").family)' |
  grep -qx 'python: Tavik'
# Debian's own python3, no venv and no path set: the package's import, a
# sample through the xarray backend's entry point, and the measurements.
(cd "$work" && env -u OSTREL_WFM_LOADER_DIR -u PYTHONPATH /usr/bin/python3 - <<'EOF'
import ostrel_wfm, xarray
assert ostrel_wfm.__file__.startswith("/usr/lib/python3/dist-packages/ostrel_wfm/"), ostrel_wfm.__file__
sample = "/usr/share/ostrel-wfm/samples/tavik-4ch.wfm"
with ostrel_wfm.open(sample) as f:
    values, rms = f.values(), f["CH1"].measure()["rms"]
dataset = xarray.open_dataset(sample, engine="ostrel_wfm")
assert (dataset["CH1"].values == values[0]).all() and rms > 0
print("Debian python3:", f.family, values.shape)
EOF
)
apt-get purge -y -qq ostrel-wfm >/dev/null
installed_package=
if [ -e "/$python_dir/ostrel_wfm" ] || ls -d /$python_dir/ostrel_wfm-*.dist-info >/dev/null 2>&1; then
  echo "removing the package left the Python package behind" >&2
  exit 1
fi
if [ -e /usr/bin/wfmtool ] || [ -e "/usr/$libdir/libBelvoWfmLoader.so" ] || [ -e "/usr/$libdir/libOstrelWfmHost.so" ]; then
  echo "removing the package left files behind" >&2
  exit 1
fi
echo "-- installed, used and removed"

# The README's path for a newcomer, as written, in a fresh copy of the tree.
echo "-- the README's commands, in order"
taskset -c "0-$((jobs - 1))" /usr/bin/python3 tests/readme/newcomer.py . >/dev/null
echo "-- the README's commands work as written"
