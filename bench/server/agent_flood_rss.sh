#!/usr/bin/env bash
# Memory of the app under an agent that floods one "/agent" session with
# large writes at readApproveWrites: CALLS run_write calls of SIZE_MIB MiB of
# SQL each, sent at once without waiting. Each waits for the owner until the
# session's bound is reached; past it a call is refused at once. Reported:
# the peak RSS the flood added, against the anchor of every call's SQL held
# whole (the ratio's goal is far below 1: the bound, not the flood, sets the
# peak), how many calls wait and how many were refused, and how long the
# owner's "pendingApprovals" took while the flood arrived (the owner keeps
# answering).
#
#   bench/server/agent_flood_rss.sh     # CALLS (150) and SIZE_MIB (3) may be set;
#                                       # VESK_BIN measures another build of vesk
set -euo pipefail

# shellcheck source=real_vesk.sh
source "$(dirname "$0")/real_vesk.sh"
VESK_BIN=${VESK_BIN:-$(release_vesk)}

sqlite3 "$work/home/flood.sqlite" 'CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER); INSERT INTO t VALUES (1, 0);'
token=agent-flood-bench-token
start_vesk agent_flood_rss "$token"

python3 - "$port" "$token" "$server_pid" "$work/data/mcp.json" "${CALLS:-150}" "${SIZE_MIB:-3}" <<'PY'
import base64, json, os, socket, struct, sys, threading, time
port, token, pid, discovery = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
calls, size_mib = int(sys.argv[5]), int(sys.argv[6])

def status_kib(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def mask(body, key):
    m = int.from_bytes(key * (len(body) // 4 + 1), "little")
    return (int.from_bytes(body, "little") ^ (m & ((1 << (8 * len(body))) - 1))).to_bytes(len(body), "little")

def frame(body):
    key = os.urandom(4)
    n = len(body)
    head = bytes([0x81])
    if n < 126: head += bytes([0x80 | n])
    elif n < 65536: head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else: head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + key + mask(body, key)

class Ws:
    def __init__(self, path, origin):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin: lines.append(f"Origin: http://127.0.0.1:{port}")
        self.s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(4096)
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit(f"agent_flood_rss: {path.split('?')[0]} was refused: " + head.decode(errors="replace"))
        self.buf = bytearray(head.split(b"\r\n\r\n", 1)[1])
        self.next_id = 0
    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(1 << 20)
            if not chunk: sys.exit("agent_flood_rss: the server closed the socket")
            self.buf += chunk
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out
    def message(self):
        parts = []
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126: n = struct.unpack(">H", self._read(2))[0]
            elif n == 127: n = struct.unpack(">Q", self._read(8))[0]
            parts.append(self._read(n))
            if b0 & 0x80: return json.loads(b"".join(parts))
    def ask(self, method, params=None):
        self.next_id += 1
        request = {"id": self.next_id, "method": method}
        if params is not None: request["params"] = params
        self.s.sendall(frame(json.dumps(request).encode()))
        while True:
            msg = self.message()
            if msg.get("id") == self.next_id:
                if msg.get("error"): sys.exit(f"agent_flood_rss: {method} failed: {msg['error']}")
                return msg.get("result")

def settle():
    last, stable = -1, 0
    while stable < 5:
        time.sleep(0.1)
        now = status_kib("VmRSS")
        stable = stable + 1 if now == last else 0
        last = now
    return last

owner = Ws(f"/ws?token={token}", True)
saved = owner.ask("saveConnection", {"connection": {"name": "Flood", "env": "dev", "spec": {
    "engine": "sqlite", "host": "", "user": "", "file": "~/flood.sqlite", "ssl": "prefer",
    "readOnly": False, "tls": {}}}})
owner.ask("setAgentAccess", {"connectionId": saved["connection"]["id"], "level": "readApproveWrites"})
agent = Ws("/agent?token=" + json.load(open(discovery))["token"], False)

before = settle()
before_peak = status_kib("VmHWM")
padding = "x" * (size_mib * 1024 * 1024)

def flood():
    for i in range(calls):
        sql = f"UPDATE t SET a = {i + 1} WHERE id = 1 AND '{padding}' <> ''"
        agent.s.sendall(frame(json.dumps({"id": i + 1, "method": "agentCall", "params": {
            "session": {"id": "flood", "client": "bench"},
            "tool": {"tool": "run_write", "connection": "Flood", "sql": sql, "reason": "flood"}}}).encode()))

refused = 0
def read_refusals():
    global refused
    while True:
        msg = agent.message()
        result = msg.get("result") or {}
        if result.get("isError"): refused += 1

sender = threading.Thread(target=flood)
threading.Thread(target=read_refusals, daemon=True).start()
sender.start()
# The owner asks while the flood arrives; each answer's time is kept.
waits = []
while sender.is_alive():
    start = time.monotonic()
    owner.ask("pendingApprovals")
    waits.append(time.monotonic() - start)
    time.sleep(0.05)
sender.join()
during = settle()
peak = status_kib("VmHWM")
start = time.monotonic()
waiting = len(owner.ask("pendingApprovals")["items"])
waits.append(time.monotonic() - start)
# The refusals are answered at once; a few may still be on their way.
deadline = time.monotonic() + 30
while refused < calls - waiting and time.monotonic() < deadline:
    time.sleep(0.05)

whole = calls * size_mib * 1024
waits.sort()
print(f"{'vesk RSS (%d run_write calls of %d MiB)' % (calls, size_mib):<44} {'KiB':>12}")
print(f"{'before the flood':<44} {before:>12}")
print(f"{'after the flood':<44} {during:>12}")
print(f"{'peak (VmHWM) before the flood':<44} {before_peak:>12}")
print(f"{'peak (VmHWM) after the flood':<44} {peak:>12}")
print(f"{'peak growth':<44} {peak - before:>12}")
print(f"{'anchor: every call held whole':<44} {whole:>12}")
print(f"calls waiting for the owner: {waiting}, refused at once: {refused}")
print(f"pendingApprovals during the flood: {len(waits)} answers, slowest {waits[-1] * 1000:.1f} ms, "
      f"median {waits[len(waits) // 2] * 1000:.1f} ms")
print(f"agent_flood_rss peak growth vs_calls_held_whole: {(peak - before) / whole:.3f}")
PY
