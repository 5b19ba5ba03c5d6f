// Link-time doubles of what the application tasks call in the stack (the
// DHCP client's lease, the DNS client, the TCP socket calls, the interface
// names), defined under the stack's own declarations, with a scripted
// service at the other end of each connection: it answers every request
// it is sent with the reply the test gave for that kind of request and
// then closes. The clock is the tick count itself, which the tests set
// (the tick does not run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/services/dns.h"
#include "tcpip/transport/tcp.h"

namespace fakes {

// What a request asks for, by its request line.
enum class Kind : std::uint8_t { kCloudStore, kCloudRead, kWeather, kOther };
[[nodiscard]] Kind KindOf(const std::string& request);

struct Connection {
  TCP_SOCKET socket = TCP_SOCKET_INVALID;
  IPV4_ADDR address{};
  TCP_PORT port = 0;
  std::string sent;       // every byte written, in order
  unsigned flushes = 0;
  std::size_t replyRead = 0;  // reply bytes the tasks have taken
  bool closed = false;    // TCPClose was called
};

struct World {
  // The interface the tasks are given, and what the stack says of it.
  std::uint8_t mac[6] = {0x02, 0x8A, 0x5C, 0x00, 0x00, 0x00};
  bool dhcpBound = true;

  // DNS: DNSBeginUsage answers `dnsBegin` (then the next of `dnsBeginScript`
  // while it has any); DNSIsResolved answers the next of `dnsScript`, then
  // `dnsDefault`, with `dnsAnswer` for DNS_RES_OK.
  DNS_RESULT dnsBegin = DNS_RES_OK;
  std::vector<DNS_RESULT> dnsBeginScript;
  std::vector<DNS_RESULT> dnsScript;
  DNS_RESULT dnsDefault = DNS_RES_OK;
  IPV4_ADDR dnsAnswer{};
  bool dnsHeld = false;
  unsigned dnsBegins = 0;
  unsigned dnsEnds = 0;
  std::vector<std::string> resolved;  // the names given to DNSResolve

  // TCP: TCPOpenClient fails while `openFails` counts down; a connection
  // is accepted after `connectSteps` of TCPIsConnected's polls (never with
  // `neverConnect`); TCPIsPutReady answers `putReady`.
  unsigned openFails = 0;
  unsigned connectSteps = 0;
  bool neverConnect = false;
  std::uint16_t putReady = 512;
  // The service's replies by kind of request; the service closes once its
  // reply is read (with `stayOpen` it never does).
  std::function<std::string(Kind, const std::string& request)> reply;
  bool stayOpen = false;
  // The connection stops counting as connected after this many reply bytes
  // have been read, whatever is still unread (which stays readable, as the
  // stack keeps it). None: never.
  std::size_t dropAfter = static_cast<std::size_t>(-1);
  // The connection at hand ends now (a reset by the peer).
  bool connectionLost = false;

  std::vector<Connection> connections;
  std::vector<TCP_SOCKET> closedNotOpen;  // TCPClose of a socket never handed out
};

World& W();
// Back to an empty world with a service that answers 200 to everything.
void Reset();

// The request lines of the connections so far, in order.
[[nodiscard]] std::vector<std::string> RequestLines();

}  // namespace fakes
