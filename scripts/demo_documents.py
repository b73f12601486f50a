#!/usr/bin/env python3
"""The document index's documents of the demo's chain, as the project's connector feeds them.

Usage: demo_documents.py <conversion results folder> <output NDJSON file>

Every document of the conversion results (<folder>/*.json, their "docs"), a root structure holding each
converted file's top structure once, side by side 1,000 apart along y, and the project's own documents,
written as bulk lines (a header of id, timestamp and type, then the document without its id). Prints
the document count and the files under the root.
"""
import glob
import json
import os
import sys


def main(results, output):
    out, tops = [], []
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        with open(path, encoding="utf-8") as f:
            docs = json.load(f)["docs"]
        refs = {c["ref"] for d in docs if d["type"] == "structure" for c in d.get("children", {}).values()}
        tops += [d["id"] for d in docs if d["type"] == "structure" and d["id"] not in refs]
        out += docs
    out.append({"id": "root", "type": "structure",
                "children": {"f%d" % i: {"ref": top, "translation": [0, 1000 * i, 0]} for i, top in enumerate(tops)}})
    out += [{"id": "com.vorlane:indexmapping", "type": "projectdocument", "ts": 5},
            {"id": "com.vorlane:defaultsettings", "type": "projectdocument", "ts": 6},
            {"id": "com.vorlane:scripts", "type": "projectdocument", "ts": 7}]
    with open(output, "w", encoding="utf-8") as f:
        for doc in out:
            f.write(json.dumps({"id": doc["id"], "ts": doc.get("ts", 1), "type": doc["type"]}) + "\n")
            f.write(json.dumps({k: v for k, v in doc.items() if k != "id"}, separators=(",", ":")) + "\n")
    print("%d documents, %d converted files under the root" % (len(out), len(tops)))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    main(sys.argv[1], sys.argv[2])
