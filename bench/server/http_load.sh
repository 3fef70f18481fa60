#!/usr/bin/env bash
# HTTP load on the UI server over loopback: wrk on "/health" and on a 64 KiB
# static file, 10 s each, reporting requests/s and the 99th percentile
# latency. The anchor is Python's threading file server on the same file,
# measured in the same run.
#
#   bench/server/http_load.sh            # DURATION, THREADS and CONNECTIONS may be set
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
duration=${DURATION:-10s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

if ! command -v wrk >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "http_load: installing wrk" >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

cmake -S "$root" -B "$root/build/r" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF >/dev/null
cmake --build "$root/build/r" --target vesk >/dev/null

work=$(mktemp -d)
server_pid=""
anchor_pid=""
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$anchor_pid" ]; then kill "$anchor_pid" 2>/dev/null; wait "$anchor_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/web/assets"
echo '<!doctype html><title>VESK</title>' >"$work/web/index.html"
# Cut after the whole text is written: a reader that stops early would end
# base64 with SIGPIPE, which pipefail turns into a failed run.
head -c 65536 /dev/urandom | base64 -w 100 >"$work/web/assets/app.js"
truncate -s 65536 "$work/web/assets/app.js"

HOME="$work/home" "$root/build/r/src/server/vesk" --token "http-load-bench-token" --data-dir "$work/data" \
  --web "$work/web" >"$work/ready" 2>"$work/stderr" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^READY ' "$work/ready" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^READY //p' "$work/ready")
[ -n "$port" ] || { echo "http_load: the server did not start" >&2; cat "$work/stderr" >&2; exit 1; }

anchor_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/web" "$anchor_port" >/dev/null 2>&1 &
anchor_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$anchor_port))" 2>/dev/null && break
  sleep 0.1
done

# Prints "requests/s p99" for one URL.
measure() {
  local out
  out=$(wrk --latency -d "$duration" -t "$threads" -c "$connections" "$1")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $p99"
}

read -r health_rps health_p99 < <(measure "http://127.0.0.1:$port/health")
read -r file_rps file_p99 < <(measure "http://127.0.0.1:$port/assets/app.js")
read -r anchor_rps anchor_p99 < <(measure "http://127.0.0.1:$anchor_port/assets/app.js")

printf '%-34s %14s %10s\n' "target ($threads threads, $connections connections, $duration)" "requests/s" "p99"
printf '%-34s %14s %10s\n' "vesk /health" "$health_rps" "$health_p99"
printf '%-34s %14s %10s\n' "vesk /assets/app.js (64 KiB)" "$file_rps" "$file_p99"
printf '%-34s %14s %10s\n' "anchor: python3 http.server, same file" "$anchor_rps" "$anchor_p99"
awk -v a="$file_rps" -v b="$anchor_rps" 'BEGIN { if (b > 0) printf "static file ratio vesk/anchor: %.1fx\n", a / b }'
