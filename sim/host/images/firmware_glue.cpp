/*
 * Reads the --mac text into six bytes, answers control commands from the stack's counters and
 * heap, and turns the application's verdict on a setting into the launcher's. The command handlers
 * keep nothing between calls: they read the stack at the moment a command runs and write one line
 * of name=value pairs. The tables tie the names in that line to the stack's enumerators, and the
 * assertion behind each table ties its length to the enumeration. An image calls the parser while
 * setting up its devices, the registration once the control socket exists, and the settings
 * function before the firmware starts.
 */
#include "sim/host/images/firmware_glue.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "rondelk/app_settings.h"
#include "tcpip/core/tcpip_heap.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/icmp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tcpip/services/announce.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dns.h"
#include "tcpip/services/nbns.h"
#include "tcpip/transport/tcp.h"
#include "tcpip/transport/udp.h"

namespace sim::host::images {
namespace {

// The stack's drop counters by name, one per reason, in the order the
// modules check them: a test that sends a frame which must get no answer
// reads them before and after and names the one that moved.
struct ArpDrop {
  const char* name;
  ARP_RX_DROP reason;
};
// The row order sets only the order in the reply. The counter is fetched by the enumerator in the
// row, not by the row's index, so moving a row cannot put a count under another name.
constexpr ArpDrop kArpDrops[] = {
    {"arp_short", ARP_DROP_SHORT},
    {"arp_hw_type", ARP_DROP_HW_TYPE},
    {"arp_protocol", ARP_DROP_PROTOCOL},
    {"arp_addr_len", ARP_DROP_ADDR_LEN},
    {"arp_no_address", ARP_DROP_NO_ADDRESS},
    {"arp_bad_sender_mac", ARP_DROP_BAD_SENDER_MAC},
    {"arp_bad_sender_ip", ARP_DROP_BAD_SENDER_IP},
    {"arp_address_conflict", ARP_DROP_ADDRESS_CONFLICT},
};
// A reason added to the stack without a row here stops the build. The assertion compares lengths
// and not contents, so a new row must carry the new enumerator.
static_assert(std::size(kArpDrops) == ARP_DROP_COUNT, "a name for every ARP drop reason");

struct Ipv4Drop {
  const char* name;
  IPV4_RX_DROP reason;
};
constexpr Ipv4Drop kIpv4Drops[] = {
    {"ipv4_short", IPV4_DROP_SHORT},
    {"ipv4_version", IPV4_DROP_VERSION},
    {"ipv4_header_length", IPV4_DROP_HEADER_LENGTH},
    {"ipv4_total_length_short", IPV4_DROP_TOTAL_LENGTH_SHORT},
    {"ipv4_total_length_long", IPV4_DROP_TOTAL_LENGTH_LONG},
    {"ipv4_checksum", IPV4_DROP_CHECKSUM},
    {"ipv4_fragment", IPV4_DROP_FRAGMENT},
    {"ipv4_source", IPV4_DROP_SOURCE},
    {"ipv4_destination", IPV4_DROP_DESTINATION},
    {"ipv4_sender_hardware", IPV4_DROP_SENDER_HARDWARE},
};
static_assert(std::size(kIpv4Drops) == IPV4_DROP_COUNT, "a name for every IPv4 drop reason");

struct IcmpDrop {
  const char* name;
  ICMP_RX_DROP reason;
};
constexpr IcmpDrop kIcmpDrops[] = {
    {"icmp_short", ICMP_DROP_SHORT},
    {"icmp_not_echo", ICMP_DROP_NOT_ECHO},
    {"icmp_source", ICMP_DROP_SOURCE},
    {"icmp_destination", ICMP_DROP_DESTINATION},
    {"icmp_checksum", ICMP_DROP_CHECKSUM},
    {"icmp_tx_busy", ICMP_DROP_TX_BUSY},
    {"icmp_no_memory", ICMP_DROP_NO_MEMORY},
};
static_assert(std::size(kIcmpDrops) == ICMP_DROP_COUNT, "a name for every ICMP drop reason");

struct TcpDrop {
  const char* name;
  TCP_RX_DROP reason;
};
constexpr TcpDrop kTcpDrops[] = {
    {"tcp_short", TCP_DROP_SHORT},
    {"tcp_address", TCP_DROP_ADDRESS},
    {"tcp_checksum", TCP_DROP_CHECKSUM},
    {"tcp_data_offset", TCP_DROP_DATA_OFFSET},
    {"tcp_no_socket", TCP_DROP_NO_SOCKET},
    {"tcp_no_packet", TCP_DROP_NO_PACKET},
};
static_assert(std::size(kTcpDrops) == TCP_DROP_COUNT, "a name for every TCP drop reason");

struct UdpDrop {
  const char* name;
  UDP_RX_DROP reason;
};
constexpr UdpDrop kUdpDrops[] = {
    {"udp_short", UDP_DROP_SHORT},
    {"udp_length", UDP_DROP_LENGTH},
    {"udp_checksum", UDP_DROP_CHECKSUM},
    {"udp_own_source", UDP_DROP_OWN_SOURCE},
    {"udp_no_socket", UDP_DROP_NO_SOCKET},
};
static_assert(std::size(kUdpDrops) == UDP_DROP_COUNT, "a name for every UDP drop reason");

struct DhcpDrop {
  const char* name;
  DHCP_RX_DROP reason;
};
constexpr DhcpDrop kDhcpDrops[] = {
    {"dhcp_short", DHCP_DROP_SHORT},
    {"dhcp_not_reply", DHCP_DROP_NOT_REPLY},
    {"dhcp_xid", DHCP_DROP_XID},
    {"dhcp_chaddr", DHCP_DROP_CHADDR},
    {"dhcp_option_length", DHCP_DROP_OPTION_LENGTH},
    {"dhcp_no_server_id", DHCP_DROP_NO_SERVER_ID},
    {"dhcp_server_id", DHCP_DROP_SERVER_ID},
    {"dhcp_bad_address", DHCP_DROP_BAD_ADDRESS},
    {"dhcp_unexpected", DHCP_DROP_UNEXPECTED},
};
static_assert(std::size(kDhcpDrops) == DHCP_DROP_COUNT, "a name for every DHCP drop reason");

// The DNS client's replies that answered nothing (an answer is no drop).
struct DnsDrop {
  const char* name;
  DNS_REPLY_OUTCOME outcome;
};
constexpr DnsDrop kDnsDrops[] = {
    {"dns_foreign_id", DNS_REPLY_FOREIGN_ID},
    {"dns_malformed", DNS_REPLY_MALFORMED},
    {"dns_no_answer", DNS_REPLY_NO_ANSWER},
};
// The one outcome without a row is the answer, hence the + 1: three rows here mean a
// DNS_REPLY_COUNT of four.
static_assert(std::size(kDnsDrops) + 1 == DNS_REPLY_COUNT, "a name for every DNS reply refused");

// The name service's queries and questions left unanswered.
struct NbnsDrop {
  const char* name;
  NBNS_RX_DROP reason;
};
constexpr NbnsDrop kNbnsDrops[] = {
    {"nbns_outside_subnet", NBNS_DROP_OUTSIDE_SUBNET},
    {"nbns_short", NBNS_DROP_SHORT},
    {"nbns_not_query", NBNS_DROP_NOT_QUERY},
    {"nbns_truncated", NBNS_DROP_TRUNCATED},
    {"nbns_malformed", NBNS_DROP_MALFORMED},
    {"nbns_not_nb", NBNS_DROP_NOT_NB},
    {"nbns_label", NBNS_DROP_LABEL},
    {"nbns_scope", NBNS_DROP_SCOPE},
    {"nbns_unknown_name", NBNS_DROP_UNKNOWN_NAME},
    {"nbns_no_room", NBNS_DROP_NO_ROOM},
};
static_assert(std::size(kNbnsDrops) == NBNS_DROP_COUNT, "a name for every NBNS drop reason");

// The announcement's requests that gave no record.
struct AnnounceDrop {
  const char* name;
  ANNOUNCE_RX_DROP reason;
};
constexpr AnnounceDrop kAnnounceDrops[] = {
    {"announce_not_request", ANNOUNCE_DROP_NOT_REQUEST},
    {"announce_not_linked", ANNOUNCE_DROP_NOT_LINKED},
};
static_assert(std::size(kAnnounceDrops) == ANNOUNCE_DROP_COUNT, "a name for every announcement drop reason");

// Puts the space before a pair and only when something is already there, so repeated calls give
// "arp_short=0 arp_hw_type=2" with no blank at either end. Text already in the reply stays in
// front of the first pair.
void AppendCounter(std::string* reply, const char* name, std::uint32_t value) {
  if (!reply->empty()) *reply += ' ';
  *reply += name;
  *reply += '=';
  *reply += std::to_string(value);
}

}  // namespace

// Use out only after a true result: a text of the wrong shape leaves it untouched, but a multicast
// address has been written to it by the time it is refused. The error text is set only on failure.
bool ParseFactoryAddress(const std::string& text, std::uint8_t out[6], std::string* error) {
  unsigned b[6];
  char tail = 0;
  // Seventeen characters are six pairs and five colons. The length turns away "2:51:e9:0:90:1",
  // whose single digits %2x would accept. The %c catches what the length cannot:
  // "2:51:e9:00:90:01x" also has 17 characters, but converts seven items instead of six.
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
    *error = "--mac needs an address like 02:51:e9:00:90:01, not '" + text + "'";
    return false;
  }
  for (unsigned i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(b[i]);
  // The lowest bit of the first byte marks a group address in Ethernet: 02 has it clear and
  // passes, 01 and the broadcast address's ff have it set.
  if ((out[0] & 1u) != 0) {
    *error = "--mac " + text + " is a multicast address";
    return false;
  }
  return true;
}

void AddStackCommands(ControlServer& server) {
  // Reading does not reset the counters, so a test takes the difference of two replies. The
  // modules follow one another from ARP up to the services, and words after the command are
  // ignored.
  server.AddCommand("drops", "drops", [](const std::vector<std::string>&, std::string* reply) {
    for (const ArpDrop& d : kArpDrops) AppendCounter(reply, d.name, ARPDropCount(d.reason));
    for (const Ipv4Drop& d : kIpv4Drops) AppendCounter(reply, d.name, TCPIP_IPV4_DropCount(d.reason));
    for (const IcmpDrop& d : kIcmpDrops) AppendCounter(reply, d.name, ICMPDropCount(d.reason));
    for (const TcpDrop& d : kTcpDrops) AppendCounter(reply, d.name, TCPDropCount(d.reason));
    for (const UdpDrop& d : kUdpDrops) AppendCounter(reply, d.name, UDPDropCount(d.reason));
    for (const DhcpDrop& d : kDhcpDrops) AppendCounter(reply, d.name, DHCPDropCount(d.reason));
    // This counter is kept by outcome rather than by drop reason. The replies that did answer are
    // counted there too, but have no row and so do not show up in "drops".
    for (const DnsDrop& d : kDnsDrops) AppendCounter(reply, d.name, DNSReplyCount(d.outcome));
    for (const NbnsDrop& d : kNbnsDrops) AppendCounter(reply, d.name, NBNSDropCount(d.reason));
    for (const AnnounceDrop& d : kAnnounceDrops) AppendCounter(reply, d.name, TCPIP_ANNOUNCE_DropCount(d.reason));
    return true;
  });
  // What TCP sent again on a retransmission timeout, over every socket: a
  // test of a load on a clean link reads it before and after, and a
  // stall the board caused shows as a count, not only as a slow answer.
  server.AddCommand("tcp", "tcp (segments sent again on a retransmission timeout)",
                    [](const std::vector<std::string>&, std::string* reply) {
                      AppendCounter(reply, "retransmissions", TCPRetransmissionCount());
                      return true;
                    });
  // The stack's private heap: what is free of it now and the fewest bytes
  // free since the stack started or since "heap restart" (0 while the stack
  // is down). A test compares the first before and after a load; a
  // benchmark reads how close a load came to running it out.
  server.AddCommand("heap", "heap [restart] (the stack heap's free bytes, now and at the least)",
                    [](const std::vector<std::string>& args, std::string* reply) {
                      // The handle is fetched anew for each command and not kept, because the
                      // stack may have gone down or started again since the last one.
                      const TCPIP_HEAP_HANDLE h = _TCPIP_IPV4_MemH();
                      // The first argument is the command word itself, so plain "heap" has size 1.
                      // "heap restart" goes on to the report below, which therefore shows the mark
                      // as it stands after the restart. Other forms, such as "heap now", get the
                      // usage text and leave the mark alone.
                      if (args.size() == 2 && args[1] == "restart") {
                        TCPIP_HEAP_RestartLowestFreeSize(h);
                      } else if (args.size() != 1) {
                        *reply = "heap or heap restart";
                        return false;
                      }
                      *reply = "free=" + std::to_string(TCPIP_HEAP_FreeSize(h)) +
                               " lowest=" + std::to_string(TCPIP_HEAP_LowestFreeSize(h));
                      return true;
                    });
}

// The launcher stops the program on any result but kOk, so what is returned here decides whether
// the board starts and which message the user sees.
SettingResult ApplyAppSetting(const char* key, const char* value) {
  switch (APP_SETTINGS_Set(key, value)) {
    case APP_SETTING_OK: return SettingResult::kOk;
    case APP_SETTING_UNKNOWN_KEY: return SettingResult::kUnknownKey;
    // Leaves the switch for the return below it, which also catches a result that has no case
    // here: it counts as a bad value and not as accepted.
    case APP_SETTING_BAD_VALUE: break;
  }
  return SettingResult::kBadValue;
}

}  // namespace sim::host::images
