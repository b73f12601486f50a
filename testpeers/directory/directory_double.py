#!/usr/bin/env python3
"""Test double of the directory server's REST interface (mounted under /directory).

Usage: directory_double.py --state DIR [--port 0]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import peerframe  # noqa: E402

ROUTES = []

if __name__ == "__main__":
    sys.exit(peerframe.run_double(__doc__.splitlines()[0], ROUTES))
