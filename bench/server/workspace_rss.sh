#!/usr/bin/env bash
# Memory of the UI server's workspace under large query tabs, over "/ws" on
# the real vesk: RSS with no tab, with TABS query tabs of SQL_KIB KiB each
# open once (the anchor), after CALLS getWorkspace calls, after CYCLES rounds
# of closing and opening them again, and with every tab closed. The ratio is
# the RSS after the cycles against the anchor; the goal is at most 1.2. The
# reopen list keeps up to 20 closed tabs with their texts, so the cycles end
# with more live text than the anchor holds; a second anchor, taken once
# the list is full, holds the same tabs as the end of the cycles, and its
# ratio is what the process keeps beyond its live objects.
#
#   bench/server/workspace_rss.sh     # TABS (5), SQL_KIB (900), CYCLES (100) and
#                                     # CALLS (100) may be set; VESK_BIN measures
#                                     # another build of vesk
#   PROBE=1 bench/server/workspace_rss.sh
#                                     # also asks the server's malloc, through gdb,
#                                     # at each step: the bytes it hands out
#                                     # ("in use") and the RSS once malloc_trim(0)
#                                     # gave back what it keeps. RSS far above "in
#                                     # use" is the allocator's; "in use" that
#                                     # stays is objects kept alive. The trims
#                                     # change the later steps, so the ratio of a
#                                     # probed run is not the figure.
set -euo pipefail

# shellcheck source=real_vesk.sh
source "$(dirname "$0")/real_vesk.sh"
VESK_BIN=${VESK_BIN:-$(release_vesk)}
if [ "${PROBE:-0}" = 1 ] && ! command -v gdb >/dev/null; then
  echo "workspace_rss: PROBE=1 needs gdb" >&2
  exit 1
fi

sqlite3 "$work/home/shop.sqlite" 'CREATE TABLE items(id INTEGER PRIMARY KEY)'
token=workspace-rss-bench-token
start_vesk workspace_rss "$token"

python3 - "$port" "$token" "$server_pid" "${TABS:-5}" "${SQL_KIB:-900}" "${CYCLES:-100}" "${CALLS:-100}" \
  "${PROBE:-0}" "$work/stderr" <<'PY'
import base64, json, os, re, socket, struct, subprocess, sys, time
port, token, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
tabs, sql_kib, cycles, calls = (int(x) for x in sys.argv[4:8])
probe, server_stderr = sys.argv[8] == "1", sys.argv[9]

def status_kib(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def rss_kib():
    return status_kib("VmRSS")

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
        self.buf = bytearray(head.split(b"\r\n\r\n", 1)[1])
        self.pos = 0
        self.next_id = 0
    # A reply of megabytes comes in thousands of frames: the buffer is read
    # from an offset and a message's frames joined once, or the copies grow
    # with the square of its size.
    def _read(self, n):
        while len(self.buf) - self.pos < n:
            chunk = self.s.recv(1 << 20)
            if not chunk: sys.exit("workspace_rss: the server closed the socket")
            if self.pos > len(self.buf) // 2:
                del self.buf[:self.pos]
                self.pos = 0
            self.buf += chunk
        out = bytes(self.buf[self.pos:self.pos + n])
        self.pos += n
        return out
    def _frame(self):
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126: n = struct.unpack(">H", self._read(2))[0]
        elif n == 127: n = struct.unpack(">Q", self._read(8))[0]
        return b0, self._read(n)
    def _message(self):
        parts = []
        while True:
            b0, payload = self._frame()
            parts.append(payload)
            if b0 & 0x80: return b"".join(parts)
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

def gdb(*calls):
    args = ["gdb", "-batch", "-nx", "--readnever", "-p", pid]
    for call in calls: args += ["-ex", call]
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

def in_use_kib():
    # malloc_stats() writes to the server's stderr; its last "Total" block
    # counts the arenas and the mmapped chunks.
    gdb("call (void)malloc_stats()")
    totals = re.findall(r"Total \(incl\. mmap\):\s*system bytes\s*=\s*(\d+)\s*in use bytes\s*=\s*(\d+)",
                        open(server_stderr).read())
    return int(totals[-1][1]) // 1024 if totals else -1

steps = []
def step(name):
    rss = settle()
    # Anonymous memory alone: the executable's own pages count in RSS too,
    # and the kernel may drop and read them again as it likes.
    row = [name, rss, status_kib("RssAnon")]
    if probe:
        row.append(in_use_kib())
        gdb("call (int)malloc_trim(0)")
        row.append(settle())
    steps.append(row)
    return rss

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

empty = step("no tab open")
ids = open_tabs()
once = step("anchor: the tabs open once")
# Every closed tab joins the reopen list with its text, up to 20 tabs: after
# the first cycles that many texts stay alive by design. A second anchor
# holds the same live tabs as the end of the cycles, so what it adds is what
# the process keeps beyond its objects.
for _ in range(-(-20 // tabs)):
    ws.ask("closeTabs", {"ids": ids})
    ids = open_tabs()
full = step("anchor: the tabs open, the reopen list full")
for _ in range(calls):
    ws.ask("getWorkspace")
step(f"after {calls} getWorkspace")
for _ in range(cycles):
    ws.ask("closeTabs", {"ids": ids})
    ids = open_tabs()
cycled = step(f"after {cycles} close/open cycles")
ws.ask("closeTabs", {"ids": ids})
step("every tab closed")

heads = ["RSS KiB", "anon KiB"] + (["in use KiB", "trimmed KiB"] if probe else [])
print(f"{'vesk RSS (%d tabs of %d KiB SQL)' % (tabs, sql_kib):<44}" + "".join(f" {h:>12}" for h in heads))
for row in steps:
    print(f"{row[0]:<44}" + "".join(f" {v:>12}" for v in row[1:]))
print(f"workspace_rss vs_tabs_open_once: {cycled / once:.3f}")
print(f"workspace_rss vs_reopen_list_full: {cycled / full:.3f}")
# The anonymous memory the cycles added against what the tabs cost, for
# builds whose own RSS (a sanitizer's shadow) would hide the ratio.
print(f"workspace_rss anon growth vs_tabs_open_once: "
      f"{(steps[4][2] - steps[0][2]) / max(steps[1][2] - steps[0][2], 1):.3f}")
PY
