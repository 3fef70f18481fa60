#!/usr/bin/env bash
# Memory of the UI server's workspace under large query tabs: RSS with TABS
# query tabs of SQL_KIB KiB each open once, then after CYCLES rounds of
# closing and opening them again and CALLS getWorkspace calls. The anchor is
# the RSS with the same tabs open once; the goal is at most 1.2 times it.
#
#   bench/server/workspace_rss.sh     # TABS (5), SQL_KIB (900), CYCLES (100) and
#                                     # CALLS (100) may be set; VESK_BIN measures
#                                     # another build of vesk
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${VESK_BIN:-}" ]; then
  cmake -S "$root" -B "$root/build/r" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF >/dev/null
  cmake --build "$root/build/r" --target vesk >/dev/null
  VESK_BIN="$root/build/r/src/server/vesk"
fi

work=$(mktemp -d)
server_pid=""
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$work/home"
sqlite3 "$work/home/shop.sqlite" 'CREATE TABLE items(id INTEGER PRIMARY KEY)'
token=workspace-rss-bench-token
HOME="$work/home" "$VESK_BIN" --token "$token" --data-dir "$work/data" >"$work/ready" 2>"$work/stderr" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^READY ' "$work/ready" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^READY //p' "$work/ready")
[ -n "$port" ] || { echo "workspace_rss: the server did not start" >&2; cat "$work/stderr" >&2; exit 1; }

python3 - "$port" "$token" "$server_pid" "${TABS:-5}" "${SQL_KIB:-900}" "${CYCLES:-100}" "${CALLS:-100}" <<'PY'
import base64, json, os, socket, struct, sys, time
port, token, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
tabs, sql_kib, cycles, calls = (int(x) for x in sys.argv[4:8])

def rss_kib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

class Ws:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET /ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                        f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        f"Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:{port}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(4096)
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit("workspace_rss: the socket was refused: " + head.decode(errors="replace"))
        self.buf = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0
    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(1 << 20)
            if not chunk: sys.exit("workspace_rss: the server closed the socket")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out
    def _frame(self):
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126: n = struct.unpack(">H", self._read(2))[0]
        elif n == 127: n = struct.unpack(">Q", self._read(8))[0]
        return b0, self._read(n)
    def _message(self):
        data = b""
        while True:
            b0, payload = self._frame()
            data += payload
            if b0 & 0x80: return data
    def ask(self, method, params=None):
        self.next_id += 1
        req = {"id": self.next_id, "method": method}
        if params is not None: req["params"] = params
        body = json.dumps(req).encode()
        mask = os.urandom(4)
        n = len(body)
        head = bytes([0x81])
        if n < 126: head += bytes([0x80 | n])
        elif n < 65536: head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else: head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(body)) if n < 4096 else _mask(body, mask)
        self.s.sendall(head + mask + masked)
        while True:
            msg = json.loads(self._message())
            if msg.get("id") == self.next_id:
                if msg.get("error"): sys.exit(f"workspace_rss: {method} failed: {msg['error']}")
                return msg.get("result")

def _mask(body, mask):
    m = int.from_bytes(mask * (len(body) // 4 + 1), "little")
    return (int.from_bytes(body, "little") ^ (m & ((1 << (8 * len(body))) - 1))).to_bytes(len(body), "little")

def settle():
    last, stable = -1, 0
    while stable < 5:
        time.sleep(0.1)
        now = rss_kib()
        stable = stable + 1 if now == last else 0
        last = now
    return last

ws = Ws()
saved = ws.ask("saveConnection", {"connection": {"name": "Shop", "env": "dev", "spec": {
    "engine": "sqlite", "host": "", "user": "", "file": "~/shop.sqlite", "ssl": "prefer",
    "readOnly": False, "tls": {}}}})
conn_id = saved["connection"]["id"]
line = "select 'padding padding padding padding padding padding padding padding padding' as x;\n"
sql = line * (sql_kib * 1024 // len(line))

def open_tabs():
    ids = []
    for i in range(tabs):
        opened = ws.ask("openTab", {"connection": conn_id, "kind": "query", "sql": f"-- tab {i}\n" + sql})
        ids.append(opened["id"])
    return ids

empty = settle()
ids = open_tabs()
once = settle()
for _ in range(cycles):
    ws.ask("closeTabs", {"ids": ids})
    ids = open_tabs()
for _ in range(calls):
    ws.ask("getWorkspace")
after = settle()
ws.ask("closeTabs", {"ids": ids})
closed = settle()

print(f"{'vesk RSS (%d tabs of %d KiB SQL)' % (tabs, sql_kib):<48} {'KiB':>10}")
print(f"{'no tab open':<48} {empty:>10}")
print(f"{'anchor: the tabs open once':<48} {once:>10}")
print(f"{'after %d close/open cycles and %d getWorkspace' % (cycles, calls):<48} {after:>10}")
print(f"{'every tab closed':<48} {closed:>10}")
print(f"workspace_rss vs_tabs_open_once: {after / once:.3f}")
PY
