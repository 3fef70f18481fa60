#!/usr/bin/env bash
# Memory of the real vesk under pipelined "stageCell" requests on one "/ws"
# socket: a table of ROWS rows is opened and paged whole, then stages (each a
# new value of the next row, round and round, so the staged-changes record
# that every reply carries grows to ROWS rows) are sent at once by one
# thread while another reads the replies: first 2,000, then COUNT. The
# server serves at most 64 requests of a socket at once and reads no further
# until one ends, so its peak is bounded by that many replies (and the 64
# its reply queue holds), however many are sent. Prints each run's peak
# rise of the resident size and the largest reply, and "vs_2000": the rise
# under COUNT over the rise under 2,000 (goal: 1, flat).
#
#   bench/server/pipelined_stages_rss.sh   # ROWS (1000) and COUNT (10000) may
#                                          # be set; VESK_BIN measures another
#                                          # build of vesk
set -euo pipefail

# shellcheck source=real_vesk.sh
source "$(dirname "$0")/real_vesk.sh"
VESK_BIN=${VESK_BIN:-$(release_vesk)}

rows=${ROWS:-1000}
sqlite3 "$work/home/shop.sqlite" "CREATE TABLE items(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT, d TEXT,
  e INTEGER, f REAL, h TEXT, i INTEGER, j TEXT);
  INSERT INTO items WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < $rows)
  SELECT g, g + 1, g * 2, CAST(g AS TEXT), 'row ' || g, g % 7 = 0, round(g / 3.0, 4), hex(g * 2654435761), g - 1,
  'x' FROM s;"
token=pipelined-stages-bench-token
start_vesk pipelined_stages_rss "$token"

python3 - "$port" "$token" "$server_pid" "$rows" "${COUNT:-10000}" <<'PY'
import base64, json, os, re, socket, struct, sys, threading, time
port, token, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rows, count = int(sys.argv[4]), int(sys.argv[5])

def status_kib(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

def frame(body):
    mask = os.urandom(4)
    n = len(body)
    head = bytes([0x81])
    if n < 126: head += bytes([0x80 | n])
    elif n < 65536: head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else: head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    m = int.from_bytes(mask * (n // 4 + 1), "little") & ((1 << (8 * n)) - 1)
    return head + mask + (int.from_bytes(body, "little") ^ m).to_bytes(n, "little")

s = socket.create_connection(("127.0.0.1", port))
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET /ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
           f"Origin: http://127.0.0.1:{port}\r\n\r\n").encode())
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(4096)
if b" 101 " not in head.split(b"\r\n")[0]:
    sys.exit("pipelined_stages_rss: the socket was refused")
buf = bytearray(head.split(b"\r\n\r\n", 1)[1])
pos = 0

def read(n):
    global buf, pos
    while len(buf) - pos < n:
        chunk = s.recv(1 << 20)
        if not chunk: sys.exit("pipelined_stages_rss: the server closed the socket")
        if pos > len(buf) // 2:
            del buf[:pos]
            pos = 0
        buf += chunk
    out = bytes(buf[pos:pos + n])
    pos += n
    return out

def message():
    parts = []
    while True:
        b0, b1 = read(2)
        n = b1 & 0x7F
        if n == 126: n = struct.unpack(">H", read(2))[0]
        elif n == 127: n = struct.unpack(">Q", read(8))[0]
        parts.append(read(n))
        if b0 & 0x80: return b"".join(parts)

next_id = 0
def ask(method, params):
    global next_id
    next_id += 1
    s.sendall(frame(json.dumps({"id": next_id, "method": method, "params": params}).encode()))
    while True:
        msg = json.loads(message())
        if msg.get("id") == next_id:
            if msg.get("error"): sys.exit(f"pipelined_stages_rss: {method} failed: {msg['error']}")
            return msg["result"]

saved = ask("saveConnection", {"connection": {"name": "Shop", "env": "dev", "spec": {
    "engine": "sqlite", "host": "", "user": "", "file": "~/shop.sqlite", "ssl": "prefer",
    "readOnly": False, "tls": {}}}})
conn = ask("connect", {"id": saved["connection"]["id"]})["conn"]
table = {"conn": conn, "schema": "main", "name": "items"}
ask("openTable", table)
for offset in range(0, rows, 500):
    ask("page", dict(table, offset=offset, limit=min(500, rows - offset)))

first = 1_000_000
# Replies of hundreds of kilobytes: only their heads are read.
head_of = re.compile(rb'\{"id":(\d+),"ok":(true|false)')

def run(count):
    global first
    time.sleep(0.5)
    before = status_kib("VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")
    frames = [frame(json.dumps({"id": first + i, "method": "stageCell", "params": dict(
        table, key=[str(1 + i % rows)], column="d", value=f"stage {first + i}")}).encode()) for i in range(count)]
    def send_all():
        for f in frames: s.sendall(f)
    sender = threading.Thread(target=send_all)
    start = time.monotonic()
    sender.start()
    answered, largest, failed = set(), 0, 0
    while len(answered) < count:
        text = message()
        m = head_of.match(text)
        if not m or int(m.group(1)) < first: continue
        answered.add(int(m.group(1)))
        largest = max(largest, len(text))
        if m.group(2) != b"true": failed += 1
    sender.join()
    seconds = time.monotonic() - start
    rise = status_kib("VmHWM") - before
    print(f"pipelined_stages_rss: {count} stages over {rows} rows in {seconds:.1f} s, {failed} refused; "
          f"peak rise {rise // 1024} MiB, largest reply {largest // 1024} KiB")
    first += count
    return rise

small = run(2000)
large = run(count)
print(f"pipelined_stages_rss vs_2000: {large / max(small, 1):.3f}")
PY
