# ctest-cost: 8
"""Hostile frames from scapy at each product image on a TAP device (the
Ethernet image, and the Wi-Fi image through its simulated access point): IPv4
headers that lie about their lengths or come from broadcast sources or
group hardware addresses,
fragments, bad checksums, ARP for other protocols or from junk senders, a
gratuitous ARP for the board's own address, truncated frames and runts.
None of them gets an answer where none is due, each is refused by the
check meant for it (the drop counter that moved, read on the control
socket), and the board answers the sentinel echo sent after every one of
them (see test_ping: what the board sent before the sentinel's reply is its
whole answer to the frame).

What the board keeps in its ARP cache after each of these is checked by the
ARP unit tests (tests/unit/tcpip/ipv4): in this image nothing sends to a cached
address yet, so the cache cannot be seen from the wire.
"""

import pytest

import test_ping
from test_ping import BOARD_IP, BOARD_MAC, PEER_IP, scapy


@pytest.fixture(scope="module", params=["rondelk", "rondelk_wifi"])
def net(tmp_path_factory, request):
    ns, board = test_ping.start_network_and_board(tmp_path_factory, request.param)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


# Runs in the namespace: for each case, sends the frame and the sentinel
# behind it, and notes what the board sent before the sentinel's reply and
# which drop counters moved. Prints one result per case.
HOSTILE = r"""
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
    # name, frame, frames due from the board, drop counters that move (the
    # stack's, and the controller's receive filter)
    ("IPv4 version 6", echo_frame(version=6), 0, {"ipv4_version": 1}),
    ("IHL 0", echo_frame(ihl=0), 0, {"ipv4_header_length": 1}),
    ("IHL 1", echo_frame(ihl=1), 0, {"ipv4_header_length": 1}),
    ("IHL 2", echo_frame(ihl=2), 0, {"ipv4_header_length": 1}),
    ("IHL 3", echo_frame(ihl=3), 0, {"ipv4_header_length": 1}),
    ("IHL 4", echo_frame(ihl=4), 0, {"ipv4_header_length": 1}),
    ("IHL 15 in a short frame", echo_frame(ihl=15), 0, {"ipv4_header_length": 1}),
    ("total length below the header", echo_frame(total=19), 0, {"ipv4_total_length_short": 1}),
    ("total length 0", echo_frame(total=0), 0, {"ipv4_total_length_short": 1}),
    ("total length past the frame", echo_frame(total=1000), 0, {"ipv4_total_length_long": 1}),
    ("total length one past the frame", eth(board_mac, ipv4(icmp(data=b"x" * 40), total=20 + 8 + 41)), 0, {"ipv4_total_length_long": 1}),
    ("more fragments, offset 0", eth(board_mac, ipv4(frag_payload, frag=0x2000)), 0, {"ipv4_fragment": 1}),
    ("a later fragment", eth(board_mac, ipv4(frag_payload[:24], frag=0x0003)), 0, {"ipv4_fragment": 1}),
    ("the last fragment", eth(board_mac, ipv4(frag_payload[24:], frag=0x0003)), 0, {"ipv4_fragment": 1}),
    ("bad header checksum", echo_frame(bad=True), 0, {"ipv4_checksum": 1}),
    ("source 255.255.255.255", echo_frame(src="255.255.255.255"), 0, {"ipv4_source": 1}),
    ("source the subnet broadcast", echo_frame(src="192.168.77.255"), 0, {"ipv4_source": 1}),
    ("source multicast", echo_frame(src="224.0.0.5"), 0, {"ipv4_source": 1}),
    ("source the board's own address", echo_frame(src=board_ip), 0, {"ipv4_source": 1}),
    ("source 0.0.0.0", echo_frame(src="0.0.0.0"), 0, {"icmp_source": 1}),
    ("echo from a multicast hardware address", eth(board_mac, ipv4(icmp()), src="01:00:5e:00:00:fb"), 0,
     {"ipv4_sender_hardware": 1}),
    ("echo from the broadcast hardware address", eth(board_mac, ipv4(icmp()), src=BCAST), 0,
     {"ipv4_sender_hardware": 1}),
    ("to another host", echo_frame(dst="192.168.77.99"), 0, {"ipv4_destination": 1}),
    ("to another host in a broadcast frame", eth(BCAST, ipv4(icmp(), dst="192.168.77.99")), 0, {"ipv4_destination": 1}),
    ("echo to 255.255.255.255", eth(BCAST, ipv4(icmp(), dst="255.255.255.255")), 0, {"icmp_destination": 1}),
    ("echo to 224.0.0.1", eth("01:00:5e:00:00:01", ipv4(icmp(), dst="224.0.0.1")), 0, {"rx_dropped_filter": 1}),
    ("bad ICMP checksum", eth(board_mac, ipv4(icmp(bad=True))), 0, {"icmp_checksum": 1}),
    ("ICMP shorter than its header", eth(board_mac, ipv4(icmp()[:4])), 0, {"icmp_short": 1}),
    ("ICMP of 7 bytes", eth(board_mac, ipv4(icmp(data=b"")[:7])), 0, {"icmp_short": 1}),
    ("echo reply", eth(board_mac, ipv4(icmp(type_=0))), 0, {"icmp_not_echo": 1}),
    ("echo request with code 1", eth(board_mac, ipv4(icmp(code=1))), 0, {"icmp_not_echo": 1}),
    ("unknown IP protocol", eth(board_mac, ipv4(b"\0" * 20, proto=99)), 0, {}),
    ("ARP for another protocol", eth(BCAST, arp(ptype=0x86DD), 0x0806), 0, {"arp_protocol": 1}),
    ("ARP for protocol 0x0801", eth(BCAST, arp(ptype=0x0801), 0x0806), 0, {"arp_protocol": 1}),
    ("ARP with hardware type 6", eth(BCAST, arp(htype=6), 0x0806), 0, {"arp_hw_type": 1}),
    ("ARP with 8-byte hardware addresses", eth(BCAST, arp(hlen=8), 0x0806), 0, {"arp_addr_len": 1}),
    ("ARP from a multicast hardware address", eth(BCAST, arp(sha="01:00:5e:00:00:fb"), 0x0806), 0, {"arp_bad_sender_mac": 1}),
    ("ARP from the broadcast hardware address", eth(BCAST, arp(sha=BCAST), 0x0806), 0, {"arp_bad_sender_mac": 1}),
    ("ARP from 255.255.255.255", eth(BCAST, arp(spa="255.255.255.255"), 0x0806), 0, {"arp_bad_sender_ip": 1}),
    ("ARP from a multicast address", eth(BCAST, arp(spa="224.0.0.251"), 0x0806), 0, {"arp_bad_sender_ip": 1}),
    ("gratuitous ARP request for the board's address",
     eth(BCAST, arp(spa=board_ip, tpa=board_ip, sha="52:54:00:66:66:66"), 0x0806, src="52:54:00:66:66:66"), 0, {"arp_address_conflict": 1}),
    ("gratuitous ARP reply for the board's address",
     eth(BCAST, arp(op=2, spa=board_ip, tpa=board_ip, sha="52:54:00:66:66:66", tha=BCAST), 0x0806,
         src="52:54:00:66:66:66"), 0, {"arp_address_conflict": 1}),
    ("ARP request for another address", eth(BCAST, arp(tpa="192.168.77.99"), 0x0806), 0, {}),
    ("ARP probe from 0.0.0.0 for another address",
     eth(BCAST, arp(spa="0.0.0.0", tpa="192.168.77.99"), 0x0806), 0, {}),
    # Frames shorter than the 60-byte minimum reach the stack padded with
    # zeros, as a wire pads them: a cut header is refused for what the zeros
    # make of it.
    ("ARP truncated to 20 bytes", eth(BCAST, arp()[:20], 0x0806), 0, {}),
    ("ARP truncated, padded to 60", pad(eth(BCAST, arp()[:20], 0x0806)), 0, {}),
    ("IPv4 header truncated", eth(board_mac, ipv4(icmp())[:10]), 0, {"ipv4_checksum": 1}),
    ("IPv4 with nothing behind the Ethernet header", eth(board_mac, b""), 0, {"ipv4_version": 1}),
    ("Ethernet header only, ARP", eth(BCAST, b"", 0x0806), 0, {"arp_hw_type": 1}),
    ("runt of 20 bytes", eth(board_mac, b"\x45\x00\x00\x1c\x00\x00"), 0, {"ipv4_checksum": 1}),
    ("runt of 15 bytes", eth(board_mac, b"\x45"), 0, {"ipv4_total_length_short": 1}),
    ("unknown EtherType", pad(eth(board_mac, b"\0" * 46, 0x88B5)), 0, {}),
    ("IPv6", pad(eth(board_mac, b"\x60" + b"\0" * 45, 0x86DD)), 0, {}),
    # Due an answer:
    ("ARP probe from 0.0.0.0 for the board (RFC 5227)",
     eth(BCAST, arp(spa="0.0.0.0"), 0x0806), 1, {}),
    ("echo with IP options", echo_frame(options=b"\x01\x01\x01\x00"), 1, {}),
    ("echo with don't-fragment", echo_frame(frag=0x4000), 1, {}),
    ("echo in a broadcast frame to the board's address", eth(BCAST, ipv4(icmp())), 1, {}),
]

wire = open_wire()
ctl = Control()
results = []
for name, frame, due, drops in cases:
    before = ctl.drops()
    answer = board_answer(wire, send=[frame])
    results.append({"name": name, "due": due, "drops": drops, "moved": moved(before, ctl.drops()),
                    "answer": None if answer is None else [summary(f) for f in answer]})
print(json.dumps(results))
"""


def test_hostile_frames_get_no_reply_where_none_is_due(net):
    ns, board = net
    results = scapy(ns, board, HOSTILE)
    wrong = []
    for r in results:
        if r["answer"] is None:
            wrong.append(f"{r['name']}: no reply to the sentinel echo behind it")
        elif len(r["answer"]) != r["due"]:
            wrong.append(f"{r['name']}: {r['due']} frame(s) due, the board sent {r['answer']}")
        if r["moved"] != r["drops"]:
            wrong.append(f"{r['name']}: drop counters {r['drops']} expected to move, moved {r['moved']}")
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
