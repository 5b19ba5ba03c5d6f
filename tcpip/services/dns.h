// The DNS client: turns a host name into an IPv4 address by asking the
// interface's DNS servers (primary, then secondary) over UDP port 53. It
// serves one user at a time and keeps no cache:
//
//   DNSBeginUsage -> DNSResolve -> DNSIsResolved (on later passes, until it
//   stops answering DNS_RES_PENDING) -> DNSEndUsage
//
// A reply is parsed straight from the socket, every read bounded by the
// datagram: a count that claims more records than the data holds, a name
// that runs past the end, a compression pointer that does not point back
// before the name it continues (or too many of them) make the reply
// malformed, and a malformed reply, or one without a usable answer, counts
// as that server's failure. Only records of the answer section are taken,
// and only those whose owner is the name asked for or the target of a
// CNAME record before them in the same section (RFC 1034 3.6.2: "the
// server ... adds the CNAME RR to the response, and then looks up the
// original name's canonical name"); records in the other sections (glue,
// hints) are never taken as the answer.
//
// A name with an empty label, a label of more than 63 characters or more
// than 253 characters in all is refused without a query.
//
// Main loop only. DNSResolve, DNSIsResolved and DNSEndUsage trust their
// caller to be the one that DNSBeginUsage let in.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/transport/udp.h"

enum DNS_RESOLVE_TYPE : std::uint8_t {
  DNS_TYPE_A = 1,
  DNS_TYPE_MX = 15,
  DNS_TYPE_AAAA = 28,
};

enum DNS_RESULT : std::int8_t {
  DNS_RES_OK = 0,
  DNS_RES_PENDING = 1,        // the resolution runs
  DNS_RES_NO_ENTRY = -1,      // idle, asked for another name, or the name was refused
  DNS_RES_CACHE_FULL = -2,    // not returned
  DNS_RES_OPEN_TMO = -3,      // no socket, or its next hop unresolved, within a second
  DNS_RES_SERVER_TMO = -4,    // every server failed, or none is set
  DNS_RES_NO_INTERFACE = -10,
  DNS_RES_BUSY = -11,         // another user holds the client
  DNS_RES_ARP_TMO = -12,      // not returned
};

enum DNS_STATE : std::uint8_t {
  DNS_IDLE = 0,
  DNS_START = 1,
  DNS_OPEN_SOCKET = 2,
  DNS_QUERY = 3,
  DNS_GET_RESULT = 4,
  DNS_FAIL_ARP = 5,  // not entered
  DNS_FAIL_SERVER = 6,
  DNS_DONE = 7,
  DNS_FAIL_ARP_TMO = 8,  // not entered
  DNS_FAIL_OPEN_TMO = 9,
  DNS_FAIL_SERVER_TMO = 10,
};

// The module's configuration record: no fields; the table passes none.
struct DNS_CLIENT_MODULE_CONFIG {
  std::uint8_t unused;
};

// What became of the replies that came for a query, one counter each.
enum DNS_REPLY_OUTCOME : std::uint8_t {
  DNS_REPLY_FOREIGN_ID = 0,  // another identifier: dropped, the wait goes on
  DNS_REPLY_MALFORMED,       // counts, names or data beyond the datagram
  DNS_REPLY_NO_ANSWER,       // whole, but no usable record for the name
  DNS_REPLY_ANSWERED,
  DNS_REPLY_COUNT,
};

// ---- Module entries ------------------------------------------------------------------------
[[nodiscard]] bool DNSClientInit(const TCPIP_STACK_MODULE_CTRL* stackData,
                                 const DNS_CLIENT_MODULE_CONFIG* dnsData);
void DNSClientDeInit(const TCPIP_STACK_MODULE_CTRL* stackData);
// One step; run per interface and pass after the receive dispatch (the
// interface is not used).
bool DNSClientTask(TCPIP_NET_IF* pNet);

// ---- The user's calls ---------------------------------------------------------------------------
// Claims the client on the interface given, else the one used last, else
// the default one (the first of them that is up); the servers are taken
// from that interface now.
[[nodiscard]] DNS_RESULT DNSBeginUsage(TCPIP_NET_HANDLE netH);
// Starts resolving `Hostname` (the text up to its end or to '/', ',' or
// '>'), which must stay valid and unchanged until the result is fetched. A
// dotted IPv4 address resolves at once. Always DNS_RES_OK.
DNS_RESULT DNSResolve(const char* Hostname, DNS_RESOLVE_TYPE Type);
// The result for `HostName` (the same text as given to DNSResolve). With
// DNS_RES_OK the address is written to `HostIP`: 4 bytes, or 16 for an
// AAAA answer (the caller then gives room for an IP_MULTI_ADDRESS).
[[nodiscard]] DNS_RESULT DNSIsResolved(const char* HostName, void* HostIP);
// Releases the client (and its socket). Always DNS_RES_OK.
DNS_RESULT DNSEndUsage(TCPIP_NET_HANDLE netH);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] DNS_STATE DNSState();
[[nodiscard]] std::uint32_t DNSReplyCount(DNS_REPLY_OUTCOME outcome);
