/*
 * Builds the known starting state for each stack manager test and turns what the stack does into
 * text and numbers that can be compared exactly. SetUp prepares the board, channels, fakes and
 * test MAC and fills the tables, but leaves starting the stack to the test, which may edit the
 * tables before calling Start. Console output is read through Sent, which masks file names and
 * line numbers so that moving source lines breaks no expectation. MAC calls reach the shared trace
 * through MacTrace, and Pass empties that trace before running the stack.
 */
#include "tests/unit/tcpip/core/stack_fixture.h"

#include <algorithm>
#include <cstring>

#include "system/sys_debug.h"
#include "tests/unit/support/firmware_reset.h"
#include "tests/unit/support/inet_checksum.h"

namespace stacktest {
namespace {

// The type goes into the name itself, so a trace entry reads as a word and not as a number.
const char* TypeName(std::uint32_t type) {
  switch (type) {
    case 0:
      return "getHeader:none";
    case TCPIP_ETHER_TYPE_IPV4:
      return "getHeader:ipv4";
    case TCPIP_ETHER_TYPE_ARP:
      return "getHeader:arp";
    case TCPIP_ETHER_TYPE_IPV6:
      return "getHeader:ipv6";
    default:
      return "getHeader:other";
  }
}

// The test MAC's calls, named for the stack's trace.
void MacTrace(const char* what, std::uint32_t arg) {
  // Arguments are kept only for "ack" and "getPending"; "flush" is dropped entirely, and other
  // names are traced without their argument.
  if (std::strcmp(what, "getHeader") == 0) {
    fakes::Trace(TypeName(arg), 0);
  } else if (std::strcmp(what, "macInit") == 0) {
    const auto res = static_cast<std::int32_t>(arg);
    fakes::Trace(res == TCPIP_MAC_RES_OK        ? "macInit:ok"
                 : res == TCPIP_MAC_RES_PENDING ? "macInit:pending"
                                                : "macInit:error",
                 0);
  } else if (std::strcmp(what, "ack") == 0 || std::strcmp(what, "getPending") == 0) {
    fakes::Trace(what, arg);
  } else if (std::strcmp(what, "flush") != 0) {
    fakes::Trace(what, 0);
  }
}

// Replaces the text between each `before` and the next `after`, keeping both markers. An unclosed
// `before` ends the scan with the rest untouched. `before` must not be empty, or the search would
// not advance.
void ReplaceRun(std::string& s, const std::string& before, const std::string& after,
                const char* with) {
  std::size_t at = 0;
  while ((at = s.find(before, at)) != std::string::npos) {
    const std::size_t from = at + before.size();
    const std::size_t to = s.find(after, from);
    if (to == std::string::npos) return;
    s.replace(from, to - from, with);
    at = from;
  }
}

}  // namespace

std::string ErrorPrint(const std::string& text) { return "\nSYS_ERROR_PRINT issued: " + text; }

std::string Error(const std::string& text) {
  return "\nSYS_ERROR occurred in file F on line L. " + text;
}

// Short frames are zero-padded to 60 bytes, the Ethernet minimum without the check sequence: 14
// header bytes and 10 of payload still give 60.
std::vector<std::uint8_t> EthFrame(const MAC_ADDR& src, std::uint16_t type,
                                   const std::vector<std::uint8_t>& payload) {
  // Sized first and filled in place: GCC 12 at -O2 mistakes an insert of
  // the 6-byte address for a read past it.
  std::vector<std::uint8_t> f(std::max<std::size_t>(14 + payload.size(), 60), 0);
  std::copy_n(testmac::kOwnAddress.v, 6, f.begin());
  std::copy_n(src.v, 6, f.begin() + 6);
  f[12] = static_cast<std::uint8_t>(type >> 8);
  f[13] = static_cast<std::uint8_t>(type);
  std::copy(payload.begin(), payload.end(), f.begin() + 14);
  return f;
}

std::vector<std::uint8_t> Ipv4Frame(const MAC_ADDR& src, std::uint8_t protocol,
                                    const std::uint8_t dst[4], std::size_t dataLen) {
  const auto total = static_cast<std::uint16_t>(20 + dataLen);
  std::vector<std::uint8_t> p = {
      0x45, 0x00, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
      0x00, 0x01, 0x00, 0x00, 64, protocol, 0x00, 0x00, 192, 168, 2, 1,
      dst[0], dst[1], dst[2], dst[3]};
  // Needs the finished header, since the sum covers its 20 bytes; the data added afterwards is
  // outside it.
  smtest::StoreInetChecksum(p.data(), 20, 10);
  p.resize(total, 0);
  return EthFrame(src, TCPIP_ETHER_TYPE_IPV4, p);
}

void StackTest::SetUp() {
  BoardTest::SetUp();
  smtest::FirmwareReportingFromReset();
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  fakes::Reset();
  fakes::ResetModules();
  testmac::Reset(kFlavour);
  testmac::SetTrace(MacTrace);

  netConfig_ = TCPIP_NETWORK_CONFIG{kIfName,       "DUREDUZUR",     "02:8a:5c:00:00:00",
                                    "192.168.2.105", "255.255.255.0", "192.168.2.1",
                                    "192.168.2.1",   "0.0.0.0",       "full",
                                    TCPIP_NETWORK_CONFIG_NONE};
  for (int i = 0; i < fakes::kModules; ++i) {
    modConfig_[i] = TCPIP_STACK_MODULE_CONFIG{fakes::kModuleIds[i], &moduleData_[i]};
  }
  modConfig_[10] = TCPIP_STACK_MODULE_CONFIG{kMacId, &moduleData_[10]};
  (void)Sent();
}

// The stack goes down first, so misuse of the MAC during shutdown is reported too.
void StackTest::TearDown() {
  TCPIP_STACK_DeInit();
  for (const char* m : testmac::misuse()) ADD_FAILURE() << "test MAC: " << m;
  BoardTest::TearDown();
}

std::string StackTest::Sent() {
  // Reports are synchronous up to the last character in the transmitter.
  AdvanceMs(2);
  std::string s = TakeConsole();
  for (const std::string kind : {"SYS_ERROR", "SYS_ASSERT"}) {
    ReplaceRun(s, kind + " occurred in file ", " on line ", "F");
    ReplaceRun(s, kind + " occurred in file F on line ", ". ", "L");
  }
  // The heap's report of a failed allocation names the manager's line.
  ReplaceRun(s, "failed in module 31 line ", "\r\n", "L");
  return s;
}

std::ptrdiff_t StackTest::HeapChangeOf(const std::function<void()>& fn) {
  _SYS_CDEV_ENTRY* const debug = debug_handle;
  _SYS_CDEV_ENTRY* const console = console_handle;
  debug_handle = nullptr;
  console_handle = nullptr;
  const std::size_t before = fakes::GeneralHeapInUse();
  fn();
  const std::size_t after = fakes::GeneralHeapInUse();
  debug_handle = debug;
  console_handle = console;
  // Both sizes are made signed before subtracting, so a drop from 100 to 60 bytes answers -40.
  return static_cast<std::ptrdiff_t>(after) - static_cast<std::ptrdiff_t>(before);
}

// The 11 rows are the ten fake modules and the MAC driver.
bool StackTest::Start() { return TCPIP_STACK_Init(&netConfig_, 1, modConfig_, 11); }

TCPIP_NET_IF* StackTest::If0() const {
  return _TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(0));
}

void StackTest::Pass(int n) {
  // Cleared once, so the trace holds the calls of all `n` passes together.
  fakes::TraceReset();
  for (int i = 0; i < n; ++i) TCPIP_STACK_Task();
}

}  // namespace stacktest
