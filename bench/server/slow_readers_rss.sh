#!/usr/bin/env bash
# Memory of the UI server under clients that ask for a large static file and
# never read it: RSS before, while CLIENTS such clients hold their requests
# open, and after they leave. The anchor is what a server holding each whole
# file in memory would need: CLIENTS times the file size.
#
#   bench/server/slow_readers_rss.sh     # CLIENTS (30) and SIZE_MIB (20) may be set;
#                                        # VESK_BIN measures another build of vesk
set -euo pipefail

# shellcheck source=real_vesk.sh
source "$(dirname "$0")/real_vesk.sh"
root=$bench_root
clients=${CLIENTS:-30}
size_mib=${SIZE_MIB:-20}

if [ -z "${VESK_BIN:-}" ]; then
  cmake -S "$root" -B "$root/build/r" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF >/dev/null
  cmake --build "$root/build/r" --target vesk >/dev/null
  VESK_BIN="$root/build/r/src/server/vesk"
fi

mkdir -p "$work/web"
echo '<!doctype html><title>VESK</title>' >"$work/web/index.html"
head -c "$((size_mib * 1024 * 1024))" /dev/zero >"$work/web/large.bin"

start_vesk slow_readers_rss "slow-readers-bench-token" --web "$work/web"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }

before=$(rss_kib)
# The clients ask, never read, and hold on until told to leave; the server
# writes until each socket's buffers are full.
python3 - "$port" "$clients" "$server_pid" "$work/during" <<'PY'
import socket, sys, time
port, clients, pid, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
held = []
for _ in range(clients):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    held.append(s)
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
# Settled once RSS stops growing for a second.
last, stable = -1, 0
while stable < 10:
    time.sleep(0.1)
    now = rss()
    stable = stable + 1 if now == last else 0
    last = now
open(out, "w").write(str(last))
for s in held:
    s.close()
PY
during=$(cat "$work/during")
sleep 2
after=$(rss_kib)
whole=$((clients * size_mib * 1024))

printf '%-44s %12s\n' "vesk RSS ($clients slow readers, $size_mib MiB file)" "KiB"
printf '%-44s %12s\n' "before" "$before"
printf '%-44s %12s\n' "while they hold their requests" "$during"
printf '%-44s %12s\n' "2 s after they left" "$after"
printf '%-44s %12s\n' "anchor: the files held whole" "$whole"
awk -v d="$during" -v b="$before" -v w="$whole" 'BEGIN { printf "growth under load / anchor: %.3f\n", (d - b) / w }'
