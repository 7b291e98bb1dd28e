#!/usr/bin/env bash
# Two-way sync benchmark on loopback against the standalone test server. Each
# measurement pairs the sync worker (subject) with a baseline run in the same
# round, the order alternating from round to round; the ratio of a pair is
# the subject's time over the baseline's (at or below the target is good).
#   first sync down / up of 10,000 files of 4 KiB and of 1 GiB in 50 files:
#     baseline: the same transfers through the same HTTP client with as many
#     parallel connections, no sync bookkeeping (target <= 1.5)
#   idle cycle on TRACKED tracked files with nothing changed:
#     baseline: one scan of the sync root plus one delta request (target <= 1.2)
#   resident memory per tracked file after the first sync of TRACKED files
#   latency from a local write to the file on the server, change monitor on,
#     default intervals (reported; goal: median <= 3 s)
# Build first, without sanitizers, in a folder of its own:
#   BUILD_DIR=build-rel SANITIZE=0 BUILD_TYPE=Release scripts/setup
# Knobs: BUILD_DIR (build-rel), ROUNDS (5), THREADS (4), TRACKED (100000),
#        IDLE_RUNS (5), WRITES (10), SETS ("small large")
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build-rel}
ROUNDS=${ROUNDS:-5}
THREADS=${THREADS:-4}
TRACKED=${TRACKED:-100000}
IDLE_RUNS=${IDLE_RUNS:-5}
WRITES=${WRITES:-10}
SETS=${SETS:-"small large"}
BIN=$BUILD_DIR/bench/worker/bench_sync
[ -x "$BIN" ] || { echo "missing $BIN: build with BUILD_DIR=$BUILD_DIR first" >&2; exit 2; }

# In memory when there is room, so that the disk's write-back is not timed.
shm_room=$(df -k --output=avail /dev/shm 2>/dev/null | tail -n1 || echo 0)
if [ -z "${BENCH_DIR:-}" ] && [ "${shm_room:-0}" -gt $((6 * 1024 * 1024)) ]; then BENCH_DIR=/dev/shm; fi
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}}
WORK=$(mktemp -d "$BENCH_DIR/ferry-sync-bench.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

area() { echo "$WORK/server/accounts/$1/files/$1"; }
echo "sets: $SETS; tracked files: $TRACKED; $ROUNDS rounds of paired runs, $THREADS transfers at once; in $BENCH_DIR"
for set in $SETS; do
  "$BIN" make "$(area "$set")" "$set"
  "$BIN" make "$WORK/local-$set" "$set"
done
"$BIN" make "$(area tracked)" tracked "$TRACKED"

"$BIN" serve "$WORK/server" "$ROUNDS" >"$WORK/url" &
SERVER_PID=$!
for _ in $(seq 600); do [ -s "$WORK/url" ] && break; sleep 0.1; done
URL=$(head -n1 "$WORK/url")
[ -n "$URL" ] || { echo "the test server did not start" >&2; exit 1; }

first() { awk '{print $1}'; }
# pair <name> <round> <baseline command> <subject command> <cleanup command>:
# appends "<baseline s> <subject s>" to $WORK/p.<name>.
pair() {
  local name=$1 round=$2 base sub
  if [ $((round % 2)) -eq 1 ]; then
    base=$(eval "$3" | first); eval "$5"; sub=$(eval "$4" | first); eval "$5"
  else
    sub=$(eval "$4" | first); eval "$5"; base=$(eval "$3" | first); eval "$5"
  fi
  echo "$base $sub" >>"$WORK/p.$name"
}

for round in $(seq "$ROUNDS"); do
  for set in $SETS; do
    pair "down_$set" "$round" \
      "\"$BIN\" base-down \"$URL\" $set $THREADS $set \"$WORK/base\"" \
      "\"$BIN\" sync-down \"$URL\" $set $THREADS \"$WORK/sync\"" \
      "rm -rf \"$WORK/base\" \"$WORK/sync\""
    mkdir -p "$WORK/up/sync/My Files"
    cp -r "$WORK/local-$set/." "$WORK/up/sync/My Files/"
    pair "up_$set" "$round" \
      "\"$BIN\" base-up \"$URL\" $set-base-$round $THREADS $set \"$WORK/local-$set\"" \
      "\"$BIN\" sync-up \"$URL\" $set-up-$round $THREADS \"$WORK/up\"" \
      "true"
    rm -rf "$WORK/up" "$(area "$set-base-$round")" "$(area "$set-up-$round")"
  done
done

# The first sync of the tracked files, once: its memory per tracked file.
memory=$("$BIN" sync-down "$URL" tracked "$THREADS" "$WORK/tracked")
for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    base=$("$BIN" idle-base "$URL" tracked "$WORK/tracked" "$IDLE_RUNS" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    sub=$("$BIN" idle "$URL" tracked "$WORK/tracked" "$IDLE_RUNS" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  else
    sub=$("$BIN" idle "$URL" tracked "$WORK/tracked" "$IDLE_RUNS" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    base=$("$BIN" idle-base "$URL" tracked "$WORK/tracked" "$IDLE_RUNS" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  fi
  echo "$base $sub" >>"$WORK/p.idle"
done

"$BIN" latency "$URL" latency "$WORK/latency" "$WRITES" >"$WORK/latency.txt"

summary() {
  awk -v label="$2" -v target="$3" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; r[n] = $2 / $1; b[n] = $1; s[n] = $2
      if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
    END { printf "%-34s subject/baseline %.2f (%.2f..%.2f; target <= %s)   baseline %.3f s, subject %.3f s\n",
          label, median(r, n), lo, hi, target, median(b, n), median(s, n) }' "$1"
}
echo
for set in $SETS; do
  summary "$WORK/p.down_$set" "first sync down, $set" 1.5
  summary "$WORK/p.up_$set" "first sync up, $set" 1.5
done
summary "$WORK/p.idle" "idle cycle, $TRACKED tracked files" 1.2
echo "$memory" | awk '{printf "%-34s %.0f bytes per tracked file (%d files; peak %d KiB; first sync %.1f s)\n", "resident memory", $4, $3, $2, $1}'
sort -n "$WORK/latency.txt" | awk '{a[NR]=$1} END {printf "%-34s median %.2f s (%.2f..%.2f, %d writes)\n", "write-to-server latency", a[int((NR+1)/2)], a[1], a[NR], NR}'
