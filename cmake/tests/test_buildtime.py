"""Tests of scripts/buildtime's readers on small logs written here, in the formats of ninja 1.11 and
ctest 3.25."""

import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "buildtime")
loader = importlib.machinery.SourceFileLoader("buildtime", SCRIPT)
spec = importlib.util.spec_from_loader("buildtime", loader)
buildtime = importlib.util.module_from_spec(spec)
loader.exec_module(buildtime)

NINJA_LOG = (
    "# ninja log v5\n"
    "0\t1500\t0\ta.cpp.o\t1111\n"
    # One edge, two outputs (an object and its dependency file): counted once.
    "100\t2100\t0\tpch.hxx.gch\t2222\n"
    "100\t2100\t0\tpch.hxx.cxx.o\t2222\n"
    "2100\t2600\t0\tprogram\t3333\n"
    # a.cpp.o rebuilt later: its last record counts.
    "5000\t5250\t0\ta.cpp.o\t4444\n"
)

# The output of a ctest run with --output-log: the lines a run prints, in its order of ending.
OUTPUT_LOG = """Test project /tmp/build
    Start 2: Slow.Test
    Start 1: Quick.Test
1/3 Test #1: Quick.Test .......................   Passed    0.05 sec
    Start 3: Waiting.Test
2/3 Test #3: Waiting.Test .....................***Timeout  30.01 sec
3/3 Test #2: Slow.Test ........................***Failed    2.50 sec

67% tests passed, 1 tests failed out of 3
"""

# LastTest.log after a test ran ctest in the same folder: the other run's two tests of twelve.
LAST_TEST_LOG = """Start testing: Jan 02 05:00 UTC
----------------------------------------------------------
5/12 Test: Copy.One
Command: "/tmp/build/copyTests" "--gtest_filter=Copy.One"
Test time =   0.02 sec
----------------------------------------------------------
Test Passed.
6/12 Test: Copy.Two
Test time =   1.25 sec
----------------------------------------------------------
End testing: Jan 02 05:01 UTC
"""


class Readers(unittest.TestCase):
    def write(self, folder, name, text):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_ninja_log_counts_each_edge_once_by_its_last_record(self):
        with tempfile.TemporaryDirectory() as folder:
            path = self.write(folder, ".ninja_log", NINJA_LOG)
            units = sorted(buildtime.read_ninja_log(path), key=lambda unit: unit[1])
            self.assertEqual(units, [(0.25, "a.cpp.o"), (2.0, "pch.hxx.cxx.o"), (0.5, "program")])
            # Records after the first four only: the rebuild.
            self.assertEqual(buildtime.read_ninja_log(path, 4), [(0.25, "a.cpp.o")])
            self.assertEqual(buildtime.read_ninja_log(os.path.join(folder, "none")), [])

    def test_a_run_output_gives_every_ended_test_whatever_its_result(self):
        with tempfile.TemporaryDirectory() as folder:
            tests, total = buildtime.read_output_log(self.write(folder, "out.log", OUTPUT_LOG))
            self.assertEqual(tests, [(0.05, "Quick.Test"), (30.01, "Waiting.Test"), (2.5, "Slow.Test")])
            self.assertEqual(total, 3)

    def test_a_rewritten_last_test_log_shows_the_run_it_came_from(self):
        with tempfile.TemporaryDirectory() as folder:
            tests, total = buildtime.read_test_log(self.write(folder, "LastTest.log", LAST_TEST_LOG))
            self.assertEqual(tests, [(0.02, "Copy.One"), (1.25, "Copy.Two")])
            self.assertEqual(total, 12)


if __name__ == "__main__":
    unittest.main()
