# Sourced by the benchmarks that measure the real vesk: a work folder that
# goes at the end, the server in it stopped first.
#
#   VESK_BIN=$(release_vesk)          # unless VESK_BIN is set: the release
#                                     # build's vesk, built if needed
#   start_vesk NAME TOKEN [ARGS...]   # starts it on $work/home and $work/data;
#                                     # sets server_pid and port

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
server_pid=""
# Other processes a benchmark starts beside the server, stopped with it.
helper_pids=()
mkdir -p "$work/home"

release_vesk() {
  (cd "$bench_root" && cmake --preset release >/dev/null && cmake --build --preset release -j 2 --target vesk >/dev/null)
  echo "$bench_root/build/release/src/server/vesk"
}

cleanup() {
  local status=$?
  local pid
  for pid in "$server_pid" "${helper_pids[@]}"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

start_vesk() {
  local name=$1 token=$2
  shift 2
  HOME="$work/home" "$VESK_BIN" --token "$token" --data-dir "$work/data" "$@" >"$work/ready" 2>"$work/stderr" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q '^READY ' "$work/ready" 2>/dev/null && break
    sleep 0.1
  done
  port=$(sed -n 's/^READY //p' "$work/ready")
  [ -n "$port" ] || { echo "$name: the server did not start" >&2; cat "$work/stderr" >&2; exit 1; }
}
