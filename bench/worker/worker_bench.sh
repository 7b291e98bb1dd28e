#!/usr/bin/env bash
# Sync worker benchmark on loopback, against the standalone test server:
#   - first sync down and first sync up of many small files and of a few large
#     ones: the worker (subject) against a bare Poco client with the same
#     number of connections and no sync bookkeeping (baseline);
#   - an idle cycle on a large tracked tree with nothing changed: the worker's
#     scan and server pass against a bare walk of the tree and one delta request;
#   - resident memory per tracked file after the first sync of that tree;
#   - the time from a local write until the file is on the server, with the
#     worker on its own thread and change notifications on, default settings.
# Every pair runs baseline and subject back to back, the order alternating
# from pair to pair; a pair's ratio is the subject's time over the baseline's
# (below 1: the worker is faster). Prints the median ratio and its spread.
# Every tree is flat: its files lie in the sync folder itself, one folder.
# Build first, without sanitizers, in a folder of its own:
#   cmake -S . -B build-rel -G Ninja -DFERRY_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target bench_worker ferry_test_server_main
# Knobs: BUILD_DIR (build-rel), PAIRS (5), THREADS (5: "maxthreads" as the
#        application sets it), SMALL_FILES (10000), SMALL_KB (4),
#        LARGE_FILES (50), LARGE_MB (1024 in all), MANY_FILES (100000),
#        MANY_BYTES (1024), IDLE_PAIRS (7), LATENCY_SAMPLES (15),
#        CASES ("down up idle latency": a subset runs only those)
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
BIN=$BUILD_DIR/bench/worker/bench_worker
SERVER=$BUILD_DIR/tests/server/ferry_test_server_main
for b in "$BIN" "$SERVER"; do
  [ -x "$b" ] || { echo "missing $b: build it in $BUILD_DIR first" >&2; exit 2; }
done
has() { [[ " $CASES " == *" $1 "* ]]; }

LARGE_BYTES=$(( LARGE_MB * 1048576 / LARGE_FILES ))
# Files live in memory when there is room (/dev/shm), so that the disk's
# write-back is not timed with the transfers; BENCH_DIR chooses another folder.
need_kb=$(( (LARGE_MB * 4 + SMALL_FILES * SMALL_KB * 4 / 1024 + MANY_FILES * 12 / 1024 + 256) * 1024 ))
shm_room=$(df -k --output=avail /dev/shm 2>/dev/null | tail -n1 || echo 0)
if [ -z "${BENCH_DIR:-}" ] && [ "${shm_room:-0}" -gt "$need_kb" ]; then BENCH_DIR=/dev/shm; fi
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}}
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
  "$BIN" fill "$(files_of small)" "$SMALL_FILES" $(( SMALL_KB * 1024 ))
  "$BIN" fill "$(files_of large)" "$LARGE_FILES" "$LARGE_BYTES"
fi
has idle && "$BIN" fill "$(files_of many)" "$MANY_FILES" "$MANY_BYTES"

TOKEN=bench-token
"$SERVER" --data "$DATA" --port-file "$WORK/port" --admin-token "$TOKEN" \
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
checked() {
  local want_files=$1 want_bytes=$2 out; shift 2
  out=$("$BIN" "$@") || { echo "run failed: $* -> $out" >&2; exit 1; }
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

# pairs <kind> <case>: PAIRS pairs, appending "<plain s> <worker s> <plain KiB> <worker KiB>" to p.<kind>_<case>.
pairs() {
  local kind=$1 case=$2 p base sub
  for p in $(seq "$PAIRS"); do
    if [ $((p % 2)) -eq 1 ]; then
      base=$(${kind}_side "$case" plain "$kind-$case-$p-b"); sub=$(${kind}_side "$case" worker "$kind-$case-$p-w")
    else
      sub=$(${kind}_side "$case" worker "$kind-$case-$p-w"); base=$(${kind}_side "$case" plain "$kind-$case-$p-b")
    fi
    read -r bs _ _ bk <<<"$base"; read -r ss _ _ sk <<<"$sub"
    echo "$bs $ss $bk $sk" >>"$WORK/p.${kind}_$case"
    echo "  $kind $case pair $p: plain ${bs}s worker ${ss}s" >&2
  done
}

# summary <file> <label> [target]: median ratio worker/plain, spread, median times.
summary() {
  awk -v label="$2" -v target="${3:-}" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; r[n] = $2 / $1; b[n] = $1; s[n] = $2
      if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
    END {
      m = median(r, n)
      verdict = target == "" ? "" : (m <= target ? "meets <= " target : "MISSES <= " target)
      printf "%-30s %6.2f  %5.2f-%-5.2f %3d %9.3f %9.3f  %s\n", label, m, lo, hi, n, median(b, n), median(s, n), verdict
    }' "$1"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $PAIRS pairs per case, $THREADS connections"
for kind in down up; do
  has "$kind" || continue
  for case in small large; do
    if [ "$case" = small ]; then COUNT=$SMALL_FILES; BYTES=$(( SMALL_FILES * SMALL_KB * 1024 ))
    else COUNT=$LARGE_FILES; BYTES=$(( LARGE_FILES * LARGE_BYTES )); fi
    if [ "$kind" = up ] && [ ! -d "$WORK/src/$case" ]; then cp -a "$(files_of "$case")" "$WORK/src/$case"; fi
    pairs "$kind" "$case"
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
printf '%-30s %6s  %-11s %3s %9s %9s\n' "worker vs bare Poco client" "ratio" "spread" "n" "plain" "worker"
printf '%-30s %6s  %-11s %3s %9s %9s\n' "(time ratio, worker/plain)" "median" "min-max" "" "median s" "median s"
for kind in down up; do
  has "$kind" || continue
  summary "$WORK/p.${kind}_small" "first sync $kind, ${SMALL_FILES} x ${SMALL_KB} KiB" 1.5
  summary "$WORK/p.${kind}_large" "first sync $kind, ${LARGE_MB} MiB/${LARGE_FILES}" 1.5
done
if has idle; then
  summary "$WORK/p.idle" "idle cycle, ${MANY_FILES} files" 1.2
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
           (a - b) * 1024 / n, (s - b) * 1024 / n, (e - b) * 1024 / n }'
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
