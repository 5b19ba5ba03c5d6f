/*
 * Judges the UDP datagrams the board sends and makes those that are sent to it. CheckDatagram
 * first verifies the length and checksum, then picks by port the check for the DHCP, DNS, name
 * service or announcement contents; a datagram that none of them claims fails. A name service
 * answer is also held against the frame that caused it, which UdpOfCause parses again. The echo
 * socket is the one state shared here: SetUpEcho opens it, Echo serves it after each record and
 * TearDownEcho closes it.
 */
#include "tests/fuzz/support/net_udp.h"

#include <cstring>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/announce_wire.h"
#include "tcpip/services/dhcp_wire.h"
#include "tcpip/services/dns_wire.h"
#include "tcpip/services/nbns_wire.h"
#include "tcpip/transport/udp.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/unit/support/inet_checksum.h"

namespace fuzzudp {
namespace {

using fuzznet::Bytes;

constexpr std::uint16_t kEchoPort = 7;
// INVALID_UDP_SOCKET means that no echo scene runs. CheckDatagram lets datagrams from port 7
// through on the strength of this handle, so it must not stay set after the close.
UDP_SOCKET echo = INVALID_UDP_SOCKET;

// RFC 2131 (9.6): what a client sends.
bool ClientMessageType(std::uint8_t t) {
  // The types between these (2 OFFER, 5 ACK, 6 NAK) are a server's. 0, which MessageType returns
  // for a missing option, is refused too.
  return t == 1 /* DISCOVER */ || t == 3 /* REQUEST */ || t == 4 /* DECLINE */ || t == 7 /* RELEASE */ ||
         t == 8 /* INFORM */;
}

// The message type option, 0 when there is none; every option is within
// the message and the options end with the end option.
std::uint8_t MessageType(tcpip_wire::View m) {
  // The last type option wins when there are several. One whose length is not 1 is skipped and
  // leaves this value as it was.
  std::uint8_t type = 0;
  std::uint32_t at = dhcp_wire::kOptions;
  // There is no bound on the loop itself: it ends at the end option, or at the first check when
  // the message runs out before one.
  for (;;) {
    FUZZ_CHECK(m.Has(at, 1), "DHCP options that run past the message");
    const std::uint8_t code = m.U8(at);
    if (code == dhcp_wire::kOptEnd) return type;
    if (code == dhcp_wire::kOptPad) {
      ++at;
      continue;
    }
    const std::uint8_t len = m.U8(at + 1);
    // The 2 counts the code and length bytes: an option of length 4 at offset 300 takes bytes 300
    // to 305, and the next starts at 306.
    FUZZ_CHECK(m.Has(at, 2u + len), "the DHCP option %u of %u bytes runs past the message", code, len);
    if (code == dhcp_wire::kOptMessageType && len == 1) type = m.U8(at + 2);
    at += 2u + len;
  }
}

// The datagram a frame carries, when it is UDP.
struct CauseUdp {
  bool ok = false;
  MAC_ADDR srcMac{};
  IPV4_ADDR src{};
  udp_wire::Fields udp{};
  tcpip_wire::View data;
};

// Callers must test ok before they use the other fields, as a parse that fails midway returns
// early. The data view points into the bytes of `cause`, so it is good only while that frame
// lives.
CauseUdp UdpOfCause(const Bytes* cause) {
  CauseUdp c;
  if (cause == nullptr) return c;
  const eth_wire::Header eth(tcpip_wire::View(cause->data(), static_cast<std::uint32_t>(cause->size())));
  IPV4_HEADER ip{};
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !ipv4_wire::Parse(eth.Payload(), &ip) ||
      ip.Protocol != IPV4_PROTOCOL_UDP) {
    return c;
  }
  const tcpip_wire::View u = ipv4_wire::Header(eth.Payload()).Payload();
  if (!udp_wire::Parse(u, &c.udp)) return c;
  c.srcMac = eth.Source();
  c.src = ip.SourceAddress;
  c.data = u.From(udp_wire::kHeaderSize);
  c.ok = true;
  return c;
}

// RFC 1002 (4.2.13): the positive name query response, to the station
// and port that asked, carrying its transaction identifier, the board's
// own name and address.
void CheckNbnsAnswer(const fuzznet::Sent& s, const udp_wire::Fields& u, tcpip_wire::View data) {
  // The size must match exactly, so bytes trailing a well-formed answer fail as well.
  nbns_wire::Answer a{};
  FUZZ_CHECK(nbns_wire::ParseAnswer(data, &a) && data.Length() == nbns_wire::kAnswerSize,
             "a name service answer of %u bytes that is no positive answer", data.Length());
  FUZZ_CHECK(a.flags == nbns_wire::kFlagsPositiveAnswer && a.nbFlags == nbns_wire::kNbFlagsAnswer,
             "a name service answer with flags %04x, NB flags %04x", a.flags, a.nbFlags);
  // The name is compared over its full fixed size, padding included, not just up to a terminator.
  FUZZ_CHECK(std::memcmp(a.name, s.pIf->NetBIOSName, nbns_wire::kNameSize) == 0 &&
                 a.address.Val == s.pIf->netIPAddr.Val,
             "a name service answer for another name or address");
  const CauseUdp c = UdpOfCause(s.cause);
  FUZZ_CHECK(c.ok && c.udp.destinationPort == kNbnsPort, "a name service answer that answers no query");
  const nbns_wire::Header q(c.data);
  FUZZ_CHECK(q.Complete() && nbns_wire::IsQuery(q.Flags()) && q.Questions() != 0,
             "a name service answer to a datagram that is no query");
  FUZZ_CHECK(a.transactionId == q.TransactionId(), "an answer with transaction %04x to query %04x", a.transactionId,
             q.TransactionId());
  const ipv4_wire::Header ip(s.ip);
  // The answer goes to the port the query came from, not to a fixed one: a query from port 5000
  // must be answered to port 5000. Address and hardware address are compared too, since each could
  // be wrong alone.
  FUZZ_CHECK(u.destinationPort == c.udp.sourcePort && ip.Destination().Val == c.src.Val &&
                 std::memcmp(eth_wire::Header(tcpip_wire::View(s.frame.data(), static_cast<std::uint32_t>(s.frame.size()))).Destination().v, c.srcMac.v, 6) == 0,
             "a name service answer to another station or port than the asker's");
}

// The announcement's record: the interface's hardware address, its
// driver's name, its NetBIOS name and its address, to the subnet. (It goes
// when the lease is bound or lost, or when a discovery tool has asked,
// perhaps some frames before: tests/fuzz/announce follows the requests.)
void CheckAnnouncement(const fuzznet::Sent& s, tcpip_wire::View data) {
  announce_wire::Fields a{};
  FUZZ_CHECK(announce_wire::Parse(data, &a), "an announcement of %u bytes that does not parse", data.Length());
  const char* macType = _TCPIPStackMACIdToString(static_cast<TCPIP_STACK_MODULE>(s.pIf->macId));
  // The name may fill its array without a terminating zero, so the count stops at the array's
  // size.
  std::uint32_t nameLength = 0;
  while (nameLength < sizeof s.pIf->NetBIOSName && s.pIf->NetBIOSName[nameLength] != 0) ++nameLength;
  // The order matters: each length is compared before its bytes, so memcmp never runs over more
  // bytes than the expected name has.
  FUZZ_CHECK(!a.truncated && std::memcmp(a.macAddr.v, s.pIf->netMACAddr.v, 6) == 0 &&
                 a.ipv4Address.Val == s.pIf->netIPAddr.Val && a.macTypeLength == std::strlen(macType) &&
                 std::memcmp(a.macType, macType, a.macTypeLength) == 0 && a.hostNameLength == nameLength &&
                 std::memcmp(a.hostName, s.pIf->NetBIOSName, nameLength) == 0,
             "an announcement that is not the interface's record");
}

}  // namespace

// Usable on a payload of any protocol or length: the port is looked at only after the protocol and
// the complete header are established.
bool IsAnnouncement(tcpip_wire::View ipPayload, std::uint8_t protocol) {
  const udp_wire::Header u(ipPayload);
  return protocol == IPV4_PROTOCOL_UDP && u.Complete() && u.DestinationPort() == kAnnouncePort;
}

// Both ports must match in this direction; a server's reply, from 67 to 68, gives false.
bool IsDhcpClientMessage(tcpip_wire::View ipPayload, std::uint8_t protocol) {
  const udp_wire::Header u(ipPayload);
  return protocol == IPV4_PROTOCOL_UDP && u.Complete() && u.SourcePort() == kDhcpClientPort &&
         u.DestinationPort() == kDhcpServerPort;
}

void CheckDatagram(const fuzznet::Sent& s) {
  udp_wire::Fields u{};
  FUZZ_CHECK(udp_wire::Parse(s.payload, &u), "a UDP datagram of %u bytes", s.payload.Length());
  FUZZ_CHECK(u.length == s.payload.Length(), "UDP length %u in a datagram of %u bytes", u.length,
             s.payload.Length());
  // RFC 768: the checksum over the pseudo header and the datagram; the
  // board always computes one.
  const ipv4_wire::Header ip(s.ip);
  std::uint8_t ph[ipv4_wire::kPseudoSize];
  (void)ipv4_wire::EmitPseudo({ip.Source(), ip.Destination(), IPV4_PROTOCOL_UDP, u.length},
                              tcpip_wire::MutView(ph, sizeof ph));
  // InetChecksum returns the complemented sum, so the ~ recovers the plain sum to carry on from.
  // With the checksum field included, a correct datagram then comes out as 0.
  const auto partial = static_cast<std::uint16_t>(~smtest::InetChecksum(ph, sizeof ph));
  // In UDP over IPv4 a checksum field of 0 means that none was computed, hence the separate test.
  FUZZ_CHECK(u.checksum != 0 && smtest::InetChecksum(s.payload.Data(), s.payload.Length(), partial) == 0,
             "a UDP checksum that does not verify (%04x)", u.checksum);
  const tcpip_wire::View data = s.payload.From(udp_wire::kHeaderSize);
  if (u.sourcePort == kDhcpClientPort && u.destinationPort == kDhcpServerPort) {
    dhcp_wire::HeadFields h{};
    FUZZ_CHECK(dhcp_wire::Parse(data, &h), "a DHCP message of %u bytes", data.Length());
    FUZZ_CHECK(h.op == dhcp_wire::kOpRequest && h.htype == dhcp_wire::kHtypeEthernet && h.hlen == 6,
               "a DHCP message with op %u, htype %u, hlen %u", h.op, h.htype, h.hlen);
    FUZZ_CHECK(std::memcmp(h.chaddr.v, s.pIf->netMACAddr.v, 6) == 0, "a DHCP message for another station");
    FUZZ_CHECK(data.Has(dhcp_wire::kCookie, 4) &&
                   std::memcmp(data.Data() + dhcp_wire::kCookie, dhcp_wire::kMagicCookie, 4) == 0,
               "a DHCP message without the magic cookie");
    const std::uint8_t type = MessageType(data);
    FUZZ_CHECK(ClientMessageType(type), "a client's DHCP message of type %u", type);
    return;
  }
  if (u.destinationPort == kDnsPort) {
    const dns_wire::Header d(data);
    // 0x8000 is the top bit of the DNS flags, set in responses and clear in queries.
    FUZZ_CHECK(d.Complete() && (d.Flags() & 0x8000u) == 0 && d.Questions() == 1,
               "a DNS query with flags %04x and %u questions", d.Flags(), d.Questions());
    return;
  }
  // Told by its source port, because the destination is whatever port the asker used.
  if (u.sourcePort == kNbnsPort) return CheckNbnsAnswer(s, u, data);
  if (u.destinationPort == kAnnouncePort) return CheckAnnouncement(s, data);
  if (echo != INVALID_UDP_SOCKET && u.sourcePort == kEchoPort) return;
  FUZZ_CHECK(false, "a datagram from port %u to %u, which no service of the board sends", u.sourcePort,
             u.destinationPort);
}

// Does not close a socket left from an earlier scene, so TearDownEcho has to run between two
// set-ups.
void SetUpEcho() {
  echo = UDPOpenServer(IP_ADDRESS_TYPE_ANY, kEchoPort, nullptr);
  FUZZ_CHECK(echo != INVALID_UDP_SOCKET, "no UDP socket");
}

// Handles at most one datagram per call and needs the socket from SetUpEcho.
void Echo() {
  std::uint8_t buf[1500];
  const std::uint16_t n = UDPGetArray(echo, buf, static_cast<std::uint16_t>(sizeof buf));
  // A 1500-byte IP packet leaves at most 1472 bytes of data after the 20-byte IP and 8-byte UDP
  // headers, so one read must empty the datagram.
  FUZZ_CHECK(UDPIsGetReady(echo) == 0, "a datagram longer than any frame");
  // Placed before both early returns, so it also runs for an empty datagram and for one that
  // cannot be echoed.
  UDPDiscard(echo);
  if (n == 0) return;
  // Without room for the whole datagram the echo is dropped rather than cut short; this is not
  // counted as a failure.
  if (UDPIsTxPutReady(echo, n) < n) return;
  FUZZ_CHECK(UDPPutArray(echo, buf, n) == n, "the echo was not written whole");
  (void)UDPFlush(echo);
}

void TearDownEcho() {
  UDPClose(echo);
  echo = INVALID_UDP_SOCKET;
}

Bytes Datagram(const MAC_ADDR& srcMac, const MAC_ADDR& dstMac, const IPV4_ADDR& src, const IPV4_ADDR& dst,
               std::uint16_t sport, std::uint16_t dport, const std::uint8_t* data, std::size_t len) {
  // Longer input is cut so that the packet fits a frame: 1400 bytes of data with 8 of UDP and 20
  // of IP header make 1428. The length field is made from the cut size, so it agrees with the
  // data.
  const std::size_t n = len > 1400 ? 1400 : len;
  Bytes udp(udp_wire::kHeaderSize);
  (void)udp_wire::Emit({sport, dport, static_cast<std::uint16_t>(udp_wire::kHeaderSize + n), 0},
                       tcpip_wire::MutView(udp.data(), static_cast<std::uint32_t>(udp.size())));
  udp.insert(udp.end(), data, data + n);
  Bytes f = fuzznet::EthFrame(dstMac, srcMac, TCPIP_ETHER_TYPE_IPV4,
                              fuzznet::Ipv4Packet(IPV4_PROTOCOL_UDP, udp, src, dst));
  // Has to come last: the UDP checksum covers the addresses and the data, and the header was
  // written with 0 in its place.
  fuzznet::FixChecksums(f);
  return f;
}

}  // namespace fuzzudp
