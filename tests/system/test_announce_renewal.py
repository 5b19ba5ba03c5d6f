# ctest-cost: 130
"""The renewal of the board's lease from dnsmasq sends one record, and a
discovery request that comes right behind the server's acknowledgement
joins it: two requests before the announcement's sender runs give one
record. dnsmasq's shortest lease is two minutes, which the board renews at
about 97 %, so this has a file of its own that runs beside the others.

To have both arrive before the board's next pass, the test holds dnsmasq
(SIGSTOP) until the board has sent its renewing request, then holds the
board, lets dnsmasq answer, queues the request and a sentinel echo behind
the acknowledgement, and lets the board go on: it takes the acknowledgement
in one pass, and in the next the client's lease event and the request,
then the sentinel after the pass's end.
"""

import re

import lan
from test_announce import ANNOUNCE_PRELUDE, IMAGES, assert_one_record, job_result, leased, scapy_job  # noqa: F401

RENEWAL = ANNOUNCE_PRELUDE + r"""
wire = open_wire()
ctl = Control()
before = ctl.drops()
print("ready", flush=True)
request = wait_for(wire, lambda e, out: not out and dhcp_type(e) == 3 and e[BOOTP].ciaddr == board_ip, 170)
if request is None:
    print(json.dumps({"error": "no renewing request"}))
    sys.exit(0)
print("request", flush=True)
sys.stdin.readline()  # the board is held, dnsmasq answers
ack = wait_for(wire, lambda e, out: out and dhcp_type(e) == 5, 20)
if ack is None:
    print(json.dumps({"error": "no acknowledgement of the renewal"}))
    sys.exit(0)
wire.send(datagram(b"D"))
ident = next(_sentinels)
wire.send(sentinel_frame(ident))
print("queued", flush=True)
frames = until_sentinel(wire, ident)
print(json.dumps({"moved": moved(before, ctl.drops()), "records": None if frames is None else records(frames)}))
"""


def test_the_renewal_and_a_request_behind_its_acknowledgement_send_one_record(leased):
    lb = leased
    lb.pause(lb.dnsmasq.proc)
    proc, out = scapy_job(lb.ns, lb.control, RENEWAL, lb.mac, lb.address)
    before = len(lb.dnsmasq.log.lines())
    try:
        out.wait(r"^request$", timeout=170)
    finally:
        lb.pause(lb.board.proc)
        lb.resume(lb.dnsmasq.proc)
    proc.stdin.write(b"go\n")
    proc.stdin.flush()
    try:
        out.wait(r"^queued$", timeout=30)
    finally:
        lb.resume(lb.board.proc)
    r = job_result(proc, out)
    lb.dnsmasq.log.wait(rf"DHCPACK\({lan.TAP}\) {re.escape(lb.address)} {re.escape(lb.mac)}", start=before)
    assert r["records"] is not None, "no reply to the sentinel behind the request"
    assert_one_record(r["records"], lb.image, lb.address, lb.mac)
    assert r["moved"] == {}, r
    assert lb.board.console().count(b"New IP Address is: ") == 1, "the address stayed"
    lan.assert_healthy(lb.board)
