#include "tcpip/services/dhcp.h"

#include <cstdlib>
#include <cstring>

#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/services/dhcp_wire.h"
#include "tcpip/transport/udp_wire.h"

namespace {

constexpr DHCP_MODULE_CONFIG dhcpConfigDefault = {true, 2, 68, 67};
// Every message the client sends is this long; a reply shorter than the
// minimum is not read.
constexpr std::uint16_t kMessageSize = 300;
constexpr std::uint16_t kMinReply = 250;
constexpr std::uint16_t kChunk = 40;
// The lease used when an offer carries none.
constexpr std::uint32_t kDefaultLeaseSeconds = 60;
// Option 55: subnet mask, router, DNS servers, host name.
constexpr std::uint8_t kParameters[] = {dhcp_wire::kOptSubnetMask, dhcp_wire::kOptRouter,
                                        dhcp_wire::kOptDnsServer, dhcp_wire::kOptHostName};
constexpr std::uint8_t kZeros[kChunk] = {};

struct DHCP_LIST_NODE {
  SGL_LIST_NODE next;
  DHCP_EVENT_HANDLER handler;
  const void* hParam;
  TCPIP_NET_HANDLE hNet;  // none: every interface
};

DHCP_CLIENT_VARS* DHCPClients = nullptr;  // one per interface index
int dhcpNIfs = 0;
int dhcpInitCount = 0;
std::uint16_t dhcpClientPort = 68;
std::uint16_t dhcpServerPort = 67;
int dhcpTmo = 2;
TCPIP_HEAP_HANDLE dhcpMemH = nullptr;
SINGLE_LIST dhcpRegisteredUsers = {};
std::uint32_t dhcpDrops[DHCP_DROP_COUNT] = {};

DHCP_CLIENT_VARS* ClientOf(const TCPIP_NET_IF* pNetIf) {
  const int ix = _TCPIPStackNetIx(pNetIf);
  return (DHCPClients != nullptr && ix >= 0 && ix < dhcpNIfs) ? DHCPClients + ix : nullptr;
}

bool TimedOut(const DHCP_CLIENT_VARS* c) {
  const SYS_TICK tmo = static_cast<SYS_TICK>(dhcpTmo > 0 ? dhcpTmo : 0) * _SystemTickResolution;
  return _SystemTickCount - c->dwTimer >= tmo;
}

// What IPv4 asks about a datagram for an address the interface does not
// have: a UDP datagram to the client port passes.
bool IsToClientPort(TCPIP_NET_IF* pNetIf, std::uint8_t protocol, std::uint16_t len) {
  if (protocol != IPV4_PROTOCOL_UDP) return false;
  std::uint8_t raw[udp_wire::kHeaderSize];
  const std::uint16_t got = MACGetArray(pNetIf->hIfMac, raw, len < sizeof raw ? len : sizeof raw);
  const tcpip_wire::View v(raw, got);
  return v.Has(udp_wire::kDestinationPort, 2) && udp_wire::Header(v).DestinationPort() == dhcpClientPort;
}

// While an offer or the acknowledgement of the first request is awaited,
// the server may unicast it to the offered address (RFC 2131 4.1), which
// the interface does not have yet: IPv4 lets it through to our port.
void UpdateReplyFilter(TCPIP_NET_IF* pNetIf, const DHCP_CLIENT_VARS* c) {
  const bool awaiting = c->flags.bDHCPEnabled != 0 &&
                        (c->smState == SM_DHCP_GET_OFFER || c->smState == SM_DHCP_GET_REQUEST_ACK);
  TCPIP_IPV4_SetUnicastFilter(pNetIf, awaiting ? IsToClientPort : nullptr);
}

void _DHCPNotifyClients(TCPIP_NET_IF* pNetIf, DHCP_EVENT_TYPE evType) {
  for (SGL_LIST_NODE* n = dhcpRegisteredUsers.head; n != nullptr; n = n->next) {
    const DHCP_LIST_NODE* node = reinterpret_cast<const DHCP_LIST_NODE*>(n);
    if (node->hNet == nullptr || node->hNet == pNetIf) node->handler(pNetIf, evType, node->hParam);
  }
}

void _DHCPEnable(TCPIP_NET_IF* pNetIf, bool waitConnUp) {
  DHCP_CLIENT_VARS* c = ClientOf(pNetIf);
  if (c == nullptr) return;
  c->smState = (waitConnUp && _TCPIPStackIsNetLinked(pNetIf)) ? SM_DHCP_WAIT_LINK : SM_DHCP_IDLE;
  c->flags.bDHCPEnabled = 1;
  pNetIf->Flags.bIsDHCPEnabled = 1;
  UpdateReplyFilter(pNetIf, c);
}

void CloseSocket(DHCP_CLIENT_VARS* c) {
  if (c->hDHCPSocket != INVALID_UDP_SOCKET) {
    UDPClose(c->hDHCPSocket);
    c->hDHCPSocket = INVALID_UDP_SOCKET;
  }
}

void _DHCPClose(TCPIP_NET_IF* pNetIf, bool disable) {
  DHCP_CLIENT_VARS* c = ClientOf(pNetIf);
  if (c == nullptr || c->flags.bDHCPEnabled == 0) return;
  CloseSocket(c);
  c->flags.bIsBound = 0;
  c->flags.bDHCPServerDetected = 0;
  if (disable) {
    c->flags.bDHCPEnabled = 0;
    pNetIf->Flags.bIsDHCPEnabled = 0;
  } else {
    c->smState = SM_DHCP_IDLE;
  }
  UpdateReplyFilter(pNetIf, c);
}

// Reads and drops `len` bytes of the current datagram; false when fewer
// were there.
bool _DHCPDiscard(UDP_SOCKET s, std::uint16_t len) {
  while (len != 0) {
    const std::uint16_t n = len < kChunk ? len : kChunk;
    if (UDPGetArray(s, nullptr, n) != n) return false;
    len = static_cast<std::uint16_t>(len - n);
  }
  return true;
}

bool Put(UDP_SOCKET s, const std::uint8_t* b, std::uint32_t n) {
  return UDPPutArray(s, b, static_cast<std::uint16_t>(n)) == n;
}

bool PutZeros(UDP_SOCKET s, std::uint32_t n) {
  while (n != 0) {
    const std::uint32_t k = n < kChunk ? n : kChunk;
    if (!Put(s, kZeros, k)) return false;
    n -= k;
  }
  return true;
}

// One message of the client, 300 bytes. A renewing request (the lease has
// run out: past T2, RFC 2131 4.4.5) goes from the interface's address with
// ciaddr set and, as RFC 2131 4.3.2 puts it for RENEWING and REBINDING,
// "'server identifier' MUST NOT be filled in, 'requested IP address'
// option MUST NOT be filled in".
void _DHCPSend(DHCP_CLIENT_VARS* c, TCPIP_NET_IF* pNetIf, std::uint8_t messageType, bool bRenewing) {
  const UDP_SOCKET s = c->hDHCPSocket;
  dhcp_wire::HeadFields h{};
  h.op = dhcp_wire::kOpRequest;
  h.htype = dhcp_wire::kHtypeEthernet;
  h.hlen = sizeof(MAC_ADDR);
  std::memcpy(h.xid, c->transactionID.v, sizeof h.xid);
  h.flags = c->flags.bUseUnicastMode != 0 ? 0 : dhcp_wire::kFlagBroadcast;
  if (bRenewing) h.ciaddr = c->tempIPAddress;
  h.chaddr = pNetIf->netMACAddr;
  std::uint8_t head[dhcp_wire::kHeadSize];
  (void)dhcp_wire::Emit(h, tcpip_wire::MutView(head, sizeof head));  // the room is the head

  std::uint8_t opts[32];
  dhcp_wire::OptionWriter w(tcpip_wire::MutView(opts, sizeof opts));
  const bool selecting = messageType == dhcp_wire::kRequest && !bRenewing;
  (void)w.PutBytes(dhcp_wire::kMagicCookie, sizeof dhcp_wire::kMagicCookie);
  (void)w.PutU8(dhcp_wire::kOptMessageType, messageType);
  if (selecting) {
    std::uint8_t server[4];
    tcpip_wire::MutView(server, sizeof server).SetU32(0, c->dwServerID);
    (void)w.Put(dhcp_wire::kOptServerId, server, sizeof server);
  }
  (void)w.Put(dhcp_wire::kOptParameterList, kParameters, sizeof kParameters);
  if (selecting || (messageType == dhcp_wire::kDiscover && c->tempIPAddress.Val != 0)) {
    (void)w.PutAddress(dhcp_wire::kOptRequestedAddress, c->tempIPAddress);
  }
  (void)w.PutEnd();  // 4 + 3 + 6 + 6 + 6 + 1 bytes at most: the room holds them
  static_assert(sizeof opts >= 4 + 3 + 6 + 6 + 6 + 1);

  constexpr std::uint32_t kFixedZeros = dhcp_wire::kCookie - dhcp_wire::kHeadSize;
  (void)Put(s, head, sizeof head);
  (void)PutZeros(s, kFixedZeros);
  (void)Put(s, opts, w.Length());
  (void)PutZeros(s, kMessageSize - dhcp_wire::kCookie - w.Length());
  static_assert(kMessageSize >= dhcp_wire::kCookie + sizeof opts);
  if (!bRenewing) {
    const IP_MULTI_ADDRESS unspecified{};
    (void)UDPSetSourceIPAddress(s, IP_ADDRESS_TYPE_IPV4, &unspecified);
  }
  (void)UDPFlush(s);
}

// What a reply holds, before it is judged.
struct Reply {
  std::uint8_t type;
  bool haveServerId;
  std::uint32_t serverId;
  IPV4_ADDR yiaddr;
  IPV4_ADDR mask;
  IPV4_ADDR gateway;
  IPV4_ADDR dns;
  IPV4_ADDR dns2;
  DHCP_VALID_VALUES present;  // which of mask, gateway, DNS, DNS2 came
  bool haveLease;
  std::uint32_t lease;  // already shortened
};

bool Reject(DHCP_RX_DROP reason) {
  ++dhcpDrops[reason];
  return false;
}

std::uint8_t Refuse(DHCP_RX_DROP reason) {
  ++dhcpDrops[reason];
  return 0;
}

// Reads the reply held for the socket into `r`. False for a reply that is
// not for us or is malformed; every read is bounded by the datagram, so an
// option running past its end ends the parse as malformed.
bool ReadReply(UDP_SOCKET s, const TCPIP_NET_IF* pNetIf, const DHCP_CLIENT_VARS* c, Reply* r) {
  std::uint8_t raw[dhcp_wire::kHeadSize];
  const std::uint16_t got = UDPGetArray(s, raw, sizeof raw);
  dhcp_wire::HeadFields h{};
  if (!dhcp_wire::Parse(tcpip_wire::View(raw, got), &h)) return Reject(DHCP_DROP_SHORT);
  if (h.op != dhcp_wire::kOpReply) return Reject(DHCP_DROP_NOT_REPLY);
  if (std::memcmp(h.xid, c->transactionID.v, sizeof h.xid) != 0) return Reject(DHCP_DROP_XID);
  if (std::memcmp(h.chaddr.v, pNetIf->netMACAddr.v, sizeof h.chaddr.v) != 0) {
    return Reject(DHCP_DROP_CHADDR);
  }
  r->yiaddr = h.yiaddr;
  // sname, file and the magic cookie (not examined).
  if (!_DHCPDiscard(s, dhcp_wire::kOptions - dhcp_wire::kHeadSize)) return Reject(DHCP_DROP_SHORT);

  // Each pass takes at least one byte of the datagram, so the loop ends
  // with the data at the latest. RFC 2132 3.2: "The end option marks the
  // end of valid information in the vendor field": options that run out
  // before it, or an option cut short, make the reply malformed.
  for (;;) {
    std::uint8_t code = 0;
    if (UDPGet(s, &code) == 0) return Reject(DHCP_DROP_SHORT);
    if (code == dhcp_wire::kOptEnd) break;
    if (code == dhcp_wire::kOptPad) continue;  // RFC 2132 3.1: one byte, no length
    std::uint8_t len = 0;
    if (UDPGet(s, &len) == 0) return Reject(DHCP_DROP_SHORT);
    std::uint8_t value[8];
    const std::uint8_t keep = len < sizeof value ? len : static_cast<std::uint8_t>(sizeof value);
    if (UDPGetArray(s, value, keep) != keep || !_DHCPDiscard(s, static_cast<std::uint16_t>(len - keep))) {
      return Reject(DHCP_DROP_SHORT);
    }
    const tcpip_wire::View v(value, keep);
    IPV4_ADDR a{};
    (void)v.Copy(0, a.v, 4);
    switch (code) {
      case dhcp_wire::kOptSubnetMask:
        if (len != 4) return Reject(DHCP_DROP_OPTION_LENGTH);
        r->mask = a;
        r->present.Mask = 1;
        break;
      case dhcp_wire::kOptRouter:
        if (len < 4) return Reject(DHCP_DROP_OPTION_LENGTH);
        r->gateway = a;
        r->present.Gateway = 1;
        break;
      case dhcp_wire::kOptDnsServer:
        if (len < 4) return Reject(DHCP_DROP_OPTION_LENGTH);
        r->dns = a;
        r->present.DNS = 1;
        if (len >= 8) {
          (void)v.Copy(4, r->dns2.v, 4);
          r->present.DNS2 = 1;
        }
        break;
      case dhcp_wire::kOptLeaseTime: {
        if (len != 4) return Reject(DHCP_DROP_OPTION_LENGTH);
        const std::uint32_t granted = v.U32(0);
        r->lease = granted - (granted >> 5);
        r->haveLease = true;
        break;
      }
      case dhcp_wire::kOptMessageType:
        if (len != 1) return Reject(DHCP_DROP_OPTION_LENGTH);
        r->type = v.U8(0);
        break;
      case dhcp_wire::kOptServerId:
        if (len != 4) return Reject(DHCP_DROP_OPTION_LENGTH);
        r->serverId = v.U32(0);
        r->haveServerId = true;
        break;
      default:
        break;  // skipped above
    }
  }
  // RFC 2131 4.3.1: the server "MUST" put its identifier in every
  // DHCPOFFER, DHCPACK and DHCPNAK; without it the reply names no server.
  if (!r->haveServerId) return Reject(DHCP_DROP_NO_SERVER_ID);
  return true;
}

std::uint32_t HostOrder(const IPV4_ADDR& a) {
  return static_cast<std::uint32_t>(a.v[0]) << 24 | static_cast<std::uint32_t>(a.v[1]) << 16 |
         static_cast<std::uint32_t>(a.v[2]) << 8 | a.v[3];
}

// RFC 1122 (3.2.1.3): {0, <Host-number>} is only a source while a host
// learns its address, 127 is the internal loopback, class D multicast and
// class E reserved (the limited broadcast among them).
bool StationAddress(const IPV4_ADDR& a) { return a.v[0] != 0 && a.v[0] != 127 && a.v[0] < 224; }

// What the board would work with: an address a station can hold, not its
// subnet's first or last (on a subnet of more than two); a mask of one
// run of ones (RFC 4632: a prefix); a router that is a station or none.
// A lease on anything else would leave the board unreachable or sending
// to the wrong hosts.
bool Usable(const Reply& r) {
  if (!StationAddress(r.yiaddr)) return false;
  if (r.present.Mask != 0) {
    const std::uint32_t hostBits = ~HostOrder(r.mask);
    if (hostBits == 0xFFFFFFFFu || (hostBits & (hostBits + 1u)) != 0) return false;
    const std::uint32_t host = HostOrder(r.yiaddr) & hostBits;
    if (hostBits > 1u && (host == 0 || host == hostBits)) return false;
  }
  return r.present.Gateway == 0 || r.gateway.Val == 0 || StationAddress(r.gateway);
}

void StoreOptions(DHCP_CLIENT_VARS* c, const Reply& r) {
  if (r.present.Mask != 0) {
    c->tempMask = r.mask;
    c->validValues.Mask = 1;
  }
  if (r.present.Gateway != 0) {
    c->tempGateway = r.gateway;
    c->validValues.Gateway = 1;
  }
  if (r.present.DNS != 0) {
    c->tempDNS = r.dns;
    c->validValues.DNS = 1;
  }
  if (r.present.DNS2 != 0) {
    c->tempDNS2 = r.dns2;
    c->validValues.DNS2 = 1;
  }
  if (r.haveLease) c->dwLeaseTime = r.lease;
}

// Parses the reply held for the client's socket and judges it for the
// state; answers the message type the state acts on (2 offer, 5
// acknowledgement, 6 negative acknowledgement) or 0 when the reply is
// rejected. Only an accepted reply changes the record. The datagram is
// released in every case.
std::uint8_t _DHCPReceive(DHCP_CLIENT_VARS* c, TCPIP_NET_IF* pNetIf) {
  const UDP_SOCKET s = c->hDHCPSocket;
  Reply r{};
  const bool read = ReadReply(s, pNetIf, c, &r);
  UDPDiscard(s);
  if (!read) return 0;

  if (r.type == dhcp_wire::kOffer) {
    // Only the first offer of an exchange counts, and only while one is
    // awaited.
    if (c->smState != SM_DHCP_GET_OFFER || c->flags.bOfferReceived != 0) {
      return Refuse(DHCP_DROP_UNEXPECTED);
    }
    if (!Usable(r)) return Refuse(DHCP_DROP_BAD_ADDRESS);
    c->tempIPAddress = r.yiaddr;
    c->validValues.IPAddress = 1;
    StoreOptions(c, r);
    c->dwServerID = r.serverId;
    c->flags.bOfferReceived = 1;
    return dhcp_wire::kOffer;
  }
  if (r.type != dhcp_wire::kAck && r.type != dhcp_wire::kNak) return Refuse(DHCP_DROP_UNEXPECTED);
  if (c->smState == SM_DHCP_GET_OFFER) return Refuse(DHCP_DROP_UNEXPECTED);
  if (r.serverId != c->dwServerID) return Refuse(DHCP_DROP_SERVER_ID);
  if (r.type == dhcp_wire::kAck) {
    // The acknowledgement is for the address requested (or renewed).
    if (r.yiaddr.Val != c->tempIPAddress.Val) return Refuse(DHCP_DROP_BAD_ADDRESS);
    // The first lease keeps what the offer gave; a renewal's options are
    // kept in the record.
    if (c->flags.bOfferReceived == 0) {
      if (!Usable(r)) return Refuse(DHCP_DROP_BAD_ADDRESS);
      StoreOptions(c, r);
    }
  }
  return r.type;
}

bool ReplyWaiting(const DHCP_CLIENT_VARS* c) { return UDPIsGetReady(c->hDHCPSocket) >= kMinReply; }

// Opens the socket from the client port to the server port on the
// interface, to the limited broadcast; false (no socket kept) otherwise.
bool OpenSocket(DHCP_CLIENT_VARS* c, TCPIP_NET_IF* pNetIf) {
  const UDP_SOCKET s = UDPOpenClient(IP_ADDRESS_TYPE_IPV4, dhcpServerPort, nullptr);
  if (s == INVALID_UDP_SOCKET) return false;
  if (!UDPBind(s, IP_ADDRESS_TYPE_IPV4, dhcpClientPort, nullptr)) {
    UDPClose(s);
    return false;
  }
  UDPSocketSetNet(s, pNetIf);
  if (!UDPSetBcastIPV4Address(s, UDP_BCAST_NETWORK_LIMITED, pNetIf)) {
    UDPClose(s);
    return false;
  }
  c->hDHCPSocket = s;
  return true;
}

void Bind(DHCP_CLIENT_VARS* c, TCPIP_NET_IF* pNetIf) {
  CloseSocket(c);
  c->dwTimer = _SystemTickCount;
  c->smState = SM_DHCP_BOUND;
  c->flags.bIsBound = 1;
  const IPV4_ADDR oldAddress = pNetIf->netIPAddr;
  const IPV4_ADDR oldMask = pNetIf->netMask;
  _TCPIPStackSetNetAddress(pNetIf, &c->tempIPAddress, &c->tempMask, false);
  if (c->validValues.Gateway != 0) _TCPIPStackSetGatewayAddress(pNetIf, &c->tempGateway);
  if (pNetIf->Flags.bIsDNSServerAuto != 0) {
    if (c->validValues.DNS != 0) _TCPIPStackSetPriDNSAddress(pNetIf, &c->tempDNS);
    const IPV4_ADDR none{};
    _TCPIPStackSetSecondDNSAddress(pNetIf, c->validValues.DNS2 != 0 ? &c->tempDNS2 : &none);
  }
  _DHCPNotifyClients(pNetIf, DHCP_EVENT_BOUND);
  // Hardware addresses learned on the old subnet mean nothing on the new.
  if ((c->tempIPAddress.Val & c->tempMask.Val) != (oldAddress.Val & oldMask.Val)) {
    (void)ARPEntryRemoveNet(pNetIf, &oldAddress, &oldMask, ARP_ENTRY_TYPE_ANY);
  }
}

bool Step(DHCP_CLIENT_VARS* c, TCPIP_NET_IF* pNetIf) {  // true: go on with the next state at once
  switch (c->smState) {
    case SM_DHCP_IDLE:
      return false;

    case SM_DHCP_WAIT_LINK:
      if (!_TCPIPStackIsNetLinked(pNetIf)) return false;
      c->smState = SM_DHCP_GET_SOCKET;
      return true;

    case SM_DHCP_GET_SOCKET:
      if (!OpenSocket(c, pNetIf)) return false;
      c->smState = SM_DHCP_SEND_DISCOVERY;
      return true;

    case SM_DHCP_SEND_DISCOVERY:
      if (!UDPIsConnected(c->hDHCPSocket)) return false;
      c->dwLeaseTime = kDefaultLeaseSeconds;
      c->validValues = DHCP_VALID_VALUES{};
      c->flags.bIsBound = 0;
      c->flags.bOfferReceived = 0;
      c->transactionID.Val = static_cast<std::uint32_t>(std::rand());
      if (UDPIsTxPutReady(c->hDHCPSocket, kMessageSize) < kMessageSize) return false;
      c->flags.bUseUnicastMode = c->flags.bUseUnicastMode != 0 ? 0 : 1;
      (void)UDPSetBcastIPV4Address(c->hDHCPSocket, UDP_BCAST_NETWORK_LIMITED, pNetIf);
      _DHCPSend(c, pNetIf, dhcp_wire::kDiscover, false);
      _DHCPNotifyClients(pNetIf, DHCP_EVENT_DISCOVER);
      c->dwTimer = _SystemTickCount;
      c->smState = SM_DHCP_GET_OFFER;
      return false;

    case SM_DHCP_GET_OFFER:
      if (ReplyWaiting(c)) {
        c->flags.bDHCPServerDetected = 1;
        if (_DHCPReceive(c, pNetIf) == dhcp_wire::kOffer) {
          c->smState = SM_DHCP_SEND_REQUEST;
          return true;
        }
      }
      if (TimedOut(c)) c->smState = SM_DHCP_SEND_DISCOVERY;
      return false;

    case SM_DHCP_SEND_REQUEST:
      if (UDPIsTxPutReady(c->hDHCPSocket, kMessageSize) < kMessageSize) return false;
      (void)UDPSetBcastIPV4Address(c->hDHCPSocket, UDP_BCAST_NETWORK_LIMITED, pNetIf);
      _DHCPSend(c, pNetIf, dhcp_wire::kRequest, false);
      c->dwTimer = _SystemTickCount;
      c->smState = SM_DHCP_GET_REQUEST_ACK;
      return false;

    case SM_DHCP_GET_REQUEST_ACK:
      if (ReplyWaiting(c)) {
        const std::uint8_t type = _DHCPReceive(c, pNetIf);
        if (type == dhcp_wire::kNak) {
          c->smState = SM_DHCP_SEND_DISCOVERY;
          return false;
        }
        if (type == dhcp_wire::kAck) {
          if (c->validValues.IPAddress == 0 || c->validValues.Mask == 0) {
            c->smState = SM_DHCP_SEND_DISCOVERY;
          } else {
            Bind(c, pNetIf);
          }
          return false;
        }
      }
      if (TimedOut(c)) c->smState = SM_DHCP_SEND_DISCOVERY;
      return false;

    case SM_DHCP_BOUND:
      if (_SystemTickCount - c->dwTimer < _SystemTickResolution) return false;
      if (c->dwLeaseTime != 0) {
        c->dwTimer += _SystemTickResolution;  // no drift: one second per pass at most
        --c->dwLeaseTime;
        return false;
      }
      _DHCPNotifyClients(pNetIf, DHCP_EVENT_LEASE_EXPIRED);
      if (!OpenSocket(c, pNetIf)) return false;
      c->smState = SM_DHCP_SEND_RENEW;
      return true;

    case SM_DHCP_SEND_RENEW:
    case SM_DHCP_SEND_RENEW2:
    case SM_DHCP_SEND_RENEW3:
      if (UDPIsTxPutReady(c->hDHCPSocket, kMessageSize) < kMessageSize) return false;
      _DHCPSend(c, pNetIf, dhcp_wire::kRequest, true);
      c->flags.bOfferReceived = 0;
      c->dwTimer = _SystemTickCount;
      c->smState = static_cast<SM_DHCP>(c->smState + 1);
      return false;

    case SM_DHCP_GET_RENEW_ACK:
    case SM_DHCP_GET_RENEW_ACK2:
    case SM_DHCP_GET_RENEW_ACK3:
      if (ReplyWaiting(c)) {
        const std::uint8_t type = _DHCPReceive(c, pNetIf);
        if (type == dhcp_wire::kAck) {
          CloseSocket(c);
          c->dwTimer = _SystemTickCount;
          c->smState = SM_DHCP_BOUND;
          _DHCPNotifyClients(pNetIf, DHCP_EVENT_BOUND);
          return false;
        }
        if (type == dhcp_wire::kNak) {
          c->smState = SM_DHCP_SEND_DISCOVERY;
          return false;
        }
      }
      if (TimedOut(c)) {
        // After the third attempt the socket stays open for the new
        // discovery.
        c->smState = c->smState == SM_DHCP_GET_RENEW_ACK3 ? SM_DHCP_SEND_DISCOVERY
                                                           : static_cast<SM_DHCP>(c->smState + 1);
      }
      return false;
  }
  return false;
}

}  // namespace

// ---- Module entries -----------------------------------------------------------------------

bool DHCPInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const DHCP_MODULE_CONFIG* pDhcpConfig) {
  if (stackCtrl == nullptr || stackCtrl->pNetIf == nullptr) return false;
  TCPIP_NET_IF* pNetIf = stackCtrl->pNetIf;
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) {
    if (pNetIf->Flags.bIsDHCPEnabled != 0) _DHCPEnable(pNetIf, false);
    return true;
  }
  const DHCP_MODULE_CONFIG* cfg = pDhcpConfig != nullptr ? pDhcpConfig : &dhcpConfigDefault;
  if (dhcpInitCount == 0) {
    if (stackCtrl->memH == nullptr || stackCtrl->nIfs <= 0) return false;
    DHCPClients = static_cast<DHCP_CLIENT_VARS*>(
        _TCPIP_HEAP_CallocDebug(stackCtrl->memH, static_cast<std::size_t>(stackCtrl->nIfs),
                                sizeof(DHCP_CLIENT_VARS), TCPIP_MODULE_DHCP_CLIENT, __LINE__));
    if (DHCPClients == nullptr) return false;
    dhcpMemH = stackCtrl->memH;
    dhcpNIfs = stackCtrl->nIfs;
    for (int i = 0; i < dhcpNIfs; ++i) DHCPClients[i].hDHCPSocket = INVALID_UDP_SOCKET;
    SingleListInit(&dhcpRegisteredUsers);
    for (std::uint32_t& d : dhcpDrops) d = 0;
  }
  DHCP_CLIENT_VARS* c = ClientOf(pNetIf);
  if (c == nullptr) return false;
  c->flags = DHCP_CLIENT_FLAGS{};
  c->flags.bUseUnicastMode = 1;  // toggled before each DHCPDISCOVER: the first one broadcasts
  dhcpTmo = cfg->dhcpTmo;
  dhcpClientPort = static_cast<std::uint16_t>(cfg->dhcpCliPort);
  dhcpServerPort = static_cast<std::uint16_t>(cfg->dhcpSrvPort);
  if (pNetIf->Flags.bIsDHCPEnabled != 0) _DHCPEnable(pNetIf, false);
  ++dhcpInitCount;
  return true;
}

void DHCPDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr || DHCPClients == nullptr) return;
  if (stackCtrl->pNetIf != nullptr) {
    _DHCPClose(stackCtrl->pNetIf, true);
    TCPIP_IPV4_SetUnicastFilter(stackCtrl->pNetIf, nullptr);
  }
  if (stackCtrl->stackAction != TCPIP_STACK_ACTION_DEINIT || dhcpInitCount <= 0) return;
  if (--dhcpInitCount != 0) return;
  TCPIP_NotificationRemoveAll(&dhcpRegisteredUsers, dhcpMemH);
  (void)_TCPIP_HEAP_FreeDebug(dhcpMemH, DHCPClients, TCPIP_MODULE_DHCP_CLIENT);
  DHCPClients = nullptr;
  dhcpNIfs = 0;
  dhcpMemH = nullptr;
}

void DHCPTask(TCPIP_NET_IF* pNetIf) {
  DHCP_CLIENT_VARS* c = ClientOf(pNetIf);
  if (c == nullptr || c->flags.bDHCPEnabled == 0) return;
  // Each state runs at most once per pass, so the chain is bounded.
  for (int steps = 0; steps <= SM_DHCP_GET_RENEW_ACK3 && Step(c, pNetIf); ++steps) {
  }
  UpdateReplyFilter(pNetIf, c);
}

void DHCPConnectionHandler(TCPIP_NET_IF* pNetIf, TCPIP_EVENT connEvent) {
  DHCP_CLIENT_VARS* c = ClientOf(pNetIf);
  if (c == nullptr || c->flags.bDHCPEnabled == 0) return;
  if ((connEvent & TCPIP_EV_CONN_LOST) != TCPIP_EV_NONE) {
    _DHCPClose(pNetIf, false);
    _TCPIPStackAddressServiceEvent(pNetIf, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                                   TCPIP_STACK_ADDRESS_SERVICE_EVENT_CONN_LOST);
    _DHCPNotifyClients(pNetIf, DHCP_EVENT_CONN_LOST);
  } else if ((connEvent & TCPIP_EV_CONN_ESTABLISHED) != TCPIP_EV_NONE) {
    _DHCPEnable(pNetIf, true);
  }
}

// ---- Application and driver entries -----------------------------------------------------

bool DHCPEnable(TCPIP_NET_HANDLE hNet) {
  TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  DHCP_CLIENT_VARS* c = ClientOf(pNetIf);
  if (c == nullptr) return false;
  if (c->flags.bDHCPEnabled != 0) return true;
  if (!_TCPIPStackAddressServiceCanStart(pNetIf, TCPIP_STACK_ADDRESS_SERVICE_DHCPC)) return false;
  _DHCPEnable(pNetIf, true);
  return true;
}

bool DHCPDisable(TCPIP_NET_HANDLE hNet) {
  TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  if (pNetIf == nullptr) return false;
  _DHCPClose(pNetIf, true);
  _TCPIPStackAddressServiceEvent(pNetIf, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                                 TCPIP_STACK_ADDRESS_SERVICE_EVENT_USER_STOP);
  _DHCPNotifyClients(pNetIf, DHCP_EVENT_SERVICE_DISABLED);
  return true;
}

bool DHCPIsEnabled(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return pNetIf != nullptr && pNetIf->Flags.bIsDHCPEnabled != 0;
}

bool DHCPIsBound(TCPIP_NET_HANDLE hNet) {
  const DHCP_CLIENT_VARS* c = ClientOf(_TCPIPStackHandleToNet(hNet));
  return c != nullptr && c->flags.bIsBound != 0;
}

DHCP_HANDLE DHCPRegisterHandler(TCPIP_NET_HANDLE hNet, DHCP_EVENT_HANDLER handler, const void* hParam) {
  if (dhcpMemH == nullptr || handler == nullptr) return nullptr;
  SGL_LIST_NODE* n = TCPIP_NotificationAdd(&dhcpRegisteredUsers, dhcpMemH, sizeof(DHCP_LIST_NODE));
  if (n == nullptr) return nullptr;
  DHCP_LIST_NODE* node = reinterpret_cast<DHCP_LIST_NODE*>(n);
  node->handler = handler;
  node->hParam = hParam;
  node->hNet = hNet;
  return node;
}

bool DHCPDeRegisterHandler(DHCP_HANDLE hDhcp) {
  if (hDhcp == nullptr || dhcpMemH == nullptr) return false;
  SGL_LIST_NODE* n = reinterpret_cast<SGL_LIST_NODE*>(const_cast<void*>(hDhcp));
  return TCPIP_NotificationRemove(n, &dhcpRegisteredUsers, dhcpMemH);
}

// ---- For tests ------------------------------------------------------------------------------

const DHCP_CLIENT_VARS* DHCPClientOf(const TCPIP_NET_IF* pNetIf) { return ClientOf(pNetIf); }

std::uint32_t DHCPDropCount(DHCP_RX_DROP reason) {
  return reason < DHCP_DROP_COUNT ? dhcpDrops[reason] : 0;
}
