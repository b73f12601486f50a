"""Tests of cmake/ccache_launch.sh with a stand-in compiler (a shell script that writes its -o file)
launched through env in place of ccache; checksums are checked against Python's hashlib."""

import hashlib
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCH = os.path.join(HERE, "..", "ccache_launch.sh")

# Writes its second argument into the file after -o; exits with its first argument.
COMPILER = """#!/bin/sh
status=$1
content=$2
shift 2
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then printf '%s' "$content" > "$2"; fi
  shift
done
env | grep '^CCACHE_' | sort > "$KX_TEST_ENV"
exit "$status"
"""


class Launch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.compiler = os.path.join(self.folder.name, "compiler")
        with open(self.compiler, "w") as f:
            f.write(COMPILER)
        os.chmod(self.compiler, 0o755)
        self.env_file = os.path.join(self.folder.name, "env")

    def launch(self, status, content, output):
        env = dict(os.environ, KX_TEST_ENV=self.env_file)
        return subprocess.run([LAUNCH, "env", self.compiler, str(status), content, "-c", "a.cpp", "-o", output],
                              env=env).returncode

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_a_precompiled_header_gets_the_checksum_of_its_content(self):
        for name in ("cmake_pch.hxx.gch", "cmake_pch.hxx.pch"):
            with self.subTest(name=name):
                header = os.path.join(self.folder.name, name)
                for content in ("first header", "second header"):
                    self.assertEqual(self.launch(0, content, header), 0)
                    self.assertEqual(self.read(header + ".sum"),
                                     hashlib.sha256(content.encode()).hexdigest() + "\n")

    def test_a_failed_header_leaves_no_checksum_and_other_outputs_none(self):
        header = os.path.join(self.folder.name, "cmake_pch.hxx.gch")
        self.assertEqual(self.launch(0, "good header", header), 0)
        self.assertEqual(self.launch(3, "broken header", header), 3)
        self.assertFalse(os.path.exists(header + ".sum"))
        unit = os.path.join(self.folder.name, "a.cpp.o")
        self.assertEqual(self.launch(0, "object", unit), 0)
        self.assertFalse(os.path.exists(unit + ".sum"))
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["a.cpp.o", "cmake_pch.hxx.gch", "compiler", "env"])

    def test_ccache_runs_with_the_project_settings(self):
        self.assertEqual(self.launch(0, "object", os.path.join(self.folder.name, "a.cpp.o")), 0)
        settings = dict(line.split("=", 1) for line in self.read(self.env_file).splitlines())
        self.assertEqual({key: settings.get(key) for key in ("CCACHE_DEPEND", "CCACHE_PCH_EXTSUM", "CCACHE_SLOPPINESS")},
                         {"CCACHE_DEPEND": "1", "CCACHE_PCH_EXTSUM": "1", "CCACHE_SLOPPINESS": "pch_defines,time_macros"})


if __name__ == "__main__":
    unittest.main()
