#!/usr/bin/env bash
# Transfer benchmark on loopback: the connector (subject) against curl
# (baseline) on the same test server, a large file down and up (whole, and in
# 20 MiB pieces), then a download held by the limiter. Every round runs each
# pair once, baseline and subject back to back, the order alternating from
# round to round; the ratio of a pair is curl's time over the connector's
# (above 1: the connector is faster). Prints the median ratio with its
# spread, and the peak resident memory the kernel reports for each side.
# Build first, without sanitizers, in a folder of its own:
#   BUILD_DIR=build-rel SANITIZE=0 BUILD_TYPE=Release scripts/setup
# Knobs: BUILD_DIR, SIZE_MB (1024), SMALL_MB (64), ROUNDS (5),
#        LIMIT_KB (10240), LIMIT_SECONDS (20; 0 skips the limited download)
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build-rel}
SIZE_MB=${SIZE_MB:-1024}
SMALL_MB=${SMALL_MB:-64}
ROUNDS=${ROUNDS:-5}
LIMIT_KB=${LIMIT_KB:-10240}
LIMIT_SECONDS=${LIMIT_SECONDS:-20}
BIN=$BUILD_DIR/bench/connector/bench_transfer
[ -x "$BIN" ] || { echo "missing $BIN: build with BUILD_DIR=$BUILD_DIR first" >&2; exit 2; }

# The files live in memory when there is room (/dev/shm), so that the disk's
# write-back and the freeing of replaced files (slow with online discard) are
# not timed with the transfers; BENCH_DIR chooses another folder.
shm_room=$(df -k --output=avail /dev/shm 2>/dev/null | tail -n1 || echo 0)
if [ -z "${BENCH_DIR:-}" ] && [ "${shm_room:-0}" -gt $((SIZE_MB * 1024 * 6)) ]; then BENCH_DIR=/dev/shm; fi
BENCH_DIR=${BENCH_DIR:-${TMPDIR:-/tmp}}
WORK=$(mktemp -d "$BENCH_DIR/ferry-transfer-bench.XXXXXX")
ON_TMPFS=0; [ "$(stat -f -c %T "$WORK")" = tmpfs ] && ON_TMPFS=1
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

"$BIN" serve "$WORK/server" >"$WORK/url" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/url" ] && break; sleep 0.1; done
URL=$(head -n1 "$WORK/url")
[ -n "$URL" ] || { echo "the test server did not start" >&2; exit 1; }

curl -sS -c "$WORK/cookies" -d "userid=bench&password=bench" "$URL/core/loginguest" >/dev/null
DOWN_URL="$URL/core/downloadfile?filepath=%2Fbench%2FDocs&filename=big.bin"

# Every side prints "<seconds> <peak RSS in KiB>"; curl's peak comes from the
# kernel through time(1), the connector's from its own VmHWM.
curl_upload() {
  local size; size=$(stat -c %s "$1")
  local query="appname=sync&path=%2Fbench%2FDocs&expandzip=0&date=2024-01-01%2000%3A00%3A00&overwrite=1&filesize=$size"
  local secs
  secs=$(/usr/bin/time -f %M -o "$WORK/curl.rss" curl -sS -b "$WORK/cookies" -H "Expect:" \
    -F "filedata=@$1;filename=big.bin;type=application/octet-stream" \
    -o "$WORK/answer" -w '%{time_total}' "$URL/upload?$query")
  grep -q -e Succeeded -e OK "$WORK/answer" || { echo "curl upload refused: $(cat "$WORK/answer")" >&2; exit 1; }
  echo "$secs $(cat "$WORK/curl.rss")"
}
curl_download() {
  local secs
  secs=$(/usr/bin/time -f %M -o "$WORK/curl.rss" curl -sS -b "$WORK/cookies" -o "$WORK/curl.bin" \
    -w '%{time_total}' "$DOWN_URL")
  echo "$secs $(cat "$WORK/curl.rss")"
}
# client <role> <args...>: the connector's "<bytes> <seconds> <peak RSS KiB>", less the bytes.
client() { "$BIN" "$1" "$URL" "${@:2}" | awk '{print $2, $3}'; }
client_download() {
  client download "$WORK/conn.bin"
  cmp -s "$WORK/conn.bin" "$WORK/big.bin" || { echo "downloaded bytes differ" >&2; exit 1; }
}

# Each timed run starts with no dirty pages of the one before (on a disk),
# whose write-back would otherwise slow down whichever transfer comes second.
# Before an upload the stored file goes too: freeing the one it replaces
# would otherwise be timed with it.
settle() {
  rm -f "$WORK/conn.bin" "$WORK/curl.bin"
  if [ "$1" = upload ]; then "$BIN" remove "$URL" || true; fi
  if [ "$ON_TMPFS" = 0 ]; then sync; fi
}

# run_pair <name> <round> <baseline command> <subject command>: appends
# "<baseline s> <subject s> <baseline KiB> <subject KiB>" to $WORK/p.<name>.
run_pair() {
  local name=$1 round=$2 kind=${1%%_*} base sub
  if [ $((round % 2)) -eq 1 ]; then
    settle "$kind"; base=$(eval "$3"); settle "$kind"; sub=$(eval "$4")
  else
    settle "$kind"; sub=$(eval "$4"); settle "$kind"; base=$(eval "$3")
  fi
  echo "${base%% *} ${sub%% *} ${base##* } ${sub##* }" >>"$WORK/p.$name"
}

echo "files: ${SIZE_MB} MiB (and ${SMALL_MB} MiB for the memory check) in $BENCH_DIR, $ROUNDS rounds of paired runs"
head -c $((SMALL_MB * 1048576)) /dev/urandom >"$WORK/small.bin"
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$WORK/big.bin"

# Memory with a small file, for comparison with the large one.
curl_upload "$WORK/small.bin" >/dev/null
small_down_rss=$(client download "$WORK/conn.bin" | awk '{print $2}')
small_up_rss=$(client upload "$WORK/small.bin" chunked | awk '{print $2}')
small_whole_rss=$(client upload "$WORK/small.bin" whole | awk '{print $2}')

for round in $(seq "$ROUNDS"); do
  run_pair upload_whole "$round" 'curl_upload "$WORK/big.bin"' 'client upload "$WORK/big.bin" whole'
  run_pair upload_chunked "$round" 'curl_upload "$WORK/big.bin"' 'client upload "$WORK/big.bin" chunked'
  run_pair download "$round" 'curl_download' 'client_download'
done

# summary <name> <label>: median ratio, its spread, median seconds and memory.
summary() {
  awk -v label="$2" -v mib="$SIZE_MB" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; r[n] = $1 / $2; b[n] = $1; s[n] = $2; bm[n] = $3; sm[n] = $4
      if (n == 1 || r[n] < lo) lo = r[n]; if (n == 1 || r[n] > hi) hi = r[n] }
    END {
      mb = median(b, n); ms = median(s, n)
      printf "%-28s %6.2f  %5.2f-%-5.2f %7.0f %7.0f %9d %9d\n", label, median(r, n), lo, hi,
             mib / mb, mib / ms, median(bm, n), median(sm, n)
    }' "$WORK/p.$1"
}

echo
printf '%-28s %6s  %-11s %7s %7s %9s %9s\n' "connector vs curl" "ratio" "spread" "curl" "conn." "curl" "conn."
printf '%-28s %6s  %-11s %7s %7s %9s %9s\n' "" "median" "min-max" "MiB/s" "MiB/s" "peak KiB" "peak KiB"
summary download "download"
summary upload_whole "upload, whole"
summary upload_chunked "upload, 20 MiB pieces"

echo
echo "connector peak RSS in KiB by file size (kernel's VmHWM):"
printf '  %-24s %10s %10s\n' "" "${SMALL_MB} MiB" "${SIZE_MB} MiB"
printf '  %-24s %10s %10s\n' "download" "$small_down_rss" "$(awk '{print $4}' "$WORK/p.download" | sort -n | tail -n1)"
printf '  %-24s %10s %10s\n' "upload, 20 MiB pieces" "$small_up_rss" "$(awk '{print $4}' "$WORK/p.upload_chunked" | sort -n | tail -n1)"
printf '  %-24s %10s %10s\n' "upload, whole" "$small_whole_rss" "$(awk '{print $4}' "$WORK/p.upload_whole" | sort -n | tail -n1)"

if [ "$LIMIT_SECONDS" -gt 0 ]; then
  echo
  read -r bytes secs rss < <("$BIN" limited "$URL" "$WORK/limited.bin" "$LIMIT_KB" "$LIMIT_SECONDS")
  awk -v b="$bytes" -v s="$secs" -v l="$LIMIT_KB" -v r="$rss" 'BEGIN {
    got = b / s / 1024;
    printf "limited download: %d bytes in %.2f s = %.0f KiB/s for a limit of %d KiB/s (%.3f of the limit), peak RSS %d KiB\n",
           b, s, got, l, got / l, r }'
fi
