#!/usr/bin/env bash
# Sync worker benchmark on loopback, against the standalone test server:
#   - first sync down and first sync up of many small files and of a few large
#     ones: the worker (subject) against a bare Poco client with the same
#     number of connections and no sync bookkeeping (baseline "plain"), and,
#     down, against the same client writing each file as durably as the
#     worker does: temporary file, fsync, rename (baseline "careful"; up,
#     nothing is written locally, so careful is plain);
#   - an idle cycle on a large tracked tree with nothing changed: the worker's
#     scan and server pass against a bare walk of the tree and one delta request;
#   - resident memory per tracked file after the first sync of that tree;
#   - the time from a local write until the file is on the server, with the
#     worker on its own thread and change notifications on, default settings.
# Every pair (a triple, down) runs the baselines and the subject back to back,
# the order turning from pair to pair; a pair's ratio is the subject's time
# over the baseline's (below 1: the worker is faster). Prints the median ratio
# and its spread, the file system the files lived on and the tree's shape.
# The trees are nested by default (TREE=4x4x5: 100 folders in 3 levels, the
# files dealt out over all of them); TREE=flat puts every file in one folder.
# The run repeats for every file system named in FILESYSTEMS: "disk" is a
# folder beside the build (the disk the build lives on), "tmpfs" is /dev/shm.
# Build first, without sanitizers, in a folder of its own:
#   cmake -S . -B build-rel -G Ninja -DFERRY_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_worker ferry_test_server_main
# Knobs: BUILD_DIR (build-rel), PAIRS (5), THREADS (5: "maxthreads" as the
#        application sets it), SMALL_FILES (10000), SMALL_KB (4),
#        LARGE_FILES (50), LARGE_MB (1024 in all), MANY_FILES (100000),
#        MANY_BYTES (1024), IDLE_PAIRS (7), LATENCY_SAMPLES (15),
#        CASES ("down up idle latency": a subset runs only those),
#        FRESH (0; 1: the files sent up are dated the moment the run
#        prepares them, as files just saved, instead of long before),
#        SIZES ("small large": a subset runs only those), TREE (4x4x5),
#        FILESYSTEMS ("disk tmpfs"), BENCH_DIR (one folder instead of those),
#        BENCH_BIN (another build's driver, e.g. of the commit before a change,
#        built in a folder of its own; the test server of that same build
#        folder goes with it), BENCH_SERVER (another test server instead),
#        SERVER_FLAGS (more flags for the test server, e.g. "--versions counted"),
#        BASE_BIN (a baseline build's driver: its worker runs as a side of its
#        own, "base", in every pair of the first syncs, against the same
#        server, and the worker's median ratio to it is printed too)
# Against an older commit, alternated, the load printed with every run:
#   git worktree add ../old <commit> && (cd ../old && cmake -S . -B build-rel -G Ninja \
#     -DFERRY_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel \
#     --target bench_worker ferry_test_server_main)
#   for i in 1 2 3 4 5 6; do for b in ../old/build-rel build-rel; do
#     BENCH_BIN=$b/bench/worker/bench_worker CASES="down up" PAIRS=3 SMALL_FILES=2000 \
#       SIZES=small FILESYSTEMS=disk bench/worker/worker_bench.sh; done; done
# A quick run: PAIRS=2 SMALL_FILES=500 LARGE_FILES=4 LARGE_MB=64 MANY_FILES=2000 \
#              IDLE_PAIRS=3 LATENCY_SAMPLES=3 bench/worker/worker_bench.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build-rel}
PAIRS=${PAIRS:-5}
THREADS=${THREADS:-5}
SMALL_FILES=${SMALL_FILES:-10000}
SMALL_KB=${SMALL_KB:-4}
LARGE_FILES=${LARGE_FILES:-50}
LARGE_MB=${LARGE_MB:-1024}
MANY_FILES=${MANY_FILES:-100000}
MANY_BYTES=${MANY_BYTES:-1024}
IDLE_PAIRS=${IDLE_PAIRS:-7}
LATENCY_SAMPLES=${LATENCY_SAMPLES:-15}
CASES=${CASES:-down up idle latency}
SIZES=${SIZES:-small large}
TREE=${TREE:-4x4x5}
FRESH=${FRESH:-0}
FILESYSTEMS=${FILESYSTEMS:-disk tmpfs}
SERVER_FLAGS=${SERVER_FLAGS:-}
BASE_BIN=${BASE_BIN:-}
BIN=${BENCH_BIN:-$BUILD_DIR/bench/worker/bench_worker}
# The test server of the driver's own build: another build's server may
# answer differently (and more slowly or quickly) than the one it was built with.
SERVER=${BENCH_SERVER:-$(dirname "$BIN")/../../tests/server/ferry_test_server_main}
for b in "$BIN" "$SERVER" ${BASE_BIN:+"$BASE_BIN"}; do
  [ -x "$b" ] || { echo "missing $b: build it in $BUILD_DIR first" >&2; exit 2; }
done
has() { [[ " $CASES " == *" $1 "* ]]; }

# One run per file system, each a run of this script with BENCH_DIR set.
if [ -z "${BENCH_DIR:-}" ]; then
  status=0
  for fs in $FILESYSTEMS; do
    case $fs in
      disk) dir=$(realpath -m "$BUILD_DIR/benchdata") ;;
      tmpfs) dir=/dev/shm ;;
      *) echo "unknown file system $fs (disk, tmpfs)" >&2; exit 2 ;;
    esac
    mkdir -p "$dir"
    echo "=== $fs: $dir ==="
    BENCH_DIR=$dir bench/worker/worker_bench.sh || status=$?
  done
  exit $status
fi
has_size() { [[ " $SIZES " == *" $1 "* ]]; }

LARGE_BYTES=$(( LARGE_MB * 1048576 / LARGE_FILES ))
WORK=$(mktemp -d "$BENCH_DIR/ferry-worker-bench.XXXXXX")
DATA=$WORK/server
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

files_of() { echo "$DATA/accounts/$1/files/$1"; }
echo "preparing the trees in $BENCH_DIR ..."
mkdir -p "$(files_of small)" "$(files_of large)" "$(files_of many)" "$(files_of lat)" "$WORK/src"
if has down || has up; then
  if has_size small; then "$BIN" fill "$(files_of small)" "$SMALL_FILES" $(( SMALL_KB * 1024 )) "$TREE"; fi
  if has_size large; then "$BIN" fill "$(files_of large)" "$LARGE_FILES" "$LARGE_BYTES" "$TREE"; fi
fi
if has idle; then "$BIN" fill "$(files_of many)" "$MANY_FILES" "$MANY_BYTES" "$TREE"; fi

TOKEN=bench-token
# shellcheck disable=SC2086
"$SERVER" --data "$DATA" --port-file "$WORK/port" --admin-token "$TOKEN" $SERVER_FLAGS \
  --account small:pw --account large:pw --account many:pw --account lat:pw >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 300); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "the test server did not start" >&2; cat "$WORK/server.log" >&2; exit 1; }
URL="http://127.0.0.1:$(cat "$WORK/port")"

new_account() {
  curl -sS -o /dev/null --data-urlencode "token=$TOKEN" --data-urlencode "name=$1" --data-urlencode "password=pw" \
    "$URL/admin/account"
}

# One timed side: "<seconds> <files> <bytes> <peak KiB>"; a failed or short
# run stops the benchmark, since its time would mean nothing.
# The side "base" is the baseline build's worker.
checked() {
  local want_files=$1 want_bytes=$2 out bin=$BIN; shift 2
  if [ "$2" = base ]; then bin=$BASE_BIN; set -- "$1" worker "${@:3}"; fi
  # The side's CPU time (user and system) goes to a file beside: a load the
  # machine carries stretches the time a run takes much more than its CPU.
  local TIMEFORMAT='%U %S'
  { time out=$("$bin" "$@" 2>&3) || { echo "run failed: $* -> $out" >&2; exit 1; }; } 3>&2 2>"$WORK/cpu-last"
  awk '{ printf "%.3f\n", $1 + $2 }' "$WORK/cpu-last" >"$WORK/cpu-side"
  read -r secs files bytes _ <<<"$out"
  if [ "$files" != "$want_files" ] || [ "$bytes" != "$want_bytes" ]; then
    echo "incomplete run: $* -> $out (want $want_files files, $want_bytes bytes)" >&2; exit 1
  fi
  echo "$out"
}
server_count() { find "$1" -type f | wc -l; }

# down_side <case> <side> <run>: a first sync into a fresh folder, removed afterwards.
down_side() {
  local run=$WORK/run-$3
  checked "$COUNT" "$BYTES" down "$2" "$URL" "$1" pw "$run" "$THREADS" "$(files_of "$1")"
  rm -rf "$run"
}
# up_side <case> <side> <run>: the local tree (hard links to one source) goes
# to a new account; its files on the server are removed afterwards.
up_side() {
  local run=$WORK/run-$3 account=up-$3
  mkdir -p "$run/sync"
  cp -al "$WORK/src/$1" "$run/sync/My Files"
  new_account "$account"
  checked "$COUNT" "$BYTES" up "$2" "$URL" "$account" pw "$run" "$THREADS"
  local got; got=$(server_count "$(files_of "$account")")
  [ "$got" = "$COUNT" ] || { echo "only $got of $COUNT files reached the server ($2)" >&2; exit 1; }
  rm -rf "$run" "$(files_of "$account")"
}

# pairs <kind> <case> <side>...: PAIRS runs of every side, the order turning
# from pair to pair; appends "<seconds per side, in the order given>" to
# p.<kind>_<case> (the worker last).
pairs() {
  local kind=$1 case=$2 p k n i out; shift 2
  local sides=("$@") secs=() cpus=()
  n=${#sides[@]}
  for p in $(seq "$PAIRS"); do
    secs=() cpus=()
    for k in $(seq 0 $((n - 1))); do
      i=$(( (k + p - 1) % n ))
      out=$(${kind}_side "$case" "${sides[$i]}" "$kind-$case-$p-${sides[$i]}")
      read -r secs[$i] _ <<<"$out"
      cpus[$i]=$(cat "$WORK/cpu-side")
    done
    echo "${secs[*]}" >>"$WORK/p.${kind}_$case"
    echo "${cpus[*]}" >>"$WORK/p.${kind}_$case.cpu"
    local line="  $kind $case pair $p:"
    for i in $(seq 0 $((n - 1))); do line+=" ${sides[$i]} ${secs[$i]}s"; done
    echo "$line" >&2
  done
}

# summary <file> <label> <column> [target]: median ratio of the last column
# (the worker) over the given one (a baseline), spread, median times.
summary() {
  awk -v label="$2" -v col="$3" -v target="${4:-}" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; r[n] = $NF / $col; b[n] = $col; s[n] = $NF
      if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
    END {
      m = median(r, n)
      verdict = target == "" ? "" : (m <= target ? "meets <= " target : "MISSES <= " target)
      printf "%-38s %6.2f  %5.2f-%-5.2f %3d %9.3f %9.3f  %s\n", label, m, lo, hi, n, median(b, n), median(s, n), verdict
    }' "$1"
}

fs_type=$(findmnt -n -o FSTYPE -T "$WORK" 2>/dev/null | head -n1)
[ -n "$fs_type" ] || fs_type=$(stat -f -c %T "$WORK")
fs_dev=$(df -P "$WORK" | awk 'NR == 2 { print $1 }')
shape_of() {
  local dir=$1 folders depth
  folders=$(find "$dir" -mindepth 1 -type d | wc -l)
  depth=$(find "$dir" -type f -printf '%d\n' | sort -n | tail -n1)
  echo "$(find "$dir" -type f | wc -l) files in $folders folders, $(( ${depth:-1} - 1 )) levels deep (TREE=$TREE)"
}
echo "driver: $(realpath "$BIN"); test server: $(realpath "$SERVER") $SERVER_FLAGS"
if [ -n "$BASE_BIN" ]; then echo "baseline driver: $(realpath "$BASE_BIN")"; fi
echo "file system: $fs_type ($fs_dev) at $BENCH_DIR"
for case in small large many; do
  if [ -n "$(ls -A "$(files_of $case)")" ]; then echo "tree $case: $(shape_of "$(files_of $case)")"; fi
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $PAIRS pairs per case, $THREADS connections"
for kind in down up; do
  has "$kind" || continue
  for case in small large; do
    has_size "$case" || continue
    if [ "$case" = small ]; then COUNT=$SMALL_FILES; BYTES=$(( SMALL_FILES * SMALL_KB * 1024 ))
    else COUNT=$LARGE_FILES; BYTES=$(( LARGE_FILES * LARGE_BYTES )); fi
    if [ "$kind" = up ] && [ ! -d "$WORK/src/$case" ]; then
      cp -a "$(files_of "$case")" "$WORK/src/$case"
      # Saved just now: the client asks the server about each echo of such a file.
      if [ "$FRESH" = 1 ]; then find "$WORK/src/$case" -type f -exec touch {} +; fi
    fi
    if [ "$kind" = down ]; then pairs "$kind" "$case" plain careful ${BASE_BIN:+base} worker
    else pairs "$kind" "$case" plain ${BASE_BIN:+base} worker; fi
  done
done

if has idle; then
  echo "idle: first sync of $MANY_FILES files, then $IDLE_PAIRS idle pairs ..." >&2
  "$BIN" many "$URL" many pw "$WORK/run-many" "$THREADS" "$IDLE_PAIRS" >"$WORK/many.out"
  grep '^idle ' "$WORK/many.out" | awk '{print $2, $3}' >"$WORK/p.idle"
  rm -rf "$WORK/run-many"
fi
if has latency; then
  echo "latency: $LATENCY_SAMPLES writes ..." >&2
  "$BIN" latency "$URL" lat pw "$WORK/run-lat" "$(files_of lat)" "$LATENCY_SAMPLES" 4096 >"$WORK/latency.out"
fi

echo
echo "file system: $fs_type ($fs_dev); load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-38s %6s  %-11s %3s %9s %9s\n' "worker vs baseline" "ratio" "spread" "n" "baseline" "worker"
printf '%-38s %6s  %-11s %3s %9s %9s\n' "(time ratio, worker/baseline)" "median" "min-max" "" "median s" "median s"
for kind in down up; do
  has "$kind" || continue
  for case in small large; do
    has_size "$case" || continue
    if [ "$case" = small ]; then label="$kind, ${SMALL_FILES} x ${SMALL_KB} KiB"; else label="$kind, ${LARGE_MB} MiB/${LARGE_FILES}"; fi
    # Small files: down at most twice the careful client, up at most 1.5
    # times the plain one (up, careful is plain); whole files: at most 1.5
    # times the plain one.
    if [ "$case" = large ]; then summary "$WORK/p.${kind}_$case" "first sync $label / plain" 1 1.5
    elif [ "$kind" = up ]; then summary "$WORK/p.${kind}_$case" "first sync $label / plain=careful" 1 1.5
    else
      summary "$WORK/p.${kind}_$case" "first sync $label / plain" 1
      summary "$WORK/p.${kind}_$case" "first sync $label / careful" 2 2
    fi
    if [ -n "$BASE_BIN" ]; then
      summary "$WORK/p.${kind}_$case" "first sync $label / base" "$([ "$kind" = down ] && echo 3 || echo 2)" 1.05
      summary "$WORK/p.${kind}_$case.cpu" "  CPU time (user+system) / base" "$([ "$kind" = down ] && echo 3 || echo 2)"
    fi
  done
done
if has idle; then
  summary "$WORK/p.idle" "idle cycle, ${MANY_FILES} files" 1 1.2
  read -r _ first_s first_n <"$WORK/many.out"
  read -r _ before after_sync after_scan hwm tracked < <(grep '^memory ' "$WORK/many.out")
  read -r _ scan_s scan_changes < <(grep '^firstscan ' "$WORK/many.out")
  read -r _ end_rss < <(grep '^memory-end ' "$WORK/many.out")
  read -r _ heap_before heap_after_sync < <(grep '^heap ' "$WORK/many.out")
  echo
  echo "first sync down of $first_n files: ${first_s}s; first scan after it: ${scan_s}s ($scan_changes changes found)"
  awk -v b="$before" -v a="$after_sync" -v s="$after_scan" -v e="$end_rss" -v h="$hwm" -v n="$tracked" \
      -v hb="$heap_before" -v ha="$heap_after_sync" 'BEGIN {
    printf "resident memory (VmRSS, KiB): %d after login, %d after the first sync, %d after the first scan, %d at the end; peak %d\n", b, a, s, e, h
    printf "heap in use (KiB): %d after login, %d after the first sync (%.0f bytes per tracked file)\n", hb, ha, (ha - hb) * 1024 / n
    printf "per tracked file: %.0f bytes after the first sync, %.0f bytes after the first scan, %.0f bytes at the end (goal <= 1024)\n",
           (a - b) * 1024 / n, (s - b) * 1024 / n, (e - b) * 1024 / n
    printf "peak during the first sync: %.0f bytes per file above the resident memory after login (goal <= 1024)\n",
           (h - b) * 1024 / n }'
fi
if has latency; then
  echo
  awk '{ n++; v[n] = $2 }
    END {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "write-to-server latency, default settings: median %.2f s, min %.2f s, max %.2f s over %d writes (%s)\n",
             m, v[1], v[n], n, m <= 3 ? "meets <= 3 s" : "MISSES <= 3 s" }' "$WORK/latency.out"
fi
