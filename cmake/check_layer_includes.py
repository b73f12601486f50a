#!/usr/bin/env python3
"""Checks that the lower layers include nothing of the layers above them.

    check_layer_includes.py <source root> [<staged include folder>]

Files under base/ may include only base/ headers (base/ is header-only code below every library).
Files under platform/ may include base/, platform/ and the test doubles' fixture (testpeers/), never a
header of the system's own folders (adapters/, generator/, jobs/, cli/, rendering/ and the others).

Each include is resolved as the compiler would find it in the project: beside the including file, in
the staged include roots of the build (build/include/<target>/, links to the sources), else by its
path's end among the project's headers (headers that deliverables export by bare names). Includes that
name no project file (the standard library, outside libraries) are not checked. Prints one line per
refused include; the exit status is 1 when there is one.
"""

import os
import re
import sys

HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")
SOURCE_SUFFIXES = HEADER_SUFFIXES + (".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')

# Folder checked -> top-level folders its files may include from.
RULES = {
    "base": ("base",),
    "platform": ("base", "platform", "testpeers"),
}


def skipped(folder, top, name):
    """Hidden folders and build trees (build*/ at the top, any folder holding a CMakeCache.txt)."""
    return (name.startswith(".") or (top and name.startswith("build")) or
            os.path.exists(os.path.join(folder, name, "CMakeCache.txt")))


def project_files(root):
    """Paths relative to root of every file of the project, build trees and hidden folders left out."""
    for folder, subfolders, files in os.walk(root):
        top = os.path.relpath(folder, root) == "."
        subfolders[:] = sorted(d for d in subfolders if not skipped(folder, top, d))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), root)


def staged_roots(include_dir):
    if not include_dir or not os.path.isdir(include_dir):
        return []
    return [os.path.join(include_dir, d) for d in sorted(os.listdir(include_dir))]


class Resolver:
    def __init__(self, root, include_dir):
        self.root = os.path.realpath(root)
        self.roots = staged_roots(include_dir)
        # Include text -> what the staged roots hold under it: the same texts recur in most files.
        self.staged = {}
        self.by_name = {}
        for path in project_files(root):
            if path.endswith(HEADER_SUFFIXES):
                self.by_name.setdefault(os.path.basename(path), []).append(path)

    def relative(self, path):
        """path relative to the source root, or None when it lies outside."""
        real = os.path.realpath(path)
        if real != self.root and not real.startswith(self.root + os.sep):
            return None
        return os.path.relpath(real, self.root)

    def resolve(self, including, name):
        """Project files (relative paths) the include may name; empty when it names none."""
        beside = os.path.join(self.root, os.path.dirname(including), name)
        if os.path.isfile(beside):
            found = self.relative(beside)
            return [found] if found else []
        staged = self.staged.get(name)
        if staged is None:
            staged = [self.relative(os.path.join(r, name)) for r in self.roots if os.path.isfile(os.path.join(r, name))]
            staged = self.staged[name] = [p for p in staged if p]
        if staged:
            return staged
        tail = os.path.normpath(name)
        if tail.startswith(".."):
            return []
        return [p for p in self.by_name.get(os.path.basename(tail), []) if p == tail or p.endswith(os.sep + tail)]


def check(root, include_dir=None):
    """The refused includes, as "file:line: message" texts."""
    resolver = Resolver(root, include_dir)
    refused = []
    for path in project_files(root):
        top = path.split(os.sep, 1)[0]
        if top not in RULES or not path.endswith(SOURCE_SUFFIXES):
            continue
        allowed = RULES[top]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                targets = resolver.resolve(path, match.group(1))
                if not targets or any(t.split(os.sep, 1)[0] in allowed for t in targets):
                    continue
                refused.append('%s:%d: includes "%s" (%s): %s/ includes only %s' %
                               (path, number, match.group(1), targets[0], top,
                                ", ".join(a + "/" for a in allowed)))
    return refused


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    refused = check(argv[1], argv[2] if len(argv) == 3 else None)
    for text in refused:
        print(text)
    if refused:
        print("check_layer_includes: %d include(s) reach above their layer" % len(refused), file=sys.stderr)
        return 1
    print("check_layer_includes: base/ and platform/ include nothing above them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
