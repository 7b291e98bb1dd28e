#!/usr/bin/env bash
# The sync worker over a slow link, against the same driver built from
# another commit (the baseline). Each run is bench_slow_link (see
# SlowLinkBench.cpp): the worker and the test server in one process, a
# delaying proxy between them that holds every byte half a round trip each
# way and a new connection one round trip more. Cases: the first sync up of
# 500 freshly saved 4 KiB files, one edit, one folder (20 files) removed,
# 1,000 files of the top folder removed. For each round trip and case, PAIRS
# pairs of the baseline and this tree, the order turning from pair to pair
# (TOGETHER=1: the two of a pair at the same time, which a link-bound run
# allows and which halves the wall time); prints per case the median seconds
# of each, the median ratio (this tree over the baseline: below 1 is faster)
# with its spread, and the requests and connections of each (medians).
#
#   bench/worker/slow_link_bench.sh <baseline commit>
#
# The baseline is built in a worktree of its own (BASE_TREE, default
# ../ferry-slow-link-<commit> beside this tree) from that commit's sources
# with this tree's bench/ folder copied over them, so that both sides run the
# same driver; both build into BUILD_DIR (build) as Release.
# Knobs: RTTS ("20 80 200", ms), CASES ("up edit folder files"), PAIRS (3),
#        TOGETHER (0), THREADS (5), FILES (500), REMOVED (1000), NOBUILD (1:
#        use what is built).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: $0 <baseline commit>" >&2; exit 2; }
BASE=$1
RTTS=${RTTS:-20 80 200}
CASES=${CASES:-up edit folder files}
PAIRS=${PAIRS:-3}
TOGETHER=${TOGETHER:-0}
THREADS=${THREADS:-5}
BUILD_DIR=${BUILD_DIR:-build}
export FILES=${FILES:-500} REMOVED=${REMOVED:-1000}
BASE_TREE=${BASE_TREE:-$(realpath -m "../ferry-slow-link-$BASE")}

build() {
  (cd "$1" && BUILD_DIR=$BUILD_DIR BUILD_TYPE=Release TARGETS=bench_slow_link JOBS=${JOBS:-4} scripts/setup >/dev/null)
}
if [ "${NOBUILD:-0}" != 1 ]; then
  if [ ! -d "$BASE_TREE" ]; then git worktree add --detach "$BASE_TREE" "$BASE" >/dev/null; fi
  cp -a bench/. "$BASE_TREE/bench/"
  echo "building the baseline ($BASE) in $BASE_TREE and this tree ..." >&2
  build "$BASE_TREE" || { echo "the baseline does not build with this tree's driver" >&2; exit 1; }
  build .
fi
SUBJECT=$BUILD_DIR/bench/worker/bench_slow_link
BASELINE=$BASE_TREE/$BUILD_DIR/bench/worker/bench_slow_link
for b in "$SUBJECT" "$BASELINE"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 2; }; done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferry-slow-link.XXXXXX")
trap '[ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"' EXIT

# side <binary> <case> <rtt> <label>: "<seconds> <requests> <connections>".
side() {
  local dir=$WORK/run-$4 out
  rm -rf "$dir"; mkdir -p "$dir"
  out=$("$1" "$2" "$3" "$dir" "$THREADS") || { echo "run failed: $* -> $out" >&2; exit 1; }
  rm -rf "$dir"
  echo "$out"
}

echo "baseline: $BASE ($(git -C "$BASE_TREE" rev-parse --short HEAD)); this tree: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo ' + changes')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $PAIRS pairs per case$([ "$TOGETHER" = 1 ] && echo ', the two of a pair at once'); $THREADS transfer threads"
for rtt in $RTTS; do
  for case in $CASES; do
    out=$WORK/p.$rtt.$case
    for p in $(seq "$PAIRS"); do
      if [ "$TOGETHER" = 1 ]; then
        side "$BASELINE" "$case" "$rtt" base >"$WORK/b" & bp=$!
        side "$SUBJECT" "$case" "$rtt" subject >"$WORK/s" & sp=$!
        wait $bp; wait $sp
        b=$(cat "$WORK/b"); s=$(cat "$WORK/s")
      elif [ $((p % 2)) = 1 ]; then
        b=$(side "$BASELINE" "$case" "$rtt" base); s=$(side "$SUBJECT" "$case" "$rtt" subject)
      else
        s=$(side "$SUBJECT" "$case" "$rtt" subject); b=$(side "$BASELINE" "$case" "$rtt" base)
      fi
      echo "$b $s" >>"$out"
      echo "  $rtt ms $case pair $p: baseline $b | this tree $s" >&2
    done
  done
done

echo
echo "load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-30s %9s %9s %7s %-13s %15s %15s\n' "rtt" "case" "base s" "this s" "ratio" "spread" "requests b/t" "connections b/t"
for rtt in $RTTS; do
  for case in $CASES; do
    case $case in
      up) label="first sync up, $FILES x 4 KiB fresh" ;;
      edit) label="one edit" ;;
      folder) label="one folder (20 files) removed" ;;
      files) label="$REMOVED files removed" ;;
    esac
    awk -v rtt="$rtt ms" -v label="$label" '
      function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      { n++; bs[n] = $1; br[n] = $2; bc[n] = $3; ts[n] = $4; tr[n] = $5; tc[n] = $6; r[n] = $4 / $1
        if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
      END {
        printf "%-7s %-30s %9.2f %9.2f %6.2fx %5.2f-%-7.2f %7d/%-7d %7d/%-7d\n", rtt, label, median(bs, n), median(ts, n),
               median(r, n), lo, hi, median(br, n), median(tr, n), median(bc, n), median(tc, n) }' "$WORK/p.$rtt.$case"
  done
done
