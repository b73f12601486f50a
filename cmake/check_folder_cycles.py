#!/usr/bin/env python3
"""Checks that the project's folders include each other without cycles, at every level.

    check_folder_cycles.py <source root> [<staged include folder>] [--order <folder> ...]

The includes of every source file are resolved as check_layer_includes.py resolves them. Two files
that differ first at folder level n give an edge between the two folders of level n inside their
common folder (a file at the common folder's own level counts as its folder's root, "<folder>/.";
"src" folders belong to the folder above them). Within every folder, the folders of the level below
must form a graph without cycles: each cycle found, of any length, is printed with the include count
and one include of each of its edges.

With --order, the folders given (relative to the source root, lowest first: the top level's
KX_FOLDERS) must be that graph's true order: no file of a folder includes one of a folder given
after it (a folder given inside another one, "platform/kxSystem" inside "platform", is its own).
Test code (a file under a "tests" or "testsupport" folder) is left out of the order: a test takes the
test doubles and fixtures that are built after what it tests. It takes part in the cycle check like
every other file.

The exit status is 1 when a cycle or an include against the order is found.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layer_includes as layers  # noqa: E402

# Folders that belong to the folder above them: the private sources of a library.
MERGED = ("src",)
# Folders of test code, left out of the order check.
TEST_FOLDERS = {"tests", "testsupport"}


def folders_of(path):
    """The folder components of a file's path, "src" folders folded into their parent."""
    parts = path.split(os.sep)[:-1]
    return [p for p in parts if p not in MERGED]


def nearest(including, candidates):
    """Of several files an include may name, the one that shares the longest folder prefix."""
    def shared(candidate):
        a, b = including.split(os.sep), candidate.split(os.sep)
        n = 0
        while n < min(len(a), len(b)) and a[n] == b[n]:
            n += 1
        return n
    return max(candidates, key=lambda c: (shared(c), -len(c)))


def includes(root, include_dir):
    """(file, line number, include text, included file) of every include that names a project file."""
    resolver = layers.Resolver(root, include_dir)
    for path in layers.project_files(root):
        if not path.endswith(layers.SOURCE_SUFFIXES):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = layers.INCLUDE.match(line)
                if not match:
                    continue
                targets = resolver.resolve(path, match.group(1))
                if targets:
                    yield path, number, match.group(1), nearest(path, targets)


def folder_edge(source, target):
    """(common folder, folder of source, folder of target) one level below the common folder, or None
    when both files sit in one folder."""
    a, b = folders_of(source), folders_of(target)
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    if n == len(a) and n == len(b):
        return None
    common = "/".join(a[:n])
    prefix = common + "/" if common else ""
    node = lambda parts: prefix + (parts[n] if n < len(parts) else ".")  # noqa: E731
    return common, node(a), node(b)


def strongly_connected(nodes, edges):
    """The components of more than one node (Tarjan), each sorted, in a stable order."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        # Iterative, so that deep folder chains cannot exhaust Python's recursion.
        work = [(v, iter(sorted(edges.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return sorted(found)


def cycle_in(component, edges):
    """One cycle through the component's first node, by a breadth-first search back to it."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for w in sorted(edges.get(node, ())):
            if w not in members:
                continue
            if w == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if w not in previous:
                previous[w] = node
                queue.append(w)
    return [start, start]


def cycles(root, include_dir=None, found=None):
    """The cycles found, each a list of texts: the chain, then one line per edge. found: the list of
    includes(root, include_dir) when the caller has it already."""
    # (common folder) -> {(from, to): [(file, line, include), ...]}
    levels = {}
    for path, number, text, target in found if found is not None else includes(root, include_dir):
        edge = folder_edge(path, target)
        if edge:
            common, a, b = edge
            levels.setdefault(common, {}).setdefault((a, b), []).append((path, number, text))
    found_cycles = []
    for common in sorted(levels):
        pairs = levels[common]
        edges, nodes = {}, set()
        for a, b in pairs:
            edges.setdefault(a, set()).add(b)
            nodes.update((a, b))
        for component in strongly_connected(nodes, edges):
            chain = cycle_in(component, edges)
            lines = ["cycle in %s: %s" % (common or "the top level", " -> ".join(chain))]
            for a, b in zip(chain, chain[1:]):
                seen = pairs[(a, b)]
                path, number, text = seen[0]
                lines.append('  %s -> %s: %d include(s), e.g. %s:%d "%s"' % (a, b, len(seen), path, number, text))
            if len(component) > len(chain) - 1:
                lines.append("  (the cycle's folders take in %s as well)" % ", ".join(
                    c for c in component if c not in chain))
            found_cycles.append(lines)
    return found_cycles


def order_violations(root, order, include_dir=None, found=None):
    """Includes from a folder of the order to one given after it, as texts. found: as for cycles."""
    rank = {folder.strip("/"): i for i, folder in enumerate(order)}

    def owner(path):
        parts = path.split(os.sep)
        for n in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:n])
            if folder in rank:
                return folder
        return None

    counts = {}
    for path, number, text, target in found if found is not None else includes(root, include_dir):
        if TEST_FOLDERS.intersection(path.split(os.sep)[:-1]):
            continue
        a, b = owner(path), owner(target)
        if a is None or b is None or a == b or rank[b] < rank[a]:
            continue
        counts.setdefault((a, b), []).append((path, number, text))
    lines = []
    for (a, b), seen in sorted(counts.items(), key=lambda item: (rank[item[0][0]], rank[item[0][1]])):
        path, number, text = seen[0]
        lines.append('%s includes %s, listed after it: %d include(s), e.g. %s:%d "%s"' %
                     (a, b, len(seen), path, number, text))
    return lines


def main(argv):
    args = argv[1:]
    order = None
    if "--order" in args:
        at = args.index("--order")
        order, args = args[at + 1:], args[:at]
    if len(args) not in (1, 2):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root, include_dir = args[0], (args[1] if len(args) == 2 else None)
    every = list(includes(root, include_dir))
    found = cycles(root, include_dir, every)
    for lines in found:
        print("\n".join(lines))
    refused = order_violations(root, order, include_dir, every) if order else []
    for line in refused:
        print(line)
    if found or refused:
        print("check_folder_cycles: %d folder cycle(s), %d folder pair(s) against the order" %
              (len(found), len(refused)), file=sys.stderr)
        return 1
    print("check_folder_cycles: no folder cycle at any level" + (", folders in their order" if order else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
