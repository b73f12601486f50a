"""Which targets of a small project made with cmake/KxTargets.cmake reuse which precompiled standard
headers: read from the compile commands CMake writes for the project (configured, not built)."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
KX_TARGETS = os.path.abspath(os.path.join(HERE, "..", "KxTargets.cmake"))

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(stdpch CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include({kx_targets})
function(units prefix count result)
  set(files)
  foreach(n RANGE 1 ${{count}})
    file(WRITE ${{CMAKE_BINARY_DIR}}/${{prefix}}_${{n}}.cpp "int ${{prefix}}_${{n}}() {{ return ${{n}}; }}\\n")
    list(APPEND files ${{CMAKE_BINARY_DIR}}/${{prefix}}_${{n}}.cpp)
  endforeach()
  set(${{result}} ${{files}} PARENT_SCOPE)
endfunction()
{targets}
"""


# One target of each kind, and one left without for each reason.
KINDS = """foreach(name plain threads offsets declined optioned)
  units(${name} 4 files)
  add_library(${name} SHARED ${files})
  kx_set_warnings(${name})
endforeach()
units(hidden 8 files)
add_library(hidden MODULE ${files})
set_target_properties(hidden PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
kx_set_warnings(hidden)
add_library(threading INTERFACE)
target_compile_options(threading INTERFACE -pthread)
add_library(threading_alias ALIAS threading)
add_library(layer INTERFACE)
target_link_libraries(layer INTERFACE $<LINK_ONLY:threading_alias>)
target_link_libraries(threads PRIVATE layer)
add_library(largefiles INTERFACE)
target_compile_definitions(largefiles INTERFACE _FILE_OFFSET_BITS=64)
target_link_libraries(offsets PRIVATE largefiles)
set_target_properties(declined PROPERTIES KX_STD_PCH OFF)
target_compile_options(optioned PRIVATE -fno-exceptions)
units(program 8 files)
add_executable(program ${files})
kx_set_warnings(program)
units(visible 2 files)
add_executable(visible ${files})
set_target_properties(visible PROPERTIES CXX_VISIBILITY_PRESET hidden)
kx_set_warnings(visible)
"""

# A kind that fewer than eight sources use gets no carrier.
SMALL = """units(small 7 files)
add_library(small SHARED ${files})
kx_set_warnings(small)
"""


class StdPch(unittest.TestCase):
    def reused(self, targets):
        """Unit prefix -> the carriers (None: no header) its compile commands reuse."""
        cmake = shutil.which("cmake")
        self.assertIsNotNone(cmake)
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT.format(kx_targets=KX_TARGETS, targets=targets))
            build = os.path.join(folder, "build")
            result = subprocess.run([cmake, "-S", folder, "-B", build, "-G", "Ninja"], capture_output=True,
                                    text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(os.path.join(build, "compile_commands.json")) as f:
                commands = json.load(f)
        reused = {}
        for command in commands:
            name = os.path.basename(command["file"])
            if name.startswith("kx_std_pch_") or name.startswith("cmake_pch"):
                continue
            carriers = {kind for kind in ("library", "hidden", "program")
                        if "kx_std_pch_%s.dir" % kind in command["command"]}
            reused.setdefault(name.rsplit("_", 1)[0], set()).update(carriers or {None})
        return reused

    def test_each_target_reuses_its_kinds_header_or_none(self):
        self.assertEqual(self.reused(KINDS), {
            "plain": {"library"}, "hidden": {"hidden"}, "program": {"program"},
            "threads": {None}, "offsets": {None}, "declined": {None}, "optioned": {None}, "visible": {None},
        })

    def test_a_small_project_precompiles_nothing(self):
        self.assertEqual(self.reused(SMALL), {"small": {None}})


if __name__ == "__main__":
    unittest.main()
