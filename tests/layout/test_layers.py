"""The layer check run on small trees, each breaking one edge of layers.txt."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "layers.py")

def fixture(rel):
    with open(os.path.join(HERE, rel), encoding="utf-8") as f:
        return f.read()


# A tree that keeps to its layers: a loader folder, a host and a tool, with
# the includes a checker could misread (system headers, a header beside the
# file, a target made in a loop).
CLEAN = {
    "core/channel.h": "#include <cstdint>\n#include \"core/file.h\"\n",
    "core/file.h": "#pragma once\n",
    "core/CMakeLists.txt": "add_library(ostrel_core OBJECT channel.cpp)\n",
    "formats/tavik/tavik_module.cpp": "#include \"strided.h\"\n#include \"core/channel.h\"\n",
    "formats/tavik/strided.h": "#include <vector>\n",
    "loaders/CMakeLists.txt": "foreach(family IN LISTS families)\n  add_library(${family}WfmLoader SHARED x.cpp)\nendforeach()\n",
    "include/ostrel/wfm_host.h": "#include \"ostrel/wfm.h\"\n",
    "include/ostrel/wfm.h": "\n",
    "host/wfm_host.cpp": "#include \"host/loader_library.h\"\n#include \"ostrel/wfm_host.h\"\n",
    "host/loader_library.h": "#include \"ostrel/wfm_host.h\"\n",
    "host/CMakeLists.txt": ("add_library(ostrel_host_classes STATIC loader_library.cpp)\n"
                            "add_library(OstrelWfmHost SHARED wfm_host.cpp)\n"
                            "target_link_libraries(OstrelWfmHost PRIVATE ostrel_host_classes ${CMAKE_DL_LIBS})\n"),
    "tools/wfmtool/main.cpp": "#include <CLI/CLI.hpp>\n#include \"ostrel/wfm_host.h\"\n",
    "tools/wfmtool/CMakeLists.txt": ("add_executable(wfmtool main.cpp)  # links the host (not ostrel_host_classes)\n"
                                     "target_link_libraries(wfmtool PRIVATE OstrelWfmHost CLI11::CLI11)\n"),
    "python/ostrel_wfm/_library.py": "# the seventeen functions of include/ostrel/wfm.h\n",
    "tests/anything.cpp": "#include \"core/channel.h\"\n",
    "CMakeLists.txt": "add_subdirectory(core)\n",
}

# (what breaks, the files changed or added, the line the check must print)
BROKEN = [
    ("a tool includes a header of the loaders' insides",
     {"tools/wfmtool/reaches_in.cpp": fixture("bad_tree/tools/wfmtool/reaches_in.cpp")},
     "tools/wfmtool/reaches_in.cpp:2: wfmtool may not use core (core/channel.h)"),
    ("bench compiles a loader source",
     {"bench/CMakeLists.txt": "add_library(ostrel_bench_kernels STATIC\n  ${PROJECT_SOURCE_DIR}/core/channel.cpp)\n"},
     "bench/CMakeLists.txt:1: bench may not use core (target ostrel_bench_kernels compiles core/channel.cpp)"),
    ("the shipped host library includes the tests' loader set",
     {"host/wfm_host.cpp": "#include \"ostrel/wfm_host.h\"\n#include \"host/loader_set.h\"\n"},
     "host/wfm_host.cpp:2: host_library may not use loader_set (host/loader_set.h)"),
    ("a tool includes the host library's classes",
     {"tools/wfmtool/main.cpp": "#include \"host/loader_library.h\"\n"},
     "tools/wfmtool/main.cpp:1: wfmtool may not use host_classes (host/loader_library.h)"),
    ("a header beside the file that is another layer's",
     {"tools/viewer/page.cpp": "#include \"../wfmtool/main.h\"\n", "tools/wfmtool/main.h": "\n"},
     "tools/viewer/page.cpp:1: viewer may not use wfmtool (tools/wfmtool/main.h)"),
    ("the measurement library links the host library",
     {"measure/CMakeLists.txt": ("add_library(OstrelWfmMeasure SHARED window.cpp)\n"
                                 "target_link_libraries(OstrelWfmMeasure\n  PRIVATE Threads::Threads\n  OstrelWfmHost)\n")},
     "measure/CMakeLists.txt:2: measure may not use host_library (target OstrelWfmMeasure links OstrelWfmHost)"),
    ("a link to a target made in a loop",
     {"measure/CMakeLists.txt": "target_link_libraries(OstrelWfmMeasure PRIVATE ${family}WfmLoader)\n"},
     "measure/CMakeLists.txt:1: measure may not use loaders (target OstrelWfmMeasure links ${family}WfmLoader)"),
    ("a folder makes a target of another part",
     {"bench/CMakeLists.txt": "add_library(ostrel_viewer STATIC pyramid.cpp)\n"},
     "bench/CMakeLists.txt:1: target ostrel_viewer of viewer is made in bench"),
    ("a target no row names",
     {"writer/CMakeLists.txt": "add_library(wfm_writer STATIC wfm_writer.cpp)\n"},
     "writer/CMakeLists.txt:1: target wfm_writer belongs to no part of the layers"),
    ("a new folder that no row holds",
     {"extras/helper.cpp": "int helper;\n"},
     "extras/helper.cpp: belongs to no part of the layers"),
    ("the Python package names a loader header",
     {"python/ostrel_wfm/_reading.py": "# mirrors core/channel.h\n"},
     "python/ostrel_wfm/_reading.py:1: python may not use core (core/channel.h)"),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def test_a_tree_that_keeps_to_its_layers_passes(self):
        result = run_check(CLEAN)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_broken_edge_fails_with_its_line(self):
        for what, changed, line in BROKEN:
            with self.subTest(what):
                result = run_check({**CLEAN, **changed})
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines(), [line])

    def test_a_row_naming_an_unknown_part_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            layers = os.path.join(root, "layers.txt")
            with open(layers, "w", encoding="utf-8") as f:
                f.write("core | core/* | ostrel_core | api\n")
            result = subprocess.run([sys.executable, CHECK, root, layers], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("part core may use unknown parts ['api']", result.stderr)


if __name__ == "__main__":
    unittest.main()
