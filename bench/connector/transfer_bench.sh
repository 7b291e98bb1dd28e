#!/usr/bin/env bash
# Transfer benchmark on loopback: the connector against curl on the same test
# server, a 1 GiB file down and up, and a download held by the limiter at
# 10 MiB/s for 20 s. Prints throughput ratios and the client's peak memory.
# Build first (no sanitizers):
#   BUILD_DIR=build-rel SANITIZE=0 BUILD_TYPE=Release scripts/setup
# Knobs: BUILD_DIR, SIZE_MB (1024), SMALL_MB (64), ROUNDS (3),
#        LIMIT_KB (10240), LIMIT_SECONDS (20)
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build-rel}
SIZE_MB=${SIZE_MB:-1024}
SMALL_MB=${SMALL_MB:-64}
ROUNDS=${ROUNDS:-3}
LIMIT_KB=${LIMIT_KB:-10240}
LIMIT_SECONDS=${LIMIT_SECONDS:-20}
BIN=$BUILD_DIR/bench/connector/bench_transfer
[ -x "$BIN" ] || { echo "missing $BIN: build with BUILD_DIR=$BUILD_DIR first" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferry-transfer-bench.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BIN" serve "$WORK/server" >"$WORK/url" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/url" ] && break; sleep 0.1; done
URL=$(head -n1 "$WORK/url")
[ -n "$URL" ] || { echo "the test server did not start" >&2; exit 1; }

curl -sS -c "$WORK/cookies" -d "userid=bench&password=bench" "$URL/core/loginguest" >/dev/null
DOWN_URL="$URL/core/downloadfile?filepath=%2Fbench%2FDocs&filename=big.bin"

# curl_upload <file>: seconds; the stored file is "/bench/Docs/big.bin".
curl_upload() {
  local size; size=$(stat -c %s "$1")
  local query="appname=sync&path=%2Fbench%2FDocs&expandzip=0&date=2024-01-01%2000%3A00%3A00&overwrite=1&filesize=$size"
  /usr/bin/time -f %M -o "$WORK/curl.rss" curl -sS -b "$WORK/cookies" -H "Expect:" \
    -F "filedata=@$1;filename=big.bin;type=application/octet-stream" \
    -o "$WORK/answer" -w '%{time_total}' "$URL/upload?$query"
  grep -q -e Succeeded -e OK "$WORK/answer" || { echo "curl upload refused: $(cat "$WORK/answer")" >&2; exit 1; }
}
curl_download() {
  /usr/bin/time -f %M -o "$WORK/curl.rss" curl -sS -b "$WORK/cookies" -o "$WORK/curl.bin" -w '%{time_total}' "$DOWN_URL"
}
# client <role> <args...>: "<bytes> <seconds> <rss KiB>"
client() { "$BIN" "$1" "$URL" "${@:2}"; }

best() { sort -g | head -n1; }
# Each timed run starts with no dirty pages of the one before, whose write-back
# would otherwise slow down whichever transfer comes second.
settle() { rm -f "$WORK/conn.bin" "$WORK/curl.bin"; sync; }

echo "files: ${SIZE_MB} MiB (and ${SMALL_MB} MiB for the memory check), best of $ROUNDS rounds"
head -c $((SMALL_MB * 1048576)) /dev/urandom >"$WORK/small.bin"
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$WORK/big.bin"

# Memory with a small file, for comparison with the large one.
curl_upload "$WORK/small.bin" >/dev/null
small_down_rss=$(client download "$WORK/conn.bin" | awk '{print $3}')
small_up_rss=$(client upload "$WORK/small.bin" chunked | awk '{print $3}')

: >"$WORK/t.curl_up"; : >"$WORK/t.conn_whole"; : >"$WORK/t.conn_chunked"
: >"$WORK/t.curl_down"; : >"$WORK/t.conn_down"
for _ in $(seq "$ROUNDS"); do
  settle; curl_upload "$WORK/big.bin" >>"$WORK/t.curl_up"; echo >>"$WORK/t.curl_up"
  curl_up_rss=$(cat "$WORK/curl.rss")
  settle; client upload "$WORK/big.bin" whole >"$WORK/r.whole"
  awk '{print $2}' "$WORK/r.whole" >>"$WORK/t.conn_whole"
  settle; client upload "$WORK/big.bin" chunked >"$WORK/r.chunked"
  awk '{print $2}' "$WORK/r.chunked" >>"$WORK/t.conn_chunked"
done
for _ in $(seq "$ROUNDS"); do
  settle; curl_download >>"$WORK/t.curl_down"; echo >>"$WORK/t.curl_down"
  curl_down_rss=$(cat "$WORK/curl.rss")
  settle; client download "$WORK/conn.bin" >"$WORK/r.down"
  awk '{print $2}' "$WORK/r.down" >>"$WORK/t.conn_down"
  cmp -s "$WORK/conn.bin" "$WORK/big.bin" || { echo "downloaded bytes differ" >&2; exit 1; }
done

mib=$SIZE_MB
rate() { awk -v m="$mib" -v t="$1" 'BEGIN { printf "%.0f", m / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
cu=$(best <"$WORK/t.curl_up"); cw=$(best <"$WORK/t.conn_whole"); cc=$(best <"$WORK/t.conn_chunked")
cd_=$(best <"$WORK/t.curl_down"); nd=$(best <"$WORK/t.conn_down")
echo
printf '%-34s %8s %10s %12s\n' "transfer" "seconds" "MiB/s" "vs curl"
printf '%-34s %8.2f %10s %12s\n' "download, curl" "$cd_" "$(rate "$cd_")" "1.00"
printf '%-34s %8.2f %10s %12s\n' "download, connector" "$nd" "$(rate "$nd")" "$(ratio "$nd" "$cd_")"
printf '%-34s %8.2f %10s %12s\n' "upload, curl (one request)" "$cu" "$(rate "$cu")" "1.00"
printf '%-34s %8.2f %10s %12s\n' "upload, connector whole" "$cw" "$(rate "$cw")" "$(ratio "$cw" "$cu")"
printf '%-34s %8.2f %10s %12s\n' "upload, connector 20 MiB pieces" "$cc" "$(rate "$cc")" "$(ratio "$cc" "$cu")"

echo
echo "peak RSS in KiB (client process):"
printf '  %-30s %10s %10s\n' "" "${SMALL_MB} MiB" "${SIZE_MB} MiB"
printf '  %-30s %10s %10s\n' "connector download" "$small_down_rss" "$(awk '{print $3}' "$WORK/r.down")"
printf '  %-30s %10s %10s\n' "connector upload (pieces)" "$small_up_rss" "$(awk '{print $3}' "$WORK/r.chunked")"
printf '  %-30s %10s %10s\n' "connector upload (whole)" "-" "$(awk '{print $3}' "$WORK/r.whole")"
printf '  %-30s %10s %10s\n' "curl download / upload" "-" "$curl_down_rss / $curl_up_rss"

echo
read -r bytes secs rss < <(client limited "$WORK/limited.bin" "$LIMIT_KB" "$LIMIT_SECONDS")
awk -v b="$bytes" -v s="$secs" -v l="$LIMIT_KB" -v r="$rss" 'BEGIN {
  got = b / s / 1024;
  printf "limited download: %d bytes in %.2f s = %.0f KiB/s for a limit of %d KiB/s (%.3f of the limit), peak RSS %d KiB\n",
         b, s, got, l, got / l, r }'
