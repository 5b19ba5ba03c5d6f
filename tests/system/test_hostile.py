"""Hostile frames from scapy at the Ethernet image on a TAP device: IPv4
headers that lie about their lengths or come from broadcast sources,
fragments, bad checksums, ARP for other protocols or from junk senders, a
gratuitous ARP for the board's own address, truncated frames and runts.
None of them gets an answer where none is due, and the board answers a
ping after every one of them.

What the board keeps in its ARP cache after each of these is checked by the
ARP unit tests (tests/unit/tcpip/ipv4): in this image nothing sends to a cached
address yet, so the cache cannot be seen from the wire.
"""

import pytest

import test_ping
from test_ping import BOARD_IP, BOARD_MAC, PEER_IP, scapy


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    ns, board = test_ping.start_network_and_board(tmp_path_factory)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


# Runs in the namespace: for each case, listens to what the board sends
# while the frame goes out, then checks that a plain echo request is still
# answered. Prints one result per case.
HOSTILE = r"""
import struct
from scapy.all import AsyncSniffer, get_if_hwaddr, sendp

me_mac = get_if_hwaddr(iface)
me_ip = args[0]
BCAST = "ff:ff:ff:ff:ff:ff"

def mac(s):
    return bytes(int(x, 16) for x in s.split(":"))

def ip4(s):
    return bytes(int(x) for x in s.split("."))

csum = checksum

def eth(dst, payload, etype=0x0800, src=None):
    return mac(dst) + mac(src or me_mac) + struct.pack("!H", etype) + payload

def icmp(type_=8, code=0, data=b"hostile-frame-data", bad=False, ident=0x4444, seq=1):
    h = struct.pack("!BBHHH", type_, code, 0, ident, seq) + data
    c = csum(h) ^ (0x0F0F if bad else 0)
    return h[:2] + struct.pack("!H", c) + h[4:]

def ipv4(payload, src=None, dst=None, proto=1, version=4, ihl=None, total=None, frag=0,
         bad=False, options=b""):
    hlen = 20 + len(options)
    vihl = (version << 4) | ((hlen // 4) if ihl is None else ihl)
    tl = hlen + len(payload) if total is None else total
    h = struct.pack("!BBHHHBBH4s4s", vihl, 0, tl, 0x7777, frag, 64, proto, 0,
                    ip4(src or me_ip), ip4(dst or board_ip)) + options
    c = csum(h) ^ (0x0101 if bad else 0)
    return h[:10] + struct.pack("!H", c) + h[12:] + payload

def arp(op=1, sha=None, spa=None, tha="00:00:00:00:00:00", tpa=None, htype=1, ptype=0x0800,
        hlen=6, plen=4):
    return struct.pack("!HHBBH", htype, ptype, hlen, plen, op) + mac(sha or me_mac) + \
        ip4(spa or me_ip) + mac(tha) + ip4(tpa or board_ip)

def echo_frame(**kw):
    return eth(board_mac, ipv4(icmp(), **kw))

def pad(frame):
    return frame + b"\0" * max(0, 60 - len(frame))

frag_payload = icmp(data=b"F" * 64)
cases = [
    # name, frame, reply due
    ("IPv4 version 6", echo_frame(version=6), False),
    ("IHL 0", echo_frame(ihl=0), False),
    ("IHL 1", echo_frame(ihl=1), False),
    ("IHL 2", echo_frame(ihl=2), False),
    ("IHL 3", echo_frame(ihl=3), False),
    ("IHL 4", echo_frame(ihl=4), False),
    ("IHL 15 in a short frame", echo_frame(ihl=15), False),
    ("total length below the header", echo_frame(total=19), False),
    ("total length 0", echo_frame(total=0), False),
    ("total length past the frame", echo_frame(total=1000), False),
    ("total length one past the frame", eth(board_mac, ipv4(icmp(data=b"x" * 40), total=20 + 8 + 41)), False),
    ("more fragments, offset 0", eth(board_mac, ipv4(frag_payload, frag=0x2000)), False),
    ("a later fragment", eth(board_mac, ipv4(frag_payload[:24], frag=0x0003)), False),
    ("the last fragment", eth(board_mac, ipv4(frag_payload[24:], frag=0x0003)), False),
    ("bad header checksum", echo_frame(bad=True), False),
    ("source 255.255.255.255", echo_frame(src="255.255.255.255"), False),
    ("source the subnet broadcast", echo_frame(src="192.168.77.255"), False),
    ("source multicast", echo_frame(src="224.0.0.5"), False),
    ("source 0.0.0.0", echo_frame(src="0.0.0.0"), False),
    ("to another host", echo_frame(dst="192.168.77.99"), False),
    ("to another host in a broadcast frame", eth(BCAST, ipv4(icmp(), dst="192.168.77.99")), False),
    ("echo to 255.255.255.255", eth(BCAST, ipv4(icmp(), dst="255.255.255.255")), False),
    ("echo to 224.0.0.1", eth("01:00:5e:00:00:01", ipv4(icmp(), dst="224.0.0.1")), False),
    ("bad ICMP checksum", eth(board_mac, ipv4(icmp(bad=True))), False),
    ("ICMP shorter than its header", eth(board_mac, ipv4(icmp()[:4])), False),
    ("ICMP of 7 bytes", eth(board_mac, ipv4(icmp(data=b"")[:7])), False),
    ("echo reply", eth(board_mac, ipv4(icmp(type_=0))), False),
    ("echo request with code 1", eth(board_mac, ipv4(icmp(code=1))), False),
    ("unknown IP protocol", eth(board_mac, ipv4(b"\0" * 20, proto=99)), False),
    ("ARP for another protocol", eth(BCAST, arp(ptype=0x86DD), 0x0806), False),
    ("ARP for protocol 0x0801", eth(BCAST, arp(ptype=0x0801), 0x0806), False),
    ("ARP with hardware type 6", eth(BCAST, arp(htype=6), 0x0806), False),
    ("ARP with 8-byte hardware addresses", eth(BCAST, arp(hlen=8), 0x0806), False),
    ("ARP from a multicast hardware address", eth(BCAST, arp(sha="01:00:5e:00:00:fb"), 0x0806), False),
    ("ARP from the broadcast hardware address", eth(BCAST, arp(sha=BCAST), 0x0806), False),
    ("ARP from 255.255.255.255", eth(BCAST, arp(spa="255.255.255.255"), 0x0806), False),
    ("ARP from a multicast address", eth(BCAST, arp(spa="224.0.0.251"), 0x0806), False),
    ("gratuitous ARP request for the board's address",
     eth(BCAST, arp(spa=board_ip, tpa=board_ip, sha="52:54:00:66:66:66"), 0x0806, src="52:54:00:66:66:66"), False),
    ("gratuitous ARP reply for the board's address",
     eth(BCAST, arp(op=2, spa=board_ip, tpa=board_ip, sha="52:54:00:66:66:66", tha=BCAST), 0x0806,
         src="52:54:00:66:66:66"), False),
    ("ARP request for another address", eth(BCAST, arp(tpa="192.168.77.99"), 0x0806), False),
    ("ARP probe from 0.0.0.0 for another address",
     eth(BCAST, arp(spa="0.0.0.0", tpa="192.168.77.99"), 0x0806), False),
    ("ARP truncated to 20 bytes", eth(BCAST, arp()[:20], 0x0806), False),
    ("ARP truncated, padded to 60", pad(eth(BCAST, arp()[:20], 0x0806)), False),
    ("IPv4 header truncated", eth(board_mac, ipv4(icmp())[:10]), False),
    ("IPv4 with nothing behind the Ethernet header", eth(board_mac, b""), False),
    ("Ethernet header only, ARP", eth(BCAST, b"", 0x0806), False),
    ("runt of 20 bytes", eth(board_mac, b"\x45\x00\x00\x1c\x00\x00"), False),
    ("runt of 15 bytes", eth(board_mac, b"\x45"), False),
    ("unknown EtherType", pad(eth(board_mac, b"\0" * 46, 0x88B5)), False),
    ("IPv6", pad(eth(board_mac, b"\x60" + b"\0" * 45, 0x86DD)), False),
    # Due an answer:
    ("ARP probe from 0.0.0.0 for the board (RFC 5227)",
     eth(BCAST, arp(spa="0.0.0.0"), 0x0806), True),
    ("echo with IP options", echo_frame(options=b"\x01\x01\x01\x00"), True),
    ("echo with don't-fragment", echo_frame(frag=0x4000), True),
    ("echo in a broadcast frame to the board's address", eth(BCAST, ipv4(icmp())), True),
]

def still_answers(seq):
    req = Ether(dst=board_mac) / IP(dst=board_ip) / ICMP(id=0x6060, seq=seq) / Raw(b"after")
    return srp1(req, iface=iface, timeout=3) is not None

results = []
for n, (name, frame, due) in enumerate(cases):
    sniffer = AsyncSniffer(iface=iface, store=True, lfilter=lambda p: p.src == board_mac)
    sniffer.start()
    time.sleep(0.05)
    sendp(Raw(frame), iface=iface)
    time.sleep(0.4)
    sniffer.stop()
    answers = [p.summary() for p in (sniffer.results or [])]
    results.append({"name": name, "due": due, "answers": answers, "alive": still_answers(n + 1)})
print(json.dumps(results))
"""


def test_hostile_frames_get_no_reply_where_none_is_due(net):
    ns, board = net
    results = scapy(ns, HOSTILE, PEER_IP, timeout=240)
    wrong = []
    for r in results:
        if r["due"] and len(r["answers"]) != 1:
            wrong.append(f"{r['name']}: expected one answer, got {r['answers']}")
        if not r["due"] and r["answers"]:
            wrong.append(f"{r['name']}: answered with {r['answers']}")
        if not r["alive"]:
            wrong.append(f"{r['name']}: no ping reply afterwards")
    assert not wrong, "\n".join(wrong)
    board.assert_healthy()


def test_the_board_keeps_its_own_address_after_a_claim_on_it(net):
    """After another station's gratuitous ARP for the board's address, the
    board still answers ARP for it with its own hardware address."""
    ns, board = net
    r = ns.run("arping", "-c", "2", "-w", "5", "-I", test_ping.TAP, BOARD_IP, check=False,
               timeout=15)
    assert r.returncode == 0, r.stdout + r.stderr
    assert BOARD_MAC in r.stdout.lower()
    board.assert_healthy()
