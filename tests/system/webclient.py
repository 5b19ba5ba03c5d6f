"""The Linux peer of the web server's system tests, run inside the test's
network namespace: webclient.py COMMAND BOARD_IP JSON-ARGS. It talks to the
board over the kernel's own TCP (kernel-chosen source ports) and prints one
JSON document. Every wait is bounded.

Commands:
  request     one request on a connection of its own (in pieces cut at given
              offsets, if asked); the bytes back
  sequential  the same request n times, one after the other
  burst       rounds of p requests at once
  hold        k connections held open mid-request, then one more that
              completes once the first of them is finished
  abort       n downloads cut off by a reset after a few bytes
  partial     the first bytes of a request, then a wait to be killed, or
              for a line on standard input to send the rest and read the
              answer
"""

import fcntl
import json
import select
import socket
import struct
import sys
import termios
import threading
import time

PORT = 80
TCP_SYN_SENT = 2  # tcp_info's state while a connect waits for its SYN-ACK


def connect(board, rcvbuf=0, timeout=10.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        # Before connecting, so the window offered in the SYN is small too.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.settimeout(timeout)
    s.connect((board, PORT))
    return s


def echo(board, ident, timeout=20.0):
    """An echo request to the board and its reply: the board takes frames
    in the order they came, so everything sent to it before has been
    handled once the reply is here. False if none came."""
    def csum(b):
        s = sum(struct.unpack(f"!{len(b) // 2}H", b))
        while s >> 16:
            s = (s & 0xFFFF) + (s >> 16)
        return ~s & 0xFFFF
    body = struct.pack("!BBHHH", 8, 0, 0, ident, 1) + b"sentinel"
    request = body[:2] + struct.pack("!H", csum(body)) + body[4:]
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) as r:
        r.sendto(request, (board, 0))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                packet, (src, _) = r.recvfrom(2048)
            except socket.timeout:
                break
            at = (packet[0] & 0x0F) * 4
            if src == board and packet[at] == 0 and struct.unpack_from("!H", packet, at + 4)[0] == ident:
                return True
    return False


def wait_acked(s, timeout=10.0):
    """Until the board has acknowledged every byte sent on `s` (the
    kernel's send queue is empty): what was sent so far has reached the
    board, and the next bytes go in segments of their own."""
    deadline = time.monotonic() + timeout
    while True:
        queued = struct.unpack("i", fcntl.ioctl(s.fileno(), termios.TIOCOUTQ, struct.pack("i", 0)))[0]
        if queued == 0:
            return
        if time.monotonic() > deadline:
            raise TimeoutError(f"{queued} bytes still unacknowledged after {timeout} s")
        time.sleep(0.005)


def send(s, data, segment=0, pause_ms=0, cuts=()):
    if cuts:
        # Pieces ending at the given offsets, each sent once the board has
        # acknowledged the one before, so each is a segment of its own and
        # the board has it before the next.
        at = 0
        for cut in list(cuts) + [len(data)]:
            s.sendall(data[at:cut])
            at = cut
            if at < len(data):
                wait_acked(s)
                if pause_ms:
                    time.sleep(pause_ms / 1000)
        return
    if segment <= 0:
        s.sendall(data)
        return
    for at in range(0, len(data), segment):
        s.sendall(data[at:at + segment])
        if pause_ms:
            time.sleep(pause_ms / 1000)


def read_all(s, read_size=65536, read_pause_ms=0, timeout=20.0):
    out = bytearray()
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no end of the answer after {timeout} s ({len(out)} bytes so far)")
        s.settimeout(left)
        chunk = s.recv(read_size)
        if not chunk:
            return bytes(out)
        out += chunk
        if read_pause_ms:
            time.sleep(read_pause_ms / 1000)


def resent(s):
    """What the kernel sent again on the connection: (segments, bytes).
    struct tcp_info: tcpi_total_retrans (the SYN's among them) at byte 100,
    tcpi_bytes_retrans (data only) at byte 208."""
    info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 216)
    return struct.unpack_from("I", info, 100)[0], struct.unpack_from("Q", info, 208)[0]


def one(board, raw, segment=0, pause_ms=0, rcvbuf=0, read_size=65536, read_pause_ms=0, timeout=20.0, cuts=()):
    """The answer to one request, the times to set up and to serve, and
    what the client sent again before the answer's end (resent())."""
    start = time.monotonic()
    s = connect(board, rcvbuf)
    established = time.monotonic()
    try:
        send(s, raw, segment, pause_ms, cuts)
        reply = read_all(s, read_size, read_pause_ms, timeout)
        again = resent(s)
    finally:
        s.close()
    end = time.monotonic()
    return reply, established - start, end - established, again


def cmd_request(board, a):
    reply, connect_s, serve_s, _ = one(board, a["raw"].encode("latin-1"), a.get("segment", 0), a.get("pause_ms", 0),
                                    a.get("rcvbuf", 0), a.get("read_size", 65536), a.get("read_pause_ms", 0),
                                    a.get("timeout", 20.0), a.get("cuts", ()))
    return {"reply": reply.decode("latin-1"), "connect_s": connect_s, "serve_s": serve_s}


def check(reply, expect):
    return reply.startswith(expect.encode("latin-1"))


def cmd_sequential(board, a):
    raw = a["raw"].encode("latin-1")
    failures, again = [], []
    for i in range(a["n"]):
        try:
            reply, _, _, r = one(board, raw)
            if r != (0, 0):
                again.append(f"{i}: {r[0]} segments, {r[1]} bytes")
            if not check(reply, a["expect"]):
                failures.append(f"{i}: {reply[:80]!r}")
        except OSError as e:
            failures.append(f"{i}: {e}")
    return {"failures": failures, "resent": again}


def cmd_burst(board, a):
    raw = a["raw"].encode("latin-1")
    failures, again = [], []
    lock = threading.Lock()

    def worker(tag):
        try:
            reply, _, _, r = one(board, raw)
            with lock:
                again.append((tag, r))
                if not check(reply, a["expect"]):
                    failures.append(f"{tag}: {reply[:80]!r}")
        except OSError as e:
            with lock:
                failures.append(f"{tag}: {e}")

    for r in range(a["rounds"]):
        threads = [threading.Thread(target=worker, args=(f"{r}.{i}",)) for i in range(a["parallel"])]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
    # One entry of what each answered connection sent again.
    return {"failures": failures, "served": len(again), "resent": again}


def cmd_hold(board, a):
    partial = a["partial"].encode("latin-1")
    rest = a["rest"].encode("latin-1")
    held = []
    for _ in range(a["k"]):
        s = connect(board)
        s.sendall(partial)
        held.append(s)
    # Every record holds its request's first line before the fifth comes.
    for s in held:
        wait_acked(s)
    # One more: its SYN finds no free record and is dropped; the kernel
    # sends it again (after 1 s, then 3 s) until a record listens again.
    # Decided by the kernel's own count of SYNs it had to send again, not
    # by a time: once it has sent `retries` of them unanswered, nothing the
    # board does later can make them answered while the four are held.
    result = {}
    started = time.monotonic()
    c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    c.setblocking(False)
    c.connect_ex((board, PORT))
    deadline = started + 30
    while True:
        info = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
        state, retransmits = info[0], info[2]
        if state != TCP_SYN_SENT or retransmits >= a["retries"] or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    # A sentinel behind the SYNs: once its reply is in, the board has had
    # every one of them, however late a loaded host let it run.
    result["sentinel"] = echo(board, 0x5E17)
    state = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
    result["extra_done_while_held"] = state != TCP_SYN_SENT
    # The first held request finishes; the others follow.
    replies = []
    for s in held:
        s.sendall(rest)
        replies.append(read_all(s).decode("latin-1"))
        s.close()
    try:
        _, writable, _ = select.select([], [c], [], 20)
        error = c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if not writable or error != 0:
            raise OSError(error, "the fifth connection was not established")
        result["connect_s"] = time.monotonic() - started
        c.setblocking(True)
        c.sendall(partial + rest)
        result["reply"] = read_all(c).decode("latin-1")
    except OSError as e:
        result["error"] = str(e)
    finally:
        c.close()
    result["held_replies"] = replies
    return result


def cmd_abort(board, a):
    raw = a["raw"].encode("latin-1")
    for i in range(a["n"]):
        s = connect(board, rcvbuf=2048)
        s.sendall(raw)
        got = 0
        want = a["after"] + 97 * i
        while got < want:
            chunk = s.recv(min(4096, want - got))
            if not chunk:
                break
            got += len(chunk)
        # A reset, not a close: what is in flight is thrown away.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    return {"done": a["n"]}


def cmd_partial(board, a):
    # A client that stops half-way: the first bytes go and, once the board
    # has acknowledged them, a line says so. Without "rest" it then waits
    # (bounded) to be killed; with it, it waits (bounded) for a line on its
    # standard input, sends the rest and reads the answer.
    s = connect(board)
    hold_s = a.get("hold_s", 60)
    s.sendall(a["raw"].encode("latin-1"))
    wait_acked(s, timeout=hold_s)
    print(json.dumps({"sent": len(a["raw"]), "port": s.getsockname()[1]}), flush=True)
    if "rest" not in a:
        time.sleep(hold_s)
        s.close()
        return {"held_s": hold_s}
    ready, _, _ = select.select([sys.stdin], [], [], hold_s)
    if not ready or not sys.stdin.readline():
        s.close()
        return {"error": f"no go-ahead within {hold_s} s"}
    try:
        s.sendall(a["rest"].encode("latin-1"))
        reply = read_all(s, timeout=a.get("timeout", 60.0))
    finally:
        s.close()
    return {"reply": reply.decode("latin-1")}


COMMANDS = {"request": cmd_request, "partial": cmd_partial, "sequential": cmd_sequential, "burst": cmd_burst,
            "hold": cmd_hold, "abort": cmd_abort}


if __name__ == "__main__":
    command, board, args = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    print(json.dumps(COMMANDS[command](board, args)))
