#!/usr/bin/env python3
"""Test double of a file server holding CAD files (GET /files/<name>).

Usage: file_double.py --state DIR [--port 0] [--user U --password P]

Files are served from DIR/files. With --user and --password every request must carry those HTTP
Basic credentials, else the answer is 401 with a WWW-Authenticate challenge. A missing file is 404.
"""
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import peerframe  # noqa: E402

CREDENTIALS = {}


def get_file(req):
    expected = CREDENTIALS.get("basic")
    if expected is not None and req.headers.get("Authorization", "") != expected:
        return peerframe.Answer(401, b'{"error": "unauthorized"}', "application/json",
                                headers=[("WWW-Authenticate", 'Basic realm="files"')])
    root = os.path.realpath(os.path.join(req.state, "files"))
    path = os.path.realpath(os.path.join(root, req.params["name"]))
    if not path.startswith(root + os.sep) or not os.path.isfile(path):
        return peerframe.error_answer(404, "no such file")
    return peerframe.file_answer(path)


ROUTES = [peerframe.Route("GET", r"/files/(?P<name>[^/]+)", get_file)]


def add_arguments(parser):
    parser.add_argument("--user")
    parser.add_argument("--password")


def setup(server, args):
    os.makedirs(os.path.join(args.state, "files"), exist_ok=True)
    if args.user is not None and args.password is not None:
        token = base64.b64encode(("%s:%s" % (args.user, args.password)).encode("utf-8")).decode("ascii")
        CREDENTIALS["basic"] = "Basic " + token


if __name__ == "__main__":
    sys.exit(peerframe.run_double(__doc__.splitlines()[0], ROUTES, add_arguments, setup))
