// UDP under the frame targets: what every datagram the board sends must be
// (its services are the DHCP client, the DNS client, the NetBIOS name
// service's answers and the discovery announcement: nothing else of the
// board sends UDP), and the messages the service targets wrap their inputs
// in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/fuzz/support/net_answers.h"
#include "tests/fuzz/support/net_harness.h"

namespace fuzzudp {

inline constexpr std::uint16_t kDhcpClientPort = 68;
inline constexpr std::uint16_t kDhcpServerPort = 67;
inline constexpr std::uint16_t kDnsPort = 53;
inline constexpr std::uint16_t kNbnsPort = 137;
inline constexpr std::uint16_t kAnnouncePort = 30303;

// The DHCP client's own message (UDP from 68 to 67): the one kind of
// datagram the board sends from 0.0.0.0 and to the limited broadcast.
[[nodiscard]] bool IsDhcpClientMessage(tcpip_wire::View ipPayload, std::uint8_t protocol);

// The announcement's record (UDP to port 30303, from a client port of its
// own): the one datagram the board sends to its subnet's broadcast
// address.
[[nodiscard]] bool IsAnnouncement(tcpip_wire::View ipPayload, std::uint8_t protocol);

// The answer check of the datagrams the board sends (net_answers.cpp).
void CheckDatagram(const fuzznet::Sent& s);

// A scene with a UDP echo service on port 7: a server socket, and after
// every record the application's part, each datagram read and sent back
// to whoever sent it (which the answer check then allows, from port 7).
void SetUpEcho();
void Echo();
void TearDownEcho();

// A datagram from `src`:`sport` to the board's `dport`, in a frame from
// `srcMac` to `dstMac`, its checksums made.
[[nodiscard]] fuzznet::Bytes Datagram(const MAC_ADDR& srcMac, const MAC_ADDR& dstMac, const IPV4_ADDR& src,
                                      const IPV4_ADDR& dst, std::uint16_t sport, std::uint16_t dport,
                                      const std::uint8_t* data, std::size_t len);

}  // namespace fuzzudp
