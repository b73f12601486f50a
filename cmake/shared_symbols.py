#!/usr/bin/env python3
"""Lists the project symbols that two or more shared libraries all define, and fails if there is one.

A symbol of the project defined by two libraries binds to whichever one the process loaded first.
Counted as the project's: every strong symbol (code, data, read-only data) and every weak one that
names a type or function of the project's namespaces. The standard library's weak instantiations are
not: each library may keep its own copy of them.

With --strong only strong symbols count: the weak copies of inline code (vtables, local statics)
that the dynamic linker folds are let through.

Usage: shared_symbols.py [--strong] <library> <library> ...
"""
import subprocess
import sys

STRONG = set("TDBRGS")
PROJECT_NAMESPACES = ("kx::", "tq::", "zq::", "ctr::", "Wm4::", "kxOpenSSL::")
LINKER_SYMBOLS = {"_init", "_fini", "__bss_start", "_edata", "_end"}


def defined_symbols(library):
    """Maps each defined dynamic symbol of library to (type letter, demangled name)."""
    mangled = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    demangled = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True,
                               capture_output=True, text=True).stdout.splitlines()
    symbols = {}
    for raw, readable in zip(mangled, demangled):
        fields = raw.split()
        if len(fields) < 3:
            continue
        kind, name = fields[-2], fields[-1]
        readable_fields = readable.split(None, 2)
        symbols[name] = (kind, readable_fields[2] if len(readable_fields) == 3 else name)
    return symbols


def is_project_symbol(name, kind, readable, strong_only=False):
    if name in LINKER_SYMBOLS:
        return False
    if kind in STRONG:
        return True
    if strong_only:
        return False
    return any(space in readable for space in PROJECT_NAMESPACES)


def main(arguments):
    strong_only = arguments[:1] == ["--strong"]
    libraries = arguments[1:] if strong_only else arguments
    if len(libraries) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    owners = {}
    for library in libraries:
        for name, (kind, readable) in defined_symbols(library).items():
            if is_project_symbol(name, kind, readable, strong_only):
                owners.setdefault(name, []).append((library, readable))
    shared = {name: where for name, where in owners.items() if len(where) > 1}
    for name in sorted(shared):
        where = shared[name]
        print(f"{where[0][1]} ({name}) is defined by " + ", ".join(library for library, _ in where))
    if shared:
        print(f"{len(shared)} project symbols are defined by more than one library")
        return 1
    print(f"no project symbol is defined by more than one of {len(libraries)} libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
