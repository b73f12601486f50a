"""The layer check on small trees: each case a few files and the includes it must refuse."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_layer_includes  # noqa: E402

# Files every tree holds: a header of each layer and of two of the system's own folders.
COMMON = {
    "base/kxIoDevice.h": "#pragma once\n",
    "platform/kxSystem/kxLog.h": "#pragma once\n",
    "platform/kxSystem/src/Private.h": "#pragma once\n",
    "adapters/zip/kxZipFileBuilder.h": "#pragma once\n",
    "generator/build/GenerationCache.h": "#pragma once\n",
    "perlanthPgFdw/src/kxSearchResultParser.h": "#pragma once\n",
    "testpeers/testsupport/TestPeers.h": "#pragma once\n",
}

CASES = [
    # (name, {file: text}, [(file, line, include)] refused)
    ("base includes base and the standard library",
     {"base/a.h": '#include <vector>\n#include "base/kxIoDevice.h"\n'}, []),
    ("base includes a platform layer",
     {"base/a.h": '#include <string>\n#include "kxSystem/kxLog.h"\n'}, [("base/a.h", 2, "kxSystem/kxLog.h")]),
    ("base test includes a platform layer",
     {"base/tests/t.cpp": '#include <kxSystem/kxLog.h>\n'}, [("base/tests/t.cpp", 1, "kxSystem/kxLog.h")]),
    ("base reaches up by a relative path",
     {"base/a.h": '#include "../platform/kxSystem/kxLog.h"\n'}, [("base/a.h", 1, "../platform/kxSystem/kxLog.h")]),
    ("platform includes base, platform, its own folder, an outside library and the test fixture",
     {"platform/kxSystem/src/a.cpp": '#include "Private.h"\n#include "base/kxIoDevice.h"\n'
                                     '#include "kxSystem/kxLog.h"\n#include <zip.h>\n#include "TestPeers.h"\n'}, []),
    ("platform includes an adapter's header by its bare name",
     {"platform/zelvorix/src/a.cpp": '#include "kxZipFileBuilder.h"\n'},
     [("platform/zelvorix/src/a.cpp", 1, "kxZipFileBuilder.h")]),
    ("platform includes the generator",
     {"platform/x/a.h": '  #  include "generator/build/GenerationCache.h"\n'},
     [("platform/x/a.h", 1, "generator/build/GenerationCache.h")]),
    ("a header beside the includer wins over a same-named one above",
     {"platform/x/src/kxZipFileBuilder.h": "#pragma once\n", "platform/x/src/a.cpp": '#include "kxZipFileBuilder.h"\n'},
     []),
    ("folders above platform are not checked",
     {"generator/a.cpp": '#include "kxZipFileBuilder.h"\n#include "kxSystem/kxLog.h"\n'}, []),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def refused_of(texts):
    """(file, line, include) of each refusal text."""
    result = []
    for text in texts:
        place, rest = text.split(': includes "', 1)
        path, line = place.rsplit(":", 1)
        result.append((path, int(line), rest.split('"', 1)[0]))
    return result


class LayerIncludes(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, dict(COMMON, **files))
                self.assertEqual(refused_of(check_layer_includes.check(root)), expected)

    def test_staged_include_root_resolves_a_renamed_prefix(self):
        # "elasticsearch/..." is a staged link to perlanthPgFdw/src: only the build's roots tell.
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, dict(COMMON, **{"platform/x/a.cpp": '#include "elasticsearch/kxSearchResultParser.h"\n'}))
            staged = os.path.join(root, "build", "include", "parser")
            os.makedirs(staged)
            os.symlink(os.path.join(root, "perlanthPgFdw", "src"), os.path.join(staged, "elasticsearch"))
            self.assertEqual(check_layer_includes.check(root), [])
            self.assertEqual(refused_of(check_layer_includes.check(root, os.path.join(root, "build", "include"))),
                             [("platform/x/a.cpp", 1, "elasticsearch/kxSearchResultParser.h")])

    def test_exit_status_and_message(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, COMMON)
            self.assertEqual(check_layer_includes.main(["check", root]), 0)
            write_tree(root, {"base/a.h": '#include "kxSystem/kxLog.h"\n'})
            self.assertEqual(check_layer_includes.main(["check", root]), 1)


if __name__ == "__main__":
    unittest.main()
