/*
 * Replaces the stack's interface, DHCP, DNS and TCP client functions with fakes driven by one
 * shared World, so that application tasks can run without a network. A test calls Reset, sets the
 * script fields through W() and later reads there what the tasks did. Opening a socket adds a
 * connection to the world and a progress entry at the same index. Calls to TCPIsConnected bring
 * the connection to accepted, the first TCPFlush creates the reply from the text sent so far, and
 * TCPGet hands it out byte by byte.
 */
#include "tests/unit/rondelk/app_tasks_fakes.h"

#include <cstring>

#include "tcpip/core/tcpip_stack.h"
#include "tcpip/services/dhcp.h"

namespace fakes {
namespace {

World world;

// The first socket handed out: not 0, so that a close of an unset handle
// (0 in zeroed state) shows as a socket never handed out.
constexpr TCP_SOCKET kFirstSocket = 3;

// Socket numbers come round again after three opens, so closed connections must be skipped for a
// number to lead to its current owner.
Connection* Find(TCP_SOCKET s) {
  for (Connection& c : world.connections) {
    if (c.socket == s && !c.closed) return &c;
  }
  return nullptr;
}

// A connection's place in the script: polls until accepted, reply bytes
// read so far, whether the service closed.
struct Progress {
  unsigned polls = 0;
  std::string reply;
  bool replied = false;
  std::size_t read = 0;
  bool dropped = false;
};
// Runs parallel to world.connections: TCPOpenClient extends both and Reset empties both.
std::vector<Progress> progress;

// The index comes from the element's address, so c must be the entry in world.connections itself,
// not a copy.
Progress& ProgressOf(const Connection& c) {
  return progress[static_cast<std::size_t>(&c - world.connections.data())];
}

bool Connected(const Connection& c) {
  const Progress& p = ProgressOf(c);
  // With connectSteps at 2, the first two polls answer false and the third can answer true.
  if (world.neverConnect || p.polls <= world.connectSteps) return false;
  if (p.dropped || world.connectionLost) return false;
  // The service closes once its reply is read.
  return world.stayOpen || !p.replied || p.read < p.reply.size();
}

}  // namespace

Kind KindOf(const std::string& request) {
  if (request.rfind("PUT /xml/", 0) == 0) return Kind::kCloudStore;
  if (request.rfind("GET /xml/", 0) == 0) return Kind::kCloudRead;
  if (request.rfind("GET /forecastrss", 0) == 0) return Kind::kWeather;
  return Kind::kOther;
}

World& W() { return world; }

void Reset() {
  world = World{};
  // TCPFlush calls reply without a check, so a default answer is put in place here.
  world.reply = [](Kind, const std::string&) { return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); };
  progress.clear();
}

std::vector<std::string> RequestLines() {
  std::vector<std::string> lines;
  // Without a line end the whole text is taken, and a connection that sent nothing gives an empty
  // line, so entries match connections by index.
  for (const Connection& c : world.connections) lines.push_back(c.sent.substr(0, c.sent.find("\r\n")));
  return lines;
}

}  // namespace fakes

using fakes::world;

// ---- The interface -------------------------------------------------------------------------

const char* TCPIP_STACK_NetName(TCPIP_NET_HANDLE hNet) { return hNet != nullptr ? "QEL9000" : nullptr; }

const char* TCPIP_STACK_NetBIOSName(TCPIP_NET_HANDLE hNet) {
  return hNet != nullptr ? "DUREDUZUR      " : nullptr;
}

const std::uint8_t* TCPIP_STACK_NetMacAddress(TCPIP_NET_HANDLE hNet) {
  return hNet != nullptr ? world.mac : nullptr;
}

bool DHCPIsBound(TCPIP_NET_HANDLE) { return world.dhcpBound; }

// ---- DNS -----------------------------------------------------------------------------------

DNS_RESULT DNSBeginUsage(TCPIP_NET_HANDLE) {
  DNS_RESULT r = world.dnsBegin;
  // Each script entry serves one call; once the script is used up, dnsBegin applies again.
  if (!world.dnsBeginScript.empty()) {
    r = world.dnsBeginScript.front();
    world.dnsBeginScript.erase(world.dnsBeginScript.begin());
  }
  if (r == DNS_RES_OK) {
    // Even a scripted success turns into busy while an earlier use has not been ended.
    if (world.dnsHeld) return DNS_RES_BUSY;
    world.dnsHeld = true;
    ++world.dnsBegins;
  }
  return r;
}

DNS_RESULT DNSResolve(const char* Hostname, DNS_RESOLVE_TYPE) {
  world.resolved.emplace_back(Hostname);
  return DNS_RES_OK;
}

DNS_RESULT DNSIsResolved(const char* HostName, void* HostIP) {
  // Answers only for the name asked for last and while DNS is held; otherwise no script entry is
  // used up.
  if (!world.dnsHeld || world.resolved.empty() || world.resolved.back() != HostName) return DNS_RES_NO_ENTRY;
  DNS_RESULT r = world.dnsDefault;
  if (!world.dnsScript.empty()) {
    r = world.dnsScript.front();
    world.dnsScript.erase(world.dnsScript.begin());
  }
  if (r == DNS_RES_OK) std::memcpy(HostIP, world.dnsAnswer.v, 4);
  return r;
}

DNS_RESULT DNSEndUsage(TCPIP_NET_HANDLE) {
  // Counts only an end that releases a held DNS, so dnsBegins and dnsEnds match when the uses are
  // balanced.
  if (world.dnsHeld) ++world.dnsEnds;
  world.dnsHeld = false;
  return DNS_RES_OK;
}

// ---- TCP -----------------------------------------------------------------------------------

TCP_SOCKET TCPOpenClient(IP_ADDRESS_TYPE addType, TCP_PORT remotePort, const IP_MULTI_ADDRESS* remoteAddress) {
  if (addType != IP_ADDRESS_TYPE_IPV4 || remoteAddress == nullptr) return TCP_SOCKET_INVALID;
  if (world.openFails > 0) {
    --world.openFails;
    return TCP_SOCKET_INVALID;
  }
  fakes::Connection c;
  // Hands out 3, 4, 5 and then 3 again.
  c.socket = static_cast<TCP_SOCKET>(fakes::kFirstSocket + static_cast<TCP_SOCKET>(world.connections.size() % 3));
  c.address = remoteAddress->v4Add;
  c.port = remotePort;
  world.connections.push_back(c);
  fakes::progress.emplace_back();
  return c.socket;
}

bool TCPIsConnected(TCP_SOCKET hTCP) {
  fakes::Connection* c = fakes::Find(hTCP);
  if (c == nullptr) return false;
  ++fakes::ProgressOf(*c).polls;
  return fakes::Connected(*c);
}

std::uint16_t TCPIsPutReady(TCP_SOCKET hTCP) {
  fakes::Connection* c = fakes::Find(hTCP);
  // Does not count as a poll, so a connection gets accepted only through calls to TCPIsConnected.
  return c != nullptr && fakes::Connected(*c) ? world.putReady : 0;
}

const std::uint8_t* TCPPutString(TCP_SOCKET hTCP, const std::uint8_t* data) {
  fakes::Connection* c = fakes::Find(hTCP);
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(data));
  if (c == nullptr) return data;
  c->sent.append(reinterpret_cast<const char*>(data), n);
  // Points at the terminating NUL, which tells the caller that all was taken; putReady sets no
  // limit here.
  return data + n;
}

void TCPFlush(TCP_SOCKET hTCP) {
  fakes::Connection* c = fakes::Find(hTCP);
  if (c == nullptr) return;
  ++c->flushes;
  fakes::Progress& p = fakes::ProgressOf(*c);
  // The reply is made once, so text put after the first flush is recorded in sent but does not
  // change it.
  if (!p.replied) {
    p.reply = world.reply(fakes::KindOf(c->sent), c->sent);
    p.replied = true;
  }
}

std::uint16_t TCPGet(TCP_SOCKET hTCP, std::uint8_t* byte) {
  fakes::Connection* c = fakes::Find(hTCP);
  if (c == nullptr) return 0;
  fakes::Progress& p = fakes::ProgressOf(*c);
  // Data received stays readable after the connection ends.
  if (p.read >= p.reply.size()) return 0;
  *byte = static_cast<std::uint8_t>(p.reply[p.read++]);
  c->replyRead = p.read;
  // With dropAfter at 10, the tenth byte is still delivered and the connection then reads as lost.
  if (p.read >= world.dropAfter) p.dropped = true;
  return 1;
}

void TCPClose(TCP_SOCKET hTCP) {
  fakes::Connection* c = fakes::Find(hTCP);
  if (c == nullptr) {
    // Notes closes of sockets that are not open, a second close included, for the test to examine.
    world.closedNotOpen.push_back(hTCP);
    return;
  }
  c->closed = true;
}
