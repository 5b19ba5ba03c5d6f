// The Internet checksum over data still in a network controller's buffer.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_mac.h"

// The checksum of `len` bytes from the driver's read pointer, in the same
// form as TCPIP_Helper_CalcIPChecksum gives for the same bytes in memory
// (no seed). The read pointer ends `len` bytes further on; when the
// driver can give fewer (the frame ends first), the sum covers those. The
// bytes are fetched through MACGetArray, 20 at a time, so the stack cost
// stays small.
// Used by the Wi-Fi driver for its receive checksum slot.
[[nodiscard]] std::uint16_t TCPIP_Helper_CalcMACBufferIPChecksum(TCPIP_MAC_HANDLE hMac,
                                                                 std::uint16_t len);
