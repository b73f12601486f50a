#!/usr/bin/env bash
# The demo's chain on a generated OBJ assembly (chainAssembly: 20 M triangles in 2,000 parts by
# default), stage by stage: the conversion (1 worker of 4 threads) into the geometry pool of a project
# of the directory double, the documents of its result loaded into the document index, their
# synchronisation into the project's store, the build, the bake of its low-definition model, the
# build's static files placed for jobs and a raster export job solved on it (scripts/demo_rasterjob).
# Prints per stage its wall time, the cores it used (processor time of the processes it waited for
# over the wall time), the peak resident memory of its process (the largest of the processes it
# waited for, from wait4), the bytes it stored (into the pool, the index, the store, the
# stored build, the bake's folder, the served files, the job's result) and those bytes per triangle;
# then the total of the stages against the limit. Setting up (the assembly, the doubles, the index,
# the PostgreSQL cluster) is timed apart and not counted.
#
#   bench/chain/run-bench.sh [--triangles N] [--parts N] [--limit S] [--keep] [--perf DIR] [build folder]
#
# With --perf, each stage runs under `perf record -g` into DIR/<stage>.data (the times then carry
# perf's cost).
# Exits 0 when the total is within the limit (30 s by default), 3 when above, 1 when a stage fails
# (the end of its log shown), 2 on wrong arguments. The data go into a folder under TMPDIR (default
# /tmp), removed at the end unless --keep is given. Build first: cmake --build build --target chainAssembly
# (or benches).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
usage="usage: bench/chain/run-bench.sh [--triangles N] [--parts N] [--limit S] [--keep] [--perf DIR] [build folder]"
# Exit codes of bench/common/kxBenchTargets.h.
exit_failed=1 exit_usage=2 exit_missed=3
triangles=20000000 parts=2000 limit=30 keep=0 build='' perf=()
while [ $# -gt 0 ]; do
  case $1 in
    --triangles | --parts | --limit)
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] ||
        { echo "chain bench: $1 takes a positive number" >&2; echo "$usage" >&2; exit $exit_usage; }
      declare "${1#--}=$2"
      shift 2 ;;
    --keep) keep=1; shift ;;
    --perf)
      [ $# -ge 2 ] && mkdir -p "$2" || { echo "chain bench: --perf takes a folder" >&2; exit $exit_usage; }
      perf=(perf record -q -g -o "$(cd "$2" && pwd)/STAGE.data" --)
      shift 2 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    -*) echo "chain bench: unknown option $1" >&2; echo "$usage" >&2; exit $exit_usage ;;
    *) [ -z "$build" ] || { echo "$usage" >&2; exit $exit_usage; }; build=$1; shift ;;
  esac
done
build=${build:-${KX_BUILD_DIR:-$root/build}}
[ -d "$build" ] || { echo "chain bench: no build folder $build" >&2; exit $exit_failed; }
build=$(cd "$build" && pwd)
perlanth=$build/lib/perlanth
assembly=$build/bench/chain/chainAssembly
lowdef_sample=$build/streaming/loader/streamingLowDefSample
for program in "$perlanth" "$assembly" "$lowdef_sample"; do
  [ -x "$program" ] || { echo "chain bench: $program is missing: build chainAssembly first" >&2; exit $exit_failed; }
done

top=$(mktemp -d "${TMPDIR:-/tmp}/chainbench.XXXXXX")
private=$top/private
mkdir -m 700 "$private"
double_pid='' index_pid='' pg_state=''
finish() {
  local status=$?
  [ -z "$index_pid" ] || { kill "$index_pid" 2>/dev/null; wait "$index_pid" 2>/dev/null; } || true
  [ -z "$double_pid" ] || { kill "$double_pid" 2>/dev/null; wait "$double_pid" 2>/dev/null; } || true
  [ -z "$pg_state" ] || "$root/scripts/pgcluster" stop "$pg_state" > /dev/null 2>&1 || true
  rm -rf "$private"
  if [ "$keep" -eq 1 ]; then echo "kept in $top"; else rm -rf "$top"; fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

now_us() { echo "${EPOCHREALTIME/./}"; }
bytes_of() { if [ -e "$1" ]; then du -sb "$1" | cut -f1; else echo 0; fi; }
total_us=0
printf '%-14s %9s %7s %11s %14s %9s\n' stage seconds cores "peak MiB" "stored bytes" "B/tri"
# Runs one stage: its command under /usr/bin/time (wait4's peak resident memory of the largest process
# it waited for), its output in <name>.log; the bytes stored are the growth of <path>. A failure
# shows the log's end and exits 1.
#   stage <name> <path> <counted: 1 or 0> <command...>
stage() {
  local name=$1 path=$2 counted=$3 before start took status=0 kib sys user stored
  shift 3
  before=$(bytes_of "$path")
  start=$(now_us)
  /usr/bin/time -f '%M %S %U' -o "$top/$name.rss" "${perf[@]/STAGE/$name}" "$@" > "$top/$name.log" 2>&1 || status=$?
  took=$(($(now_us) - start))
  if [ "$status" -ne 0 ]; then
    echo "chain bench: stage $name exited $status; the end of $top/$name.log:" >&2
    tail -n 20 "$top/$name.log" >&2
    exit $exit_failed
  fi
  [ "$name" != assembly ] || read -r stored_triangles _ < "$top/assembly.log"
  read -r kib sys user < <(tail -n 1 "$top/$name.rss")
  stored=$(($(bytes_of "$path") - before))
  [ "$counted" -eq 0 ] || total_us=$((total_us + took))
  awk -v n="$name" -v us="$took" -v kib="$kib" -v cpu="$(awk -v s="$sys" -v u="$user" 'BEGIN { print s + u }')" -v b="$stored" -v t="$stored_triangles" -v c="$counted" \
    'BEGIN { printf "%-14s %9.2f %7.2f %11.0f %14d %9.1f%s\n", n, us / 1e6, cpu / (us / 1e6), kib / 1024, b, (t > 0 ? b / t : 0),
             c ? "" : "  (set-up, not counted)" }'
}
stored_triangles=0

# Set-up: the assembly, the directory double with the tool registered and the project created, the
# document index, a PostgreSQL cluster.
stage assembly "$top/assembly.obj" 0 "$assembly" "$top/assembly.obj" "$triangles" "$parts"
hex=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
project=prj_$hex pool=geom_$hex state=$top/directory
(umask 077 && python3 -c 'import secrets; print(secrets.token_hex(32))' > "$private/native.key" &&
  python3 -c 'import secrets; print(secrets.token_hex(16))' > "$private/api.key")
mkfifo "$private/port"
python3 "$root/testpeers/directory/directory_double.py" --state "$state" --api-key "$(cat "$private/api.key")" \
  --native-token-key-file "$private/native.key" > "$private/port" 2> "$top/directory.log" &
double_pid=$!
double_port=$(head -n 1 "$private/port" | cut -d' ' -f2)
mkdir "$private/home"
export HOME=$private/home PERLANTH_NATIVE_TOKEN_KEY_FILE=$private/native.key
start=$(now_us)
"$perlanth" directory registerapikey local "http://127.0.0.1:$double_port/directory" - < "$private/api.key" \
  > "$top/register.log" 2>&1
"$perlanth" generator canbuild "$project" local --ifmissingcreatewithname "Chain bench" > "$top/project.log" 2>&1
index_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$perlanth" generator docindexer "$index_port" > "$top/index.log" 2>&1 &
index_pid=$!
index="http://127.0.0.1:$index_port/docindexer/api"
for _ in $(seq 1 200); do curl -s -o /dev/null "$index/getversion" && break; sleep 0.05; done
pg_state=$top/pg
"$root/scripts/pgcluster" start "$pg_state" > "$top/pg.log" 2>&1
conninfo=$(cat "$pg_state/conninfo")
printf '%-14s %9.2f  the doubles, the document index and a PostgreSQL cluster (set-up, not counted)\n' servers \
  "$(awk -v us="$(($(now_us) - start))" 'BEGIN { print us / 1e6 }')"

# The chain.
echo "{\"system\":{\"workercount\":1,\"threadperworker\":4,\"maxrammb\":8000,\"tempfolder\":\"tmp\"," \
  "\"geometrypoolid\":\"$pool\"},\"log\":{\"level\":\"info\"}}" > "$top/jobs.ndjson"
echo "{\"uniqueid\":\"assembly_obj\",\"file\":\"$top/assembly.obj\",\"convresult\":\"results/assembly_obj.json\"," \
  "\"geometrysettings\":{\"minobjsizeforstaticlowdef\":1,\"minheuristictoprioritizedynamiclowdef\":1.01}}" \
  >> "$top/jobs.ndjson"
stage convert "$state/geometrypool/$pool" 1 env -C "$top" "$perlanth" psconverter convert jobs.ndjson local
# The documents of the result, a root over it and the project's own documents, as the demo loads them.
# shellcheck disable=SC2016 # the arguments expand in the stage's shell
stage documents "$top/documents.ndjson" 1 bash -c 'python3 "$1" "$2/results" "$2/documents.ndjson" &&
  curl -s -f -o /dev/null -X POST -H "Content-Type: application/x-ndjson" --data-binary @"$2/documents.ndjson" "$3/_index"' \
  documents "$root/scripts/demo_documents.py" "$top" "$index"
stage sync "$state/docstore" 1 "$perlanth" generator syncmetadata "$index" local "$project" -w 2
echo "{\"system\": {\"workingfolder\": \"$top/work\", \"workercount\": 2}, \"build\": {\"projectid\": \"$project\"," \
  "\"geometrypoolid\": \"$pool\", \"buildparameters\": {\"unit\": \"mm\", \"tags\": [\"prod\"]," \
  "\"rootstructuredocid\": \"root\", \"xformtolerance\": {\"translation\": 0, \"rotation\": 0}," \
  "\"lowdeftrlcount\": 20000}}}" > "$top/job.json"
stage build "$state/builds" 1 env -C "$top" "$perlanth" generator build job.json "$index" local
curl -s -o /dev/null -X PUT "$index/shutdown" || true
wait "$index_pid" 2>/dev/null || true
index_pid=
kill "$double_pid" 2>/dev/null && wait "$double_pid" 2>/dev/null || true
double_pid=
unset HOME PERLANTH_NATIVE_TOKEN_KEY_FILE
stage bake "$top/lowdef" 1 "$lowdef_sample" "$state" "$conninfo" "$top/lowdef"
chain_build=$(basename "$(ls -d "$state/builds"/*/ | head -n 1)")
served=$state/geometrypool/$pool/builds/$chain_build/static/demo
stage jobfiles "$served" 1 "$root/scripts/demo_jobfiles" "$state" "$pool" "$chain_build" demo "$top/lowdef/jobcache" \
  "$conninfo" chainjobs
stage rasterjob "$top/rasterjob/result" 1 "$root/scripts/demo_rasterjob" "$perlanth" "$state" "$pool" "$chain_build" \
  demo "$top/rasterjob"
"$root/scripts/pgcluster" stop "$pg_state" > /dev/null 2>&1 || true
pg_state=

echo "converted: $(grep -o 'PsConverter run : .*' "$top/convert.log" | tail -n 1 | sed 's/PsConverter run : //')"
echo "built: $(grep -o 'Found [0-9]* geometric instances from [0-9]* source models' "$top/build.log" || true)"
echo "baked: $(head -n 1 "$top/bake.log")"
# The solver's own time: from its worker's start to its end, as the solver logs them.
solved=$(python3 - "$top/rasterjob/solver.log" <<'PY'
import datetime, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
stamp = lambda line: datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
first = [stamp(l) for l in lines if "Start solving" in l]
last = [stamp(l) for l in lines if "Exiting job" in l]
print("%.2f s" % (last[-1] - first[0]).total_seconds() if first and last else "?")
PY
)
echo "raster job: $(head -n 1 "$top/rasterjob.log"), solved in $solved (the rest: the job's set-up and end)"
total=$(awk -v us="$total_us" 'BEGIN { printf "%.2f", us / 1e6 }')
awk -v s="$total" -v t="$stored_triangles" 'BEGIN { printf "total %.2f s, %.2f M triangles/s\n", s, t / s / 1e6 }'
if awk -v s="$total" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
  echo "target  whole chain $total s (at most $limit s) MISSED"
  exit $exit_missed
fi
echo "target  whole chain $total s (at most $limit s) met"
