#!/usr/bin/env bash
# Runs the document index load program against a fresh server per configuration.
#   bench/docindex/run-bench.sh <perlanth program> <docindexBench program> [configuration]
# configurations: default, compress, swap (zero memory budget, 1 GiB of documents); all when omitted.
# The default configuration's bulk must reach 250 MiB/s; the script's exit code is the first failure.
set -euo pipefail
server=$1
bench=$2
which=${3:-all}
port=${KX_BENCH_PORT:-19311}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  local name=$1; shift
  local docs=$1; shift
  local seconds=$1; shift
  echo "== $name"
  "$server" generator docindexer "$port" "$@" >"$work/server-$name.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/docindexer/api/getversion" && break
    sleep 0.05
  done
  local target=0
  if [ "$name" = default ]; then target=250; fi
  local rc=0
  "$bench" --url "http://127.0.0.1:$port" --docs "$docs" --seconds "$seconds" --server-pid "$pid" \
    --min-bulk-mib "$target" || rc=$?
  curl -s -X PUT "http://127.0.0.1:$port/docindexer/api/shutdown" >/dev/null
  wait "$pid"
  if [ "$status" -eq 0 ]; then status=$rc; fi
}
status=0

if [ "$which" = all ] || [ "$which" = default ]; then run default 200000 5; fi
if [ "$which" = all ] || [ "$which" = compress ]; then run compress 200000 5 --compress; fi
if [ "$which" = all ] || [ "$which" = swap ]; then
  run swap 1000000 0 --swap-folder "$work/swap" --max-memory-before-swap-mb 0
fi
exit "$status"
