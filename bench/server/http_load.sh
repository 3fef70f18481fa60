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

# shellcheck source=real_vesk.sh
source "$root/bench/server/real_vesk.sh"
VESK_BIN=${VESK_BIN:-$(release_vesk)}

mkdir -p "$work/web/assets"
echo '<!doctype html><title>VESK</title>' >"$work/web/index.html"
# Cut after the whole text is written: a reader that stops early would end
# base64 with SIGPIPE, which pipefail turns into a failed run.
head -c 65536 /dev/urandom | base64 -w 100 >"$work/web/assets/app.js"
truncate -s 65536 "$work/web/assets/app.js"

start_vesk http_load "http-load-bench-token" --web "$work/web"

anchor_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/web" "$anchor_port" >/dev/null 2>&1 &
helper_pids+=($!)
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
