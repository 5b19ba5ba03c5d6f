# ctest-cost: 32
"""Hostile TCP segments from scapy at the tcp_lab image (and at tcp_lab_wifi,
the same on the Wi-Fi image's board) while a Linux
connection to its echo service is open: the screening cases (short
headers, data offsets that lie, bad checksums, a SYN to a broadcast or a
group, ports nobody listens on), options of length 0 or 1 or running past
the header, urgent data with odd pointers, old and out-of-window segments
injected into the open connection, and a SYN flood from many ports.

Each case is followed by a sentinel (an echo request the board must
answer): frames are handled in order, so once its reply is seen, whatever
the board sent for the case has been seen too. The open connection's data
comes back whole, the board never stops, and after the flood its
listeners are back within the SYN-RECEIVED time-out (7 s).
"""

import pytest

import tcplab
from tcplab import TAP


@pytest.fixture(scope="module", params=["tcp_lab", "tcp_lab_wifi"])
def lab(tmp_path_factory, request):
    ns, board = tcplab.start_lab(tmp_path_factory, image=request.param)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


HOSTILE = r"""
from scapy.all import Ether, IP, ICMP, TCP, Raw, get_if_hwaddr, sendp, conf
conf.verb = 0
iface, board_mac, peer_ip, control_path = args[0], args[1], args[2], args[3]
me_mac = get_if_hwaddr(iface)
SPOOF = "192.168.77.60"  # no host: what the board answers it reaches no one
FLOOD = "192.168.77.61"
FLOOD_MAC = "52:54:00:00:77:61"
BCAST = "ff:ff:ff:ff:ff:ff"

def mac(s):
    return bytes(int(x, 16) for x in s.split(":"))

def ip4(s):
    return bytes(int(x) for x in s.split("."))

def inet_sum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(int.from_bytes(b[i:i + 2], "big") for i in range(0, len(b), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s

def tcp_bytes(src, dst, sport, dport, seq, ack, flags, payload=b"", options=b"", words=None,
              window=8192, urg=0, bad=False):
    words = (20 + len(options)) // 4 if words is None else words
    h = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, words << 4, flags,
                    window, 0, urg) + options
    seg = h + payload
    pseudo = ip4(src) + ip4(dst) + struct.pack("!BBH", 0, 6, len(seg))
    c = (0xFFFF - inet_sum(pseudo + seg)) ^ (0x0F0F if bad else 0)
    return seg[:16] + struct.pack("!H", c) + seg[18:]

def ipv4(payload, src, dst, proto=6):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0x4242, 0, 64, proto, 0, ip4(src), ip4(dst))
    c = 0xFFFF - inet_sum(h)
    return h[:10] + struct.pack("!H", c) + h[12:] + payload

def frame(payload, dst_mac=None, src_mac=None):
    return mac(dst_mac or board_mac) + mac(src_mac or me_mac) + b"\x08\x00" + payload

def seg_frame(src, sport, seq, ack, flags, dst=board_ip, dport=7, dst_mac=None, src_mac=None, **kw):
    return frame(ipv4(tcp_bytes(src, dst, sport, dport, seq, ack, flags, **kw), src, dst), dst_mac, src_mac)

# Everything the board sends, as it comes.
board_frames = Sniff(iface, f"ether src {board_mac}")
sentinel_id = [0x7000]

def mark():
    return len(board_frames.frames)

def settle(start=None):
    # Sends an echo request the board must answer and waits for its
    # reply; answers the board's frames from `start` (a mark() taken
    # before the frames under test went) up to it. A sentinel lost in a
    # full receive ring is sent again.
    start = mark() if start is None else start
    sent_ids = []
    for attempt in range(3):
        sentinel_id[0] += 1
        sent_ids.append(sentinel_id[0])
        sendp(Ether(dst=board_mac, src=me_mac) / IP(src=peer_ip, dst=board_ip) / ICMP(id=sentinel_id[0]) /
              Raw(b"sentinel"), iface=iface)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            got = list(board_frames.frames[start:])
            for i, p in enumerate(got):
                if ICMP in p and p[ICMP].type == 0 and p[ICMP].id in sent_ids:
                    return [q for q in got[:i] if ICMP not in q]
            time.sleep(0.01)
    raise AssertionError("the board stopped answering (sentinel " + str(sentinel_id[0]) + ")")

def tcp_from_board(frames, to=None):
    return [p for p in frames if TCP in p and (to is None or p[IP].dst == to)]

class Control:
    # The board's control socket: its drop counters.
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.buf = b""

    def command(self, line):
        self.s.sendall(line.encode() + b"\n")
        while b"\n" not in self.buf:
            self.buf += self.s.recv(4096)
        reply, self.buf = self.buf.split(b"\n", 1)
        return {k: int(v) for k, v in (i.split("=") for i in reply.decode()[3:].split())}

    def drops(self):
        # TCP's drop counters and the controller's receive filter (a frame
        # it refuses never reaches the stack).
        found = self.command("drops")
        found["rx_dropped_filter"] = self.command("counters")["rx_dropped_filter"]
        return found

ctl = Control(control_path)

def moved(before, after):
    return {k: after[k] - before[k] for k in after if after[k] != before[k]}

results = []

def sent_again(p):
    # The open connection's data sent again answers no case: on a loaded
    # host Linux's acknowledgement can reach the board after its
    # retransmission time-out, wherever the cases have got to.
    if conn_port is None or p[IP].dst != peer_ip or p[TCP].dport != conn_port or tcp_len(p) == 0:
        return False
    return (board_nxt[0] - (p[TCP].seq + tcp_len(p))) & 0xFFFFFFFF < 0x80000000

conn_port = None

def case(name, frm, due, to=None, check=None, drops=None):
    before = ctl.drops()
    start = mark()
    sendp(Raw(frm), iface=iface)
    answers = [p for p in tcp_from_board(settle(start), to) if not sent_again(p)]
    m = moved(before, ctl.drops())
    ok = len(answers) == due and (check is None or all(check(p) for p in answers)) and m == (drops or {})
    results.append({"name": name, "ok": ok, "answers": [p.summary() for p in answers], "moved": m})
    return answers

# ---- The open connection: Linux to echo, paused while cases run --------------
conn = connect(7, timeout=30)
conn_port = conn.getsockname()[1]
sent = bytearray()
got = bytearray()
def reader():
    while True:
        b = conn.recv(65536)
        if not b:
            return
        got.extend(b)
rt = threading.Thread(target=reader, daemon=True)
rt.start()

def push(n):
    # n more bytes, then until every one has come back and the board has
    # acknowledged the last (the connection is quiet).
    data = os.urandom(n)
    sent.extend(data)
    conn.sendall(data)
    deadline = time.monotonic() + 30
    while len(got) < len(sent):
        if time.monotonic() > deadline:
            raise AssertionError(f"echo stalled at {len(got)} of {len(sent)}")
        time.sleep(0.01)
    while time.monotonic() < deadline:
        mine = [p for p in tcp_from_board(list(board_frames.frames)) if p[TCP].dport == conn_port]
        if mine and mine[-1][TCP].ack == linux_nxt[0] + n:
            break
        time.sleep(0.01)
    linux_nxt[0] += n
    board_nxt[0] = max(p[TCP].seq + tcp_len(p) for p in mine)

# The connection's numbers, from its first echo.
linux_nxt = [0]
first = os.urandom(100)
sent.extend(first)
conn.sendall(first)
deadline = time.monotonic() + 10
while len(got) < 100 and time.monotonic() < deadline:
    time.sleep(0.01)
mine = [p for p in tcp_from_board(list(board_frames.frames)) if p[TCP].dport == conn_port]
board_nxt = [max(p[TCP].seq + tcp_len(p) for p in mine)]
linux_nxt[0] = mine[-1][TCP].ack
push(200)

def into_conn(name, offset, flags, payload=b"", due=1, ack=None, drops=None, **kw):
    a = board_nxt[0] if ack is None else ack
    f = seg_frame(peer_ip, conn_port, linux_nxt[0] + offset, a, flags, payload=payload, **kw)
    # An unacceptable segment is answered by an ACK of what is expected.
    case(name, f, due, to=peer_ip, drops=drops,
         check=lambda p: p[TCP].flags == "A" and p[TCP].ack == linux_nxt[0] and tcp_len(p) == 0)

into_conn("old by 65546, 30 bytes", -65546, 0x18, b"X" * 30)
into_conn("old by 65436, 30 bytes", -65436, 0x18, b"X" * 30)
into_conn("off by 100000", -100000, 0x18, b"X" * 30)
into_conn("ahead by 100000", 100000, 0x18, b"X" * 30)
into_conn("just past the window", 512, 0x18, b"X" * 30)
into_conn("entirely old", -30, 0x18, b"X" * 30)
into_conn("SYN out of the window", -5000, 0x12)
into_conn("RST out of the window", 100000, 0x04, due=0)
into_conn("RST before the window", -1, 0x04, due=0)
into_conn("ACK of data never sent", 0, 0x10, ack=board_nxt[0] + 5000)
into_conn("in-window data with a bad checksum", 0, 0x18, b"X" * 30, due=0, bad=True,
          drops={"tcp_checksum": 1})
push(300)

# ---- Screening: no answer, and nothing taken --------------------------------
def syn(sport, dst=board_ip, dst_mac=None, **kw):
    return seg_frame(SPOOF, sport, 1000, 0, 0x02, dst=dst, dst_mac=dst_mac, **kw)

short = ipv4(tcp_bytes(SPOOF, board_ip, 30001, 7, 1000, 0, 0x02)[:19], SPOOF, board_ip)
case("19-byte segment", frame(short), 0, drops={"tcp_short": 1})
case("data offset 4", syn(30002, words=4), 0, drops={"tcp_data_offset": 1})
case("data offset 0", syn(30003, words=0), 0, drops={"tcp_data_offset": 1})
case("data offset 15 in 20 bytes", syn(30004, words=15), 0, drops={"tcp_data_offset": 1})
case("data offset 6 in 20 bytes", syn(30005, words=6), 0, drops={"tcp_data_offset": 1})
case("bad checksum", syn(30006, bad=True), 0, drops={"tcp_checksum": 1})
case("SYN to 255.255.255.255", syn(30007, dst="255.255.255.255", dst_mac=BCAST), 0,
     drops={"tcp_address": 1})
case("SYN to the subnet broadcast", syn(30008, dst="192.168.77.255", dst_mac=BCAST), 0,
     drops={"tcp_address": 1})
case("SYN to 224.0.0.1", syn(30009, dst="224.0.0.1", dst_mac="01:00:5e:00:00:01"), 0,
     drops={"rx_dropped_filter": 1})
case("SYN to 224.0.0.1 in a frame to the board", syn(30014, dst="224.0.0.1"), 0, drops={"tcp_address": 1})
case("SYN from 0.0.0.0", seg_frame("0.0.0.0", 30012, 1000, 0, 0x02), 0, drops={"tcp_address": 1})
case("SYN to a closed port", seg_frame(SPOOF, 30010, 1000, 0, 0x02, dport=8), 0, drops={"tcp_no_socket": 1})
case("ACK to a closed port", seg_frame(SPOOF, 30011, 1000, 5, 0x10, dport=8), 0, drops={"tcp_no_socket": 1})
case("RST to a closed port", seg_frame(SPOOF, 30013, 1000, 0, 0x04, dport=8), 0, drops={"tcp_no_socket": 1})

# ---- Options: a SYN-ACK with the default MSS, then the half-open
# connection is reset to free its listener -------------------------------------
def mss_of(p):
    return dict((o[0], o[1]) for o in p[TCP].options if isinstance(o, tuple)).get("MSS")

for n, (name, opts) in enumerate([
        ("option of length 0", b"\x08\x00\x02\x04\x05\x78\x00\x00"),
        ("option of length 1", b"\x08\x01\x02\x04\x05\x78\x00\x00"),
        ("option running past the header", b"\x01\x01\x08\x0a\x02\x04\x05\x78"),
        ("MSS of length 3", b"\x02\x03\x05\x78"),
        ("forty bytes of unknown options", b"\x1e\x28" + b"\xee" * 38),
        ("MSS 100", b"\x02\x04\x00\x64")]):
    sport = 31000 + n
    case(name, syn(sport, options=opts), 1, to=SPOOF,
         check=lambda p: p[TCP].flags == "SA" and mss_of(p) == 1460)
    sendp(Raw(seg_frame(SPOOF, sport, 1001, 0, 0x04)), iface=iface)
    settle()

# ---- Urgent data, with odd pointers, comes back inline ------------------------
sport = 32000
sa = case("handshake for urgent data", syn(sport, options=b"\x02\x04\x05\xb4"), 1, to=SPOOF)
if sa:
    bseq = sa[0][TCP].seq + 1
    sendp(Raw(seg_frame(SPOOF, sport, 1001, bseq, 0x10)), iface=iface)
    settle()
    seq = 1001
    echoed = bytearray()
    pieces = []
    for ptr in (0, 1, 7, 0xFFFF, 5000):
        data = bytes([65 + len(pieces)]) * 10
        pieces.append(data)
        sendp(Raw(seg_frame(SPOOF, sport, seq, bseq, 0x38, payload=data, urg=ptr)), iface=iface)
        seq += len(data)
        deadline = time.monotonic() + 5
        while len(echoed) < 10 * len(pieces) and time.monotonic() < deadline:
            for p in tcp_from_board(list(board_frames.frames), SPOOF):
                if p[TCP].sport == 7 and p[TCP].seq == bseq and tcp_len(p) > 0:
                    echoed += bytes(p[TCP].payload)[:tcp_len(p)]
                    bseq += tcp_len(p)
                    sendp(Raw(seg_frame(SPOOF, sport, seq, bseq, 0x10)), iface=iface)
            time.sleep(0.02)
    results.append({"name": "urgent data echoed inline", "ok": bytes(echoed) == b"".join(pieces),
                    "answers": [echoed.decode("latin-1")]})
    sendp(Raw(seg_frame(SPOOF, sport, seq, 0, 0x04)), iface=iface)
    settle()

push(400)

# ---- A SYN flood from many ports --------------------------------------------
t_flood = time.monotonic()
flood_before = ctl.drops()
start = mark()
for i in range(60):
    sendp(Raw(seg_frame(FLOOD, 33000 + i, 5000 + i, 0, 0x02, src_mac=FLOOD_MAC)), iface=iface)
settle(start)
synacks = {p[TCP].dport for p in tcp_from_board(list(board_frames.frames), FLOOD) if p[TCP].flags == "SA"}
flood_dropped = moved(flood_before, ctl.drops()).get("tcp_no_socket", 0)
push(400)  # the open connection goes on meanwhile
# The half-open connections end by the board's RST after 7 s.
deadline = time.monotonic() + 15
while time.monotonic() < deadline:
    rsts = {p[TCP].dport for p in tcp_from_board(list(board_frames.frames), FLOOD) if "R" in p[TCP].flags}
    if rsts >= synacks:
        break
    time.sleep(0.1)
back_after = time.monotonic() - t_flood
t0 = time.monotonic()
after = echo(7, b"after the flood", timeout=10)
connect_after = time.monotonic() - t0

push(500)
conn.shutdown(socket.SHUT_WR)
rt.join(30)
conn.close()
board_frames.stop()
print(json.dumps({"cases": results, "whole": bytes(got) == bytes(sent), "sent": len(sent), "got": len(got),
                  "flood_taken": len(synacks), "flood_dropped": flood_dropped, "rsts": len(rsts), "back_after": back_after,
                  "after": after.decode(), "connect_after": connect_after}))
"""


def test_hostile_segments_leave_the_open_connection_whole_and_the_service_up(lab):
    ns, board = lab
    r = tcplab.peer(ns, HOSTILE, TAP, tcplab.BOARD_MAC, tcplab.PEER_IP, board.workdir / "control.sock",
                    timeout=240)
    wrong = [f"{c['name']}: answered {c['answers']}, drop counters moved {c['moved']}"
             for c in r["cases"] if not c["ok"]]
    assert not wrong, "\n".join(wrong)
    assert r["whole"], f"the open connection's echo differs ({r['got']} of {r['sent']} bytes)"
    # The flood takes the free listeners, and only for the SYN-RECEIVED
    # time-out: SYN-ACK at 0, 1 and 3 s, the reset at 7 s.
    assert 1 <= r["flood_taken"] <= 3
    assert r["flood_dropped"] == 60 - r["flood_taken"], "the SYNs no listener took are dropped, unanswered"
    assert r["rsts"] == r["flood_taken"]
    assert r["back_after"] < 9.0
    assert r["after"] == "after the flood"
    assert r["connect_after"] < 0.8, "the listeners were back: no SYN had to be sent again"
    board.assert_healthy()


def test_the_heap_is_back_at_its_start(lab):
    ns, board = lab
    assert board.wait_heap(board.heap_at_start) == board.heap_at_start
