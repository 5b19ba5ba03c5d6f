// The NetBIOS name service: lets machines on the local network find the
// board by its NetBIOS name. It answers name queries (NB records, class IN)
// on UDP port 137 for the NetBIOS name of any interface that is up, with
// that interface's IPv4 address (RFC 1002, 4.2.13, a positive name query
// response). It only answers: it never registers or defends its name and
// never asks.
//
// One step per pass and interface (NBNSTask, after the receive dispatch):
// the socket is opened on the second pass and kept for the life of the
// stack. A query is read straight from the socket, every read bounded by
// the datagram, and judged in this order (each refusal has its counter):
// the sender must be in the interface's subnet; the header must be whole;
// it must be a query (R clear, opcode 0); then each question is read while
// the datagram lasts (a question count larger than the questions there
// ends with the last whole one). A question is answered when it is for NB
// in class IN and its name is a 32-character first-level encoded label of
// one of our names, with no scope, and the interface has an address. Each
// answer is a datagram of its own to the sender's address and port.
//
// Main loop only.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/transport/udp.h"

inline constexpr UDP_PORT NBNS_PORT = 137;

// The module's configuration record: no fields; the table passes none.
struct NBNS_MODULE_CONFIG {
  std::uint8_t unused;
};

enum TCPIP_NBNS_STAT : std::uint8_t {
  NBNS_HOME = 0,
  NBNS_OPEN_SOCKET = 1,
  NBNS_LISTEN = 2,
};

struct TCPIP_NBNS_DCPT {
  UDP_SOCKET uSkt;  // -1 when none
  TCPIP_NBNS_STAT sm;
};

// Why a query, or one of its questions, went unanswered, one counter each.
enum NBNS_RX_DROP : std::uint8_t {
  // The whole datagram:
  NBNS_DROP_OUTSIDE_SUBNET = 0,  // the sender is not on the interface's subnet
  NBNS_DROP_SHORT,               // fewer than the 12 header bytes
  NBNS_DROP_NOT_QUERY,           // a response, or an opcode other than query
  NBNS_DROP_TRUNCATED,           // a question (or the rest of the count) is not there
  NBNS_DROP_MALFORMED,           // a label type that does not say where the name ends
  // One question:
  NBNS_DROP_NOT_NB,              // a type other than NB or a class other than IN
  NBNS_DROP_LABEL,               // the name's label is not 32 characters of 'A' to 'P'
  NBNS_DROP_SCOPE,               // the name carries a scope
  NBNS_DROP_UNKNOWN_NAME,        // no interface that is up, with an address, has the name
  NBNS_DROP_NO_ROOM,             // the answer could not be written
  NBNS_DROP_COUNT,
};

// ---- Module entries ------------------------------------------------------------------------
// Always true; the first initialisation sets the service up.
[[nodiscard]] bool NBNSInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                            const NBNS_MODULE_CONFIG* pNbnsInit);
// The last de-initialisation closes the socket.
void NBNSDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
// One step for the interface; always true.
bool NBNSTask(TCPIP_NET_IF* pNetIf);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] const TCPIP_NBNS_DCPT* NBNSState();
[[nodiscard]] std::uint32_t NBNSDropCount(NBNS_RX_DROP reason);
