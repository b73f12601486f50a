#!/usr/bin/env python3
"""Reads the tool's hardware report (JSON) and checks the job renderer plug-in's entries in it.

    check_systeminfo.py <report.json>
"""
import json
import sys


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        report = json.load(handle)
    failures = []
    gl = report.get("OpenGL")
    if not isinstance(gl, dict) or "llvmpipe" not in gl.get("gpu", ""):
        failures.append("OpenGL: no llvmpipe context: %r" % (gl,))
    egl = report.get("EGL")
    surfaceless = (egl or {}).get("platforms", {}).get("EGL_PLATFORM_SURFACELESS_MESA", {})
    if "error" in surfaceless or "OpenGL" not in (surfaceless.get("Apis") or []):
        failures.append("EGL: surfaceless platform without OpenGL: %r" % (surfaceless,))
    platforms = (report.get("OpenCL") or {}).get("platforms", [])
    if not any(p.get("name") == "Portable Computing Language" for p in platforms):
        failures.append("OpenCL: no pocl platform: %r" % (platforms,))
    if not isinstance(report.get("Vulkan"), dict):
        failures.append("Vulkan: not a map: %r" % (report.get("Vulkan"),))
    for failure in failures:
        print(failure)
    print("systeminfo: %d of 4 plug-in entries as expected" % (4 - len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
