# shellcheck shell=bash
# The job solver's set-up shared by the demo's export jobs (sourced by scripts/demo_rasterjob and
# scripts/demo_geomjob): on a stored build whose static files the directory double serves, a
# directory double over its state folder and a proxy double (its state in <work>/proxy, the pool route
# served from the directory's pool), the tool registered as "nick" with its "taskwell" settings, a job
# queued on the directory double, `perlanth taskwell solver` with no plug-in folder (each worker loads
# the plug-in beside libTaskwell) until the job ends, its result archive unpacked.
#
#   source demo_jobsolver.sh <perlanth> <directory state folder> <pool> <build> <rights> <work folder>
# then:
#   jobsolver_start                    the doubles and the tool's settings
#   jobsolver_solve <type> <job id> <job data file> <cpus> <memory MB>
#                                      the job (its tasks: the JSON of <job data file>) queued and
#                                      solved; its result archive in $job_archive, its finalisation
#                                      in $job_final, its files unpacked into <work folder>/result;
#                                      exits non-zero when the job fails (its message shown)
# The tool's home and keys are made in the work folder; the doubles listen on free loopback ports and
# stop when the sourcing script exits.
perlanth=$1 state=$2 pool=$3 build=$4 rights=$5 work=$6
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The interpreter itself: a version manager's launcher in front of python3 costs about 0.1 s a call.
python=$(python3 -c 'import sys; print(sys.executable)')
served=$state/geometrypool/$pool/builds/$build/static/$rights
pids=()
jobsolver_cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap jobsolver_cleanup EXIT

# Starts a double of testpeers/<script> over <state> with its log. Each prints "PORT <port>" first,
# into a fifo opened here at once (the double starts only then): jobsolver_port reads the port.
declare -A peer_fds
jobsolver_peer() {  # <name> <script> <state> <log> <args...>
  local fifo=$work/$1.port fd
  rm -f "$fifo" && mkfifo "$fifo"
  "$python" "$root/testpeers/$2" --state "$3" --port 0 "${@:5}" > "$fifo" 2> "$4" &
  pids+=($!)
  exec {fd}< "$fifo"
  peer_fds[$1]=$fd
  rm -f "$fifo"
}
jobsolver_port() {  # <name>
  local fd=${peer_fds[$1]} line
  read -r line <&"$fd"
  exec {fd}<&-
  echo "${line#* }"
}

jobsolver_start() {
  mkdir -p "$work/home" "$work/jobs" "$work/proxy"
  export HOME=$work/home
  local api_key proxy_key pass_phrase salt_suffix key_hex
  PERLANTH_NATIVE_TOKEN_KEY=$(openssl rand -hex 24)
  export PERLANTH_NATIVE_TOKEN_KEY
  api_key=$(openssl rand -hex 16)
  proxy_key=$(openssl rand -hex 16)
  pass_phrase=$(openssl rand -hex 32)
  salt_suffix=$(cat /proc/sys/kernel/random/uuid)
  # Both doubles start side by side.
  jobsolver_peer directory directory/directory_double.py "$state" "$work/directory.log" --api-key "$api_key"
  jobsolver_peer proxy proxy/proxy_double.py "$work/proxy" "$work/proxy.log" --api-key "$proxy_key" --pool-state "$state"
  directory_port=$(jobsolver_port directory)
  proxy_port=$(jobsolver_port proxy)
  echo "$api_key" | "$perlanth" directory registerapikey nick "http://127.0.0.1:$directory_port/directory" - \
    > "$work/register.log"

  # The tool's "taskwell" settings: the proxy key derivation's secrets, ciphered, and short periods.
  cipher() { "$perlanth" cipher -v "$1" | tail -n 1; }
  "$python" - "$HOME/.vorlane-perlanth-cli/conf_4_1.json" "$(cipher "$pass_phrase")" "$(cipher "$salt_suffix")" <<'PY'
import json, sys
path, phrase, salt = sys.argv[1:4]
with open(path, encoding="utf-8") as f:
    conf = json.load(f)
conf["taskwell"] = {"proxyapikeypassphrase": phrase, "proxyapikeysaltsuffix": salt,
                    "schedulertimings": {"pickintervalms": 300, "heartbeatintervalms": 1000, "watchintervalms": 200}}
with open(path, "w", encoding="utf-8") as f:
    json.dump(conf, f)
PY

  # The proxy's API key as the job carries it: sealed with the key derived from the secrets.
  key_hex=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:"$pass_phrase" \
    -kdfopt salt:"jobsalt$salt_suffix" -kdfopt iter:400000 PBKDF2 | tr -d ':\n' | tr A-F a-f)
  sealed=$("$python" "$root/jobs/tests/seal_gcm_openssl.py" "$key_hex" "$(printf %s "$proxy_key" | xxd -p | tr -d '\n')")
}

jobsolver_solve() {
  local type=$1 job=$2 tasks=$3 cpus=$4 memory=$5 solver
  # The job: its tasks, the data session "ds1" of the proxy and the build's properties.
  "$python" - "$served" "$work/job.json" "$type" "$job" "$tasks" "$cpus" "$memory" "$pool" "$build" "$rights" \
    "$sealed" "http://127.0.0.1:$proxy_port/proxy" <<'PY'
import base64, json, os, sys
served, out, kind, job, tasks, cpus, memory, pool, build, rights, sealed, proxy = sys.argv[1:13]
with open(os.path.join(served, "confandstaticinfo"), encoding="utf-8") as f:
    properties = json.load(f)["buildproperties"]
with open(tasks, encoding="utf-8") as f:
    data = f.read()
b64 = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).decode().rstrip("=")
token = b64({"alg": "HS256", "typ": "JWT"}) + "." + b64(
    {"geometrypoolid": pool, "buildid": build, "builddatagrantedrightsid": rights}) + ".c2ln"
document = {"jobid": job, "type": kind, "cpucount": int(cpus), "maxmemorymb": int(memory), "maxtimesec": 300,
            "jobdata": data,
            "jobinfo": {"type": kind, "datasession": {
                "datasessionid": "ds1", "datasessiontoken": token, "proxybackendurl": proxy,
                "proxyapikeyciphered": sealed, "salt": "jobsalt", "buildproperties": properties}}}
with open(out, "w", encoding="utf-8") as f:
    json.dump(document, f)
PY
  # A job of that id run before on this state leaves its result: queued afresh.
  rm -rf "${state:?}/taskwell/jobs/$job"
  curl -s -f -o /dev/null -X POST --data-binary @"$work/job.json" \
    "http://127.0.0.1:$directory_port/_control/taskwell/queue"

  # The solver, offering the job's CPUs (2 at least), until the job's finalisation has arrived, or at
  # once when it offers no job type.
  "$perlanth" taskwell solver nick "$work/jobs" --maxcpu $((cpus > 2 ? cpus : 2)) --maxmemorymb 4096 \
    > "$work/solver.log" 2>&1 &
  solver=$!
  pids+=("$solver")
  job_final=$state/taskwell/jobs/$job/result/finalize-1.json
  job_archive=$state/taskwell/jobs/$job/result/jobresultdata
  local poll
  for poll in $(seq 1 2400); do
    [ -f "$job_final" ] && break
    [ $((poll % 20)) -ne 0 ] || ! grep -q 'offers no job type' "$work/solver.log" 2>/dev/null || break
    sleep 0.05
  done
  # The solver stops once its worker has ended (it would kill a worker still running); the result is
  # read while it stops.
  for _ in $(seq 1 600); do
    pgrep -P "$solver" > /dev/null || break
    sleep 0.05
  done
  kill -TERM "$solver" 2>/dev/null || true
  if [ ! -f "$job_final" ] ||
    ! "$python" -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["succeeded"] else 1)' "$job_final"; then
    wait "$solver" 2>/dev/null || true
    echo "the $type job failed: $(cat "$job_final" 2>/dev/null || echo 'no finalisation')" >&2
    grep -E 'CRITICAL|WARNING' "$work/solver.log" | tail -n 5 >&2
    exit 1
  fi
  rm -rf "$work/result" && mkdir -p "$work/result"
  unzip -q -o "$job_archive" -d "$work/result"
  wait "$solver" 2>/dev/null || true
}
