// The fixture of the stack manager's tests: a fresh board with the debug
// and console channels on UART 2 (as the system binds them), the test MAC in
// the image's flavour, the fake modules, and the configuration tables the
// tests start the stack from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tcpip/core/tcpip_manager.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/tcpip/core/stack_fakes.h"
#include "tests/unit/support/testmac/testmac.h"

namespace stacktest {

#if TCPIP_STACK_TEST_WIFI
inline constexpr bool kWifi = true;
inline constexpr const char* kIfName = "WRX700";
inline constexpr TCPIP_STACK_MODULE kMacId = TCPIP_MODULE_MAC_WRX700;
inline constexpr testmac::Flavour kFlavour = testmac::Flavour::kWifi;
#else
inline constexpr bool kWifi = false;
inline constexpr const char* kIfName = "QEL9000";
inline constexpr TCPIP_STACK_MODULE kMacId = TCPIP_MODULE_MAC_QEL9000;
inline constexpr testmac::Flavour kFlavour = testmac::Flavour::kEthernet;
#endif

// The interface of the fixture's configuration: 192.168.2.105/24, static.
inline constexpr std::uint8_t kOurIp[4] = {192, 168, 2, 105};
inline constexpr MAC_ADDR kPeerMac = {{0x52, 0x54, 0x00, 0x01, 0x02, 0x03}};

// Exact texts of the reports: the console's, a levelled error print, and an
// error report (its file and line shown as F and L, see Normalised()).
std::string ErrorPrint(const std::string& text);
std::string Error(const std::string& text);
inline constexpr const char* kStarted = "TCP/IP Stack Initialization Started \n\r";
inline constexpr const char* kEnded = "TCP/IP Stack Initialization Ended - success \n\r";
inline constexpr const char* kAborting = "TCP/IP Stack Initialization failed - Aborting! \n\r";

// One Ethernet frame from the peer to us.
std::vector<std::uint8_t> EthFrame(const MAC_ADDR& src, std::uint16_t type,
                                   const std::vector<std::uint8_t>& payload);
// An IPv4 packet (20-byte header, then `dataLen` zero bytes) from
// 192.168.2.1 to `dst`, as a frame from `src`.
std::vector<std::uint8_t> Ipv4Frame(const MAC_ADDR& src, std::uint8_t protocol,
                                    const std::uint8_t dst[4], std::size_t dataLen = 26);

class StackTest : public smtest::BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The console output since the last call, with every error report's file
  // and line replaced by F and L.
  std::string Sent();
  // Runs `fn` with both channels unbound (nothing reaches the UART, so the
  // board allocates nothing) and answers the change of the general-purpose
  // heap's use.
  std::ptrdiff_t HeapChangeOf(const std::function<void()>& fn);


 public:
  // Starts the stack from the fixture's tables (one interface).
  bool Start();
  // The interface record (none while the stack is down).
  TCPIP_NET_IF* If0() const;
  // Runs passes of the stack with its trace emptied first.
  void Pass(int n = 1);

  TCPIP_NETWORK_CONFIG netConfig_{};
  // One row per fake module with its own configuration record, then the
  // driver's row.
  TCPIP_STACK_MODULE_CONFIG modConfig_[11]{};
  int moduleData_[11]{};
};

}  // namespace stacktest
