#!/usr/bin/env bash
# Starts the document index on loopback, indexes the sample data set, shows a search answer and
# stops the server (which writes its dump).
#   cli/docindex/demo/run-demo.sh [build folder] [port]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build}
port=${2:-19200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
server="$build/lib/perlanth"
[ -x "$server" ] || { echo "run-demo: build first (scripts/check)" >&2; exit 1; }
mkdir -p "$work/home"
base="http://127.0.0.1:$port/docindexer/api"

HOME="$work/home" "$server" generator docindexer "$port" --dump-out "$work/dump.ndjson" >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  curl -s -o /dev/null "$base/getversion" && break
  sleep 0.05
done
echo "version: $(curl -s "$base/getversion")"
curl -s -f -X POST -H 'Content-Type: application/x-ndjson' --data-binary @"$here/sample.ndjson" "$base/_index"
echo "search for the assembly and two of its parts:"
curl -s -X POST -H 'Content-Type: application/json' \
  -d '{"size":10,"query":{"bool":{"should":[{"bool":{"must":[{"ids":{"values":["asm_0001","prt_0002","prt_0003"]}}]}}]}}}' \
  "$base/_search"
echo
curl -s -X PUT "$base/shutdown"
wait "$pid"
echo "dump written at stop: $(wc -l <"$work/dump.ndjson") lines"
