/*
 * Judges each frame handed to CheckSent against what the board may send, and aborts through
 * FUZZ_CHECK at the first breach. The Ethernet checks come first, then the EtherType picks
 * CheckArp or CheckIpv4; CheckIpv4 settles header and addresses, then passes a Sent record to the
 * kUpperChecks row of its protocol. Echo and ARP replies are held against the cause, the frame
 * they answer. No state is kept between calls, so nothing here counts or orders frames.
 */
#include "tests/fuzz/support/net_answers.h"

#include <cstdio>
#include <cstring>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/arp_wire.h"
#include "tcpip/ipv4/icmp.h"
#include "tcpip/ipv4/icmp_wire.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/transport/tcp_wire.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_tcp.h"
#include "tests/fuzz/support/net_udp.h"
#include "tests/unit/support/inet_checksum.h"

namespace fuzznet {
namespace {

// The largest frame the board may send: the MTU behind the header.
constexpr std::uint32_t kMaxFrame = TCPIP_MAC_HEADER_SIZE + 1500;

bool Same(const MAC_ADDR& a, const MAC_ADDR& b) { return std::memcmp(a.v, b.v, sizeof a.v) == 0; }
// The lowest bit of the first octet marks a group address, so broadcast counts as one: 0xFF & 0x01
// is 1, while 0x52 & 0x01 is 0.
bool IsGroup(const MAC_ADDR& m) { return (m.v[0] & 0x01u) != 0; }
bool IsBroadcast(const MAC_ADDR& m) {
  for (std::uint8_t b : m.v) {
    if (b != 0xFF) return false;
  }
  return true;
}
bool IsZero(const MAC_ADDR& m) {
  for (std::uint8_t b : m.v) {
    if (b != 0) return false;
  }
  return true;
}
bool IsMulticast(const IPV4_ADDR& a) { return (a.v[0] & 0xF0u) == 0xE0u; }

// The cause's layers, when it has them.
struct CauseIpv4 {
  // Set last, once both headers have parsed; callers must test it before they use the other
  // fields.
  bool ok = false;
  eth_wire::Fields eth{};
  IPV4_HEADER ip{};
  tcpip_wire::View payload;
};

// A null cause, a short frame, another EtherType and a bad IPv4 header all come back with ok
// false, so callers need a single test. The null test must stay first, because the parse
// dereferences the pointer.
CauseIpv4 Ipv4OfCause(const Bytes* cause) {
  CauseIpv4 c;
  if (cause == nullptr || !eth_wire::Parse(ViewOf(*cause), &c.eth) ||
      c.eth.type != TCPIP_ETHER_TYPE_IPV4) {
    return c;
  }
  const tcpip_wire::View ip = eth_wire::Header(ViewOf(*cause)).Payload();
  if (!ipv4_wire::Parse(ip, &c.ip)) return c;
  c.payload = ipv4_wire::Header(ip).Payload();
  c.ok = true;
  return c;
}

// ---- ARP --------------------------------------------------------------------------------

void CheckArp(const Bytes& frame, const Bytes* cause, const TCPIP_NET_IF* pIf) {
  const eth_wire::Header eth(ViewOf(frame));
  // The size must match exactly, so a frame padded to Ethernet's minimum length would fail here
  // too.
  FUZZ_CHECK(frame.size() == TCPIP_MAC_HEADER_SIZE + ARP_PACKET_SIZE,
             "an ARP frame of %zu bytes", frame.size());
  arp_wire::Fields a{};
  FUZZ_CHECK(arp_wire::Parse(eth.Payload(), &a), "an ARP packet cut short");
  FUZZ_CHECK(a.hardwareType == ARP_HW_TYPE_ETHERNET && a.protocol == ARP_PROTOCOL_IPV4 &&
                 a.macAddrLen == 6 && a.protocolLen == 4,
             "ARP types %04x/%04x, lengths %u/%u", a.hardwareType, a.protocol, a.macAddrLen,
             a.protocolLen);
  FUZZ_CHECK(Same(a.senderMAC, pIf->netMACAddr), "an ARP packet for another station's address");
  // Zero is refused separately, because a board without an address would otherwise match its own
  // 0.0.0.0. It may therefore send no ARP at all, not even a probe.
  FUZZ_CHECK(a.senderIP.Val == pIf->netIPAddr.Val && a.senderIP.Val != 0,
             "ARP sender %u.%u.%u.%u is not the board's address", a.senderIP.v[0], a.senderIP.v[1],
             a.senderIP.v[2], a.senderIP.v[3]);
  if (a.operation == ARP_OPERATION_REQ) {
    FUZZ_CHECK(IsBroadcast(eth.Destination()), "an ARP request not broadcast");
    // The board's own address is refused as a target, so a gratuitous request is a finding as
    // well.
    FUZZ_CHECK(a.targetIP.Val != 0 && a.targetIP.Val != pIf->netIPAddr.Val &&
                   !IsMulticast(a.targetIP) && !_TCPIPStackIsBcastAddress(pIf, &a.targetIP),
               "an ARP request for %u.%u.%u.%u", a.targetIP.v[0], a.targetIP.v[1], a.targetIP.v[2],
               a.targetIP.v[3]);
    return;
  }
  FUZZ_CHECK(a.operation == ARP_OPERATION_RESP, "ARP operation %u", a.operation);
  // A reply answers a request for the board's address, to the asker.
  arp_wire::Fields req{};
  // Must precede the next line, which dereferences the cause.
  FUZZ_CHECK(cause != nullptr, "an ARP reply that answers nothing");
  const eth_wire::Header causeEth(ViewOf(*cause));
  FUZZ_CHECK(causeEth.Type() == TCPIP_ETHER_TYPE_ARP && arp_wire::Parse(causeEth.Payload(), &req) &&
                 req.operation == ARP_OPERATION_REQ,
             "an ARP reply to a frame that is no ARP request");
  FUZZ_CHECK(req.targetIP.Val == pIf->netIPAddr.Val, "an ARP reply to a request for another address");
  FUZZ_CHECK(Same(a.targetMAC, req.senderMAC) && a.targetIP.Val == req.senderIP.Val,
             "an ARP reply to someone other than the asker");
  // The group test is not redundant: a request may name a group address as its sender, and the
  // board must leave such a request unanswered.
  FUZZ_CHECK(Same(eth.Destination(), req.senderMAC) && !IsGroup(eth.Destination()),
             "an ARP reply sent to a group or to another station than the asker");
}

// ---- IPv4 upper layers -------------------------------------------------------------------

void CheckIcmp(const Sent& s) {
  icmp_wire::Fields m{};
  FUZZ_CHECK(icmp_wire::Parse(s.payload, &m), "an ICMP message of %u bytes", s.payload.Length());
  // The sum runs over the whole message, its checksum field included, so damage to the echoed data
  // shows here as well.
  FUZZ_CHECK(smtest::InetChecksumVerifies(s.payload.Data(), s.payload.Length()),
             "an ICMP checksum that does not verify");
  FUZZ_CHECK(m.type == ICMP_TYPE_ECHO_REPLY && m.code == 0, "ICMP type %u code %u", m.type, m.code);
  // An echo reply answers an echo request, and carries what it carried.
  const CauseIpv4 c = Ipv4OfCause(s.cause);
  // This also catches a reply sent with no cause, since Ipv4OfCause then leaves ok false.
  FUZZ_CHECK(c.ok && c.ip.Protocol == IPV4_PROTOCOL_ICMP, "an echo reply that answers no ICMP message");
  icmp_wire::Fields req{};
  FUZZ_CHECK(icmp_wire::Parse(c.payload, &req) && req.type == ICMP_TYPE_ECHO_REQUEST && req.code == 0,
             "an echo reply to something other than an echo request");
  const ipv4_wire::Header ip(s.ip);
  FUZZ_CHECK(ip.Destination().Val == c.ip.SourceAddress.Val,
             "an echo reply to another address than the asker's");
  // The reply returns to the hardware address that delivered the request, so an asker beyond the
  // subnet is answered through the gateway's address.
  FUZZ_CHECK(Same(eth_wire::Header(ViewOf(s.frame)).Destination(), c.eth.source),
             "an echo reply to another station than the asker");
  FUZZ_CHECK(m.identifier == req.identifier && m.sequence == req.sequence,
             "an echo reply with identifier %u sequence %u for %u/%u", m.identifier, m.sequence,
             req.identifier, req.sequence);
  const tcpip_wire::View data = icmp_wire::Message(s.payload).Data();
  const tcpip_wire::View asked = icmp_wire::Message(c.payload).Data();
  // Lengths are compared first so that memcmp cannot run past the shorter message. Empty data
  // matches without the call, because memcmp needs valid pointers even for zero bytes.
  FUZZ_CHECK(data.Length() == asked.Length() &&
                 (data.Length() == 0 || std::memcmp(data.Data(), asked.Data(), data.Length()) == 0),
             "an echo reply whose %u data bytes are not the request's %u", data.Length(),
             asked.Length());
}

// One row per protocol the board may send.
constexpr UpperCheck kUpperChecks[] = {
    {IPV4_PROTOCOL_ICMP, "ICMP", CheckIcmp},
    {IPV4_PROTOCOL_TCP, "TCP", fuzztcp::CheckSegment},
    {IPV4_PROTOCOL_UDP, "UDP", fuzzudp::CheckDatagram},
};

void CheckIpv4(const Bytes& frame, const Bytes* cause, const TCPIP_NET_IF* pIf) {
  const eth_wire::Header eth(ViewOf(frame));
  const tcpip_wire::View ip = eth.Payload();
  IPV4_HEADER h{};
  FUZZ_CHECK(ipv4_wire::Parse(ip, &h), "an IPv4 frame of %zu bytes", frame.size());
  // 0x45 is version 4 with a header of five 32-bit words, 20 bytes, so options are ruled out and
  // the checksum test below covers the entire header with kMinSize.
  FUZZ_CHECK(h.VersionIHL == 0x45, "version and header length %02x", h.VersionIHL);
  FUZZ_CHECK(h.TotalLength == ip.Length(), "total length %u in a datagram of %u bytes", h.TotalLength,
             ip.Length());
  FUZZ_CHECK(smtest::InetChecksumVerifies(ip.Data(), ipv4_wire::kMinSize),
             "an IPv4 header checksum that does not verify");
  // Both a first fragment (more to follow, offset 0) and a later one (offset not 0) fail; the
  // don't-fragment flag is not looked at.
  FUZZ_CHECK((h.FragmentInfo & (ipv4_wire::kFlagMoreFragments | ipv4_wire::kFragmentOffsetMask)) == 0,
             "a fragment (%04x)", h.FragmentInfo);
  FUZZ_CHECK(h.TimeToLive != 0, "time to live 0");
  // RFC 2131 (4.1): the client's messages go from 0.0.0.0 while it has no
  // address, and to the limited broadcast while it knows no server; every
  // other datagram is from the board's address to one station.
  const tcpip_wire::View up = ipv4_wire::Header(ip).Payload();
  // A DHCP message from a non-zero address to anything but the limited broadcast skips this branch
  // and is judged by the ones below, like other traffic.
  if (fuzzudp::IsDhcpClientMessage(up, h.Protocol) &&
      (h.SourceAddress.Val == 0 || h.DestAddress.Val == 0xFFFFFFFFu)) {
    FUZZ_CHECK(h.SourceAddress.Val == 0 || h.SourceAddress.Val == pIf->netIPAddr.Val,
               "a DHCP message from another address");
    FUZZ_CHECK(h.DestAddress.Val == 0xFFFFFFFFu && IsBroadcast(eth.Destination()),
               "a DHCP message from 0.0.0.0 to one station");
  } else if (fuzzudp::IsAnnouncement(up, h.Protocol)) {
    // The announcement goes to every station of the subnet.
    IPV4_ADDR directed{};
    directed.Val = pIf->netIPAddr.Val | ~pIf->netMask.Val;
    FUZZ_CHECK(h.SourceAddress.Val == pIf->netIPAddr.Val && h.SourceAddress.Val != 0 &&
                   h.DestAddress.Val == directed.Val && IsBroadcast(eth.Destination()),
               "an announcement to %u.%u.%u.%u, not the subnet's broadcast", h.DestAddress.v[0], h.DestAddress.v[1],
               h.DestAddress.v[2], h.DestAddress.v[3]);
  } else {
    FUZZ_CHECK(h.SourceAddress.Val == pIf->netIPAddr.Val && h.SourceAddress.Val != 0,
               "IPv4 source %u.%u.%u.%u is not the board's address", h.SourceAddress.v[0],
               h.SourceAddress.v[1], h.SourceAddress.v[2], h.SourceAddress.v[3]);
    // _TCPIPStackIsBcastAddress takes the interface because a subnet's broadcast depends on its
    // address and mask.
    FUZZ_CHECK(h.DestAddress.Val != 0 && h.DestAddress.Val != pIf->netIPAddr.Val &&
                   !IsMulticast(h.DestAddress) && !_TCPIPStackIsBcastAddress(pIf, &h.DestAddress),
               "IPv4 destination %u.%u.%u.%u (%s)", h.DestAddress.v[0], h.DestAddress.v[1], h.DestAddress.v[2],
               h.DestAddress.v[3], Describe(frame).c_str());
    // The zero test catches a datagram sent with a hardware address that was never filled in.
    FUZZ_CHECK(!IsGroup(eth.Destination()) && !IsZero(eth.Destination()),
               "a unicast datagram to a group or zero hardware address");
  }
  const Sent s = {frame, cause, pIf, ip, up};
  // The upper checks run last, so they can rely on a whole, unfragmented datagram with settled
  // addresses. A matching row returns, which leaves the failure below for protocols without a row.
  for (const UpperCheck& u : kUpperChecks) {
    if (u.protocol == h.Protocol) {
      u.check(s);
      return;
    }
  }
  FUZZ_CHECK(false, "a datagram of protocol %u, which the board does not send", h.Protocol);
}

}  // namespace

// Gives a one-line summary for failure reports; snprintf cuts anything longer than the buffer.
std::string Describe(const Bytes& frame) {
  char text[160];
  const eth_wire::Header eth(ViewOf(frame));
  const ipv4_wire::Header ip(eth.Payload());
  // Completeness is tested before the protocol is read, so a truncated IPv4 header gets the plain
  // description by type and size.
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !ip.Complete()) {
    std::snprintf(text, sizeof text, "type %04x, %zu bytes", eth.Type(), frame.size());
  } else if (ip.Protocol() == IPV4_PROTOCOL_TCP) {
    const tcp_wire::Header t(ip.Payload());
    std::snprintf(text, sizeof text, "TCP %u>%u seq %08x ack %08x bits %02x window %u, %u bytes", t.SourcePort(),
                  t.DestPort(), t.SeqNumber(), t.AckNumber(), t.Flags(), t.Window(), ip.Payload().Length());
  } else if (ip.Protocol() == IPV4_PROTOCOL_UDP) {
    const udp_wire::Header u(ip.Payload());
    std::snprintf(text, sizeof text, "UDP %u>%u, %u bytes", u.SourcePort(), u.DestinationPort(),
                  ip.Payload().Length());
  } else {
    std::snprintf(text, sizeof text, "IPv4 protocol %u, %u bytes", ip.Protocol(), ip.TotalLength());
  }
  return text;
}

// The cause may be null for a frame the board sends unprompted: an ARP request passes without one,
// while an ARP or echo reply does not. pIf must hold the address and mask that applied when the
// frame was sent, since the source and broadcast rules are worked out from them.
void CheckSent(const Bytes& frame, const Bytes* cause, const TCPIP_NET_IF* pIf) {
  eth_wire::Fields eth{};
  FUZZ_CHECK(eth_wire::Parse(ViewOf(frame), &eth), "a frame of %zu bytes", frame.size());
  // The limit counts the Ethernet header plus 1500 bytes of payload, so a 1500-byte datagram
  // passes and one of 1501 fails.
  FUZZ_CHECK(frame.size() <= kMaxFrame, "a frame of %zu bytes, beyond the MTU", frame.size());
  FUZZ_CHECK(Same(eth.source, pIf->netMACAddr), "a frame from another station's address");
  switch (eth.type) {
    case TCPIP_ETHER_TYPE_ARP: return CheckArp(frame, cause, pIf);
    case TCPIP_ETHER_TYPE_IPV4: return CheckIpv4(frame, cause, pIf);
    // Any other EtherType is a finding, so a new protocol on the board needs a case here first.
    default: FUZZ_CHECK(false, "a frame of EtherType %04x", eth.type);
  }
}

}  // namespace fuzznet
