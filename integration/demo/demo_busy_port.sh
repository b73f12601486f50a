#!/usr/bin/env bash
# The demo given a port that another process listens on, as the sample index's or as the chain
# index's, stops with an error that names the port, and removes its folder.
#   demo_busy_port.sh <source folder> <build folder>
set -euo pipefail
root=$1 build=$2
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/port"
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)' > "$work/port" &
holder=$!
port=$(head -n 1 "$work/port")
mkdir "$work/tmp"
# The busy port as the sample index's, then as the chain index's (the sample index on a free port:
# an empty argument, so that no port picked here can be taken by another process meanwhile).
for ports in "$port" ":$port"; do
  status=0
  IFS=: read -r -a args <<< "$ports"
  TMPDIR=$work/tmp "$root/scripts/demo" "$build" "${args[@]}" > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -ne 0 ] || { echo "ports $ports: the demo succeeded on a busy port"; exit 1; }
  grep -q "port $port .*busy" "$work/err" || { echo "ports $ports: stderr does not name port $port:"; cat "$work/err"; exit 1; }
  left=$(ls -A "$work/tmp")
  [ -z "$left" ] || { echo "ports $ports: left behind in TMPDIR: $left"; exit 1; }
  echo "ports $ports: exit $status: $(cat "$work/err")"
done
