// The settings file (--settings FILE) as the simulator reads it and hands
// it to the application's settings record, line by line, as the launcher
// does. A file is either refused with the line it stumbled on and nothing
// of any value, or read into keys without blanks and trimmed values, each
// on the line it came from. A value the record takes leaves it holding
// addresses the stack can parse, a prefix mask, every text terminated; a
// value it refuses leaves it as it was. The address is one a station can
// hold (no "this network", loopback, multicast or reserved address, not
// its subnet's first or last on a subnet of more than two), the gateway
// such an address or none. The stack's interface table made from the
// record names those addresses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rondelk/app_config.h"
#include "rondelk/app_settings.h"
#include "sim/host/settings_file.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tests/fuzz/support/c_heap.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace {

constexpr std::size_t kMaxText = 4096;

bool Terminated(const char* s) { return std::memchr(s, 0, APP_SETTINGS_ADDRESS_LEN + 1) != nullptr; }

bool ParsesAsAddress(const char* s, IPV4_ADDR* a) { return s[0] != '\0' && TCPIP_HELPER_StringToIPAddress(s, a); }

// Neither "this network" (0/8), loopback (127/8), multicast nor reserved.
bool Unicast(const IPV4_ADDR& a) { return a.v[0] != 0 && a.v[0] != 127 && a.v[0] < 224; }

void CheckRecord() {
  const APP_SETTINGS* r = APP_SETTINGS_Get();
  FUZZ_CHECK(Terminated(r->testStaticAddress) && Terminated(r->testStaticMask) && Terminated(r->testStaticGateway),
             "a text of the record is not terminated");
  IPV4_ADDR a{};
  FUZZ_CHECK(ParsesAsAddress(r->testStaticGateway, &a), "the gateway '%s' is no address", r->testStaticGateway);
  FUZZ_CHECK(a.Val == 0 || Unicast(a), "the gateway %s is no station's", r->testStaticGateway);
  if (r->testStaticAddress[0] == '\0') {
    FUZZ_CHECK(r->testStaticMask[0] == '\0', "a mask without an address");
    FUZZ_CHECK(APP_SETTINGS_NetworkConfig(TCPIP_HOSTS_CONFIGURATION) == TCPIP_HOSTS_CONFIGURATION,
               "no static address, yet not the configured table");
    return;
  }
  FUZZ_CHECK(ParsesAsAddress(r->testStaticAddress, &a), "the address '%s' is no address", r->testStaticAddress);
  IPV4_ADDR m{};
  FUZZ_CHECK(ParsesAsAddress(r->testStaticMask, &m), "the mask '%s' is no address", r->testStaticMask);
  const std::uint32_t mask = static_cast<std::uint32_t>(m.v[0]) << 24 | m.v[1] << 16 | m.v[2] << 8 | m.v[3];
  FUZZ_CHECK(mask != 0 && (~mask & (~mask + 1)) == 0, "the mask %s is not a prefix", r->testStaticMask);
  FUZZ_CHECK(Unicast(a), "the address %s is no station's", r->testStaticAddress);
  const std::uint32_t ip = static_cast<std::uint32_t>(a.v[0]) << 24 | a.v[1] << 16 | a.v[2] << 8 | a.v[3];
  if (~mask > 1u) {
    FUZZ_CHECK((ip & ~mask) != 0 && (ip & ~mask) != ~mask, "the address %s/%s names its subnet or its broadcast",
               r->testStaticAddress, r->testStaticMask);
  }
  const TCPIP_NETWORK_CONFIG* c = APP_SETTINGS_NetworkConfig(TCPIP_HOSTS_CONFIGURATION);
  FUZZ_CHECK(c != TCPIP_HOSTS_CONFIGURATION && std::strcmp(c->ipAddr, r->testStaticAddress) == 0 &&
                 std::strcmp(c->ipMask, r->testStaticMask) == 0 &&
                 std::strcmp(c->gateway, r->testStaticGateway) == 0 && c->startFlags == TCPIP_NETWORK_CONFIG_NONE,
             "the interface table does not carry the static address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const long liveBlocks = fuzzheap::LiveBlocks();
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxText ? size : kMaxText);
  std::vector<sim::host::Setting> settings;
  std::string error;
  APP_SETTINGS_Defaults();
  if (!sim::host::ParseSettings(text, "fuzz.conf", &settings, &error)) {
    // The reason names the file and the line, and holds nothing else.
    const std::string prefix = "fuzz.conf:";
    const std::string suffix = ": not a 'key = value' line";
    FUZZ_CHECK(error.size() > prefix.size() + suffix.size() && error.compare(0, prefix.size(), prefix) == 0 &&
                   error.compare(error.size() - suffix.size(), suffix.size(), suffix) == 0,
               "the refusal '%s'", error.c_str());
    const std::string line = error.substr(prefix.size(), error.size() - prefix.size() - suffix.size());
    FUZZ_CHECK(line.find_first_not_of("0123456789") == std::string::npos && line[0] != '0',
               "the refusal names line '%s'", line.c_str());
    return 0;
  }
  unsigned lastLine = 0;
  for (const sim::host::Setting& s : settings) {
    FUZZ_CHECK(!s.key.empty() && s.key.find_first_of(" \t") == std::string::npos && s.key[0] != '#',
               "the key '%s'", s.key.c_str());
    FUZZ_CHECK(s.line > lastLine, "line %u after line %u", s.line, lastLine);
    lastLine = s.line;
    FUZZ_CHECK(s.value.empty() || (s.value.find_first_of(" \t\r", 0) != 0 &&
                                   s.value.find_last_of(" \t\r") != s.value.size() - 1),
               "a value with blanks around it");
    const APP_SETTINGS before = *APP_SETTINGS_Get();
    // The record reads NUL-terminated texts, as the launcher hands them.
    const APP_SETTING_RESULT r = APP_SETTINGS_Set(s.key.c_str(), s.value.c_str());
    FUZZ_CHECK(r == APP_SETTING_OK || r == APP_SETTING_UNKNOWN_KEY || r == APP_SETTING_BAD_VALUE, "result %u", r);
    if (r != APP_SETTING_OK) {
      FUZZ_CHECK(std::memcmp(&before, APP_SETTINGS_Get(), sizeof before) == 0,
                 "a refused setting of '%s' changed the record", s.key.c_str());
    }
    CheckRecord();
  }
  APP_SETTINGS_Defaults();
  settings.clear();
  FUZZ_CHECK(fuzzheap::LiveBlocks() == liveBlocks, "%ld blocks of the heap not given back",
             fuzzheap::LiveBlocks() - liveBlocks);
  return 0;
}
