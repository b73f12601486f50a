"""The folder cycle check on small trees: each case a few files and the cycles it must find."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_folder_cycles  # noqa: E402
from test_check_layer_includes import write_tree  # noqa: E402


def chains(found):
    """The chain of each cycle found, as printed on its first line."""
    return [lines[0] for lines in found]


CYCLE_CASES = [
    # (name, {file: text}, [first line of each cycle])
    ("a chain without a cycle",
     {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "c/z.h"\n', "c/z.h": ""}, []),
    ("two folders include each other",
     {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "a/w.h"\n', "a/w.h": ""},
     ["cycle in the top level: a -> b -> a"]),
    ("a cycle of three folders, no pair mutual",
     {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "c/z.h"\n', "c/z.h": '#include "a/w.h"\n', "a/w.h": ""},
     ["cycle in the top level: a -> b -> c -> a"]),
    ("a cycle inside a folder, none above it",
     {"r/p/x.h": '#include "r/q/y.h"\n', "r/q/y.h": '#include "r/p/w.h"\n', "r/p/w.h": ""},
     ["cycle in r: r/p -> r/q -> r/p"]),
    ("a folder's own files and a sub-folder include each other",
     {"r/x.h": '#include "r/q/y.h"\n', "r/q/y.h": '#include "r/w.h"\n', "r/w.h": ""},
     ["cycle in r: r/. -> r/q -> r/."]),
    ("src belongs to its folder: a source including its own headers is no cycle",
     {"r/q/y.h": "", "r/q/src/y.cpp": '#include "r/q/y.h"\n#include "r/z.h"\n', "r/z.h": ""}, []),
    ("src folded: its folder's header and a sibling make the cycle",
     {"r/q/src/y.cpp": '#include "r/p/x.h"\n', "r/p/x.h": '#include "r/q/y.h"\n', "r/q/y.h": ""},
     ["cycle in r: r/p -> r/q -> r/p"]),
    ("tests take part in the cycle check",
     {"a/x.h": '#include "b/y.h"\n', "b/y.h": "", "b/tests/t.cpp": '#include "a/x.h"\n'},
     ["cycle in the top level: a -> b -> a"]),
    ("includes of outside libraries and the standard library are not edges",
     {"a/x.h": "#include <vector>\n#include <zlib.h>\n"}, []),
]


class FolderCycles(unittest.TestCase):
    def test_cycles(self):
        for name, files, expected in CYCLE_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                self.assertEqual(chains(check_folder_cycles.cycles(root)), expected)

    def test_cycle_lists_each_edge_with_its_include(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"a/x.h": '#include "b/y.h"\n#include "b/v.h"\n', "b/y.h": '#include "a/w.h"\n',
                              "b/v.h": "", "a/w.h": ""})
            [found] = check_folder_cycles.cycles(root)
            self.assertEqual(found[1:], ['  a -> b: 2 include(s), e.g. a/x.h:1 "b/y.h"',
                                         '  b -> a: 1 include(s), e.g. b/y.h:1 "a/w.h"'])

    def test_two_cycles_of_one_component_name_the_other_folders(self):
        # a <-> b and b <-> c: one strongly connected set, one cycle printed, c named beside it.
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "a/w.h"\n#include "c/z.h"\n',
                              "a/w.h": "", "c/z.h": '#include "b/v.h"\n', "b/v.h": ""})
            [found] = check_folder_cycles.cycles(root)
            self.assertEqual(found[0], "cycle in the top level: a -> b -> a")
            self.assertEqual(found[-1], "  (the cycle's folders take in c as well)")


ORDER = ["base", "platform/low", "platform/high", "app"]
ORDER_CASES = [
    ("includes down the order only",
     {"app/a.cpp": '#include "platform/high/h.h"\n', "platform/high/h.h": '#include "platform/low/l.h"\n',
      "platform/low/l.h": '#include "base/b.h"\n', "base/b.h": ""}, []),
    ("a lower platform folder includes a higher one",
     {"platform/low/l.h": '#include "platform/high/h.h"\n', "platform/high/h.h": ""},
     ["platform/low includes platform/high, listed after it"]),
    ("base includes the application",
     {"base/b.h": '#include "app/a.h"\n', "app/a.h": ""}, ["base includes app, listed after it"]),
    ("a test may include what is built after it",
     {"platform/low/tests/t.cpp": '#include "app/a.h"\n', "platform/low/testsupport/f.h": '#include "app/a.h"\n',
      "app/a.h": ""}, []),
    ("a folder outside the order is not checked",
     {"other/o.h": '#include "app/a.h"\n', "app/a.h": '#include "other/p.h"\n', "other/p.h": ""}, []),
]


class FolderOrder(unittest.TestCase):
    def test_order(self):
        for name, files, expected in ORDER_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                found = check_folder_cycles.order_violations(root, ORDER)
                self.assertEqual([line.split(":", 1)[0] for line in found], expected)

    def test_main_fails_on_a_cycle_and_on_the_order(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"base/b.h": '#include "app/a.h"\n', "app/a.h": ""})
            self.assertEqual(check_folder_cycles.main(["x", root]), 0)
            self.assertEqual(check_folder_cycles.main(["x", root, "--order"] + ORDER), 1)


if __name__ == "__main__":
    unittest.main()
