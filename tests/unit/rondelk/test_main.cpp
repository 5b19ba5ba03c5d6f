// The main program on the board: the boot transcript, the banner on the
// display, the heartbeat LED and the address report.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/regs/gpio.h"
#include "sim/devices/board.h"
#include "sim/devices/gpio.h"
#include "tcpip/core/tcpip_netif.h"
#include "tests/unit/rondelk/board_run.h"

namespace rondelktest {
namespace {

constexpr const char* kMounted = "SYS_Initialize: The nvpk2 File System is mounted.\r\n";
constexpr const char* kNotMounted = "SYS_Initialize: Failed to mount the nvpk2 File System! \r\n";
constexpr const char* kDemoStarts = "\r\n\n\n ---  TCPIP Demo Starts!  --- \r\n";
constexpr const char* kStackStart =
    "TCP/IP Stack Initialization Started \n\r"
    "TCP/IP Stack Initialization Ended - success \n\r";
constexpr const char* kInterface = "    Interface QEL9000 on host DUREDUZUR       - NBNS enabled\r\n";

// The application tasks' start output, on the main loop's second pass; the
// build's date and time as "DATE" and "TIME" (see Normalised).
constexpr const char* kAppStart =
    "\x1b[2J\x1b[H\r\n ---  Rondelk Starts!  ---\r\n\r\nversion: 0.1\r\nbuild date: DATE\r\n"
    "build time: TIME\r\nnetBIOS hostname: DUREDUZUR      \r\ninterface name: QEL9000\r\n"
    "mac address: 02544D414301\r\n\r\n";

// `firstPass`: what the main loop's first pass reports before it.
std::string Transcript(bool image, const std::string& firstPass = "") {
  return std::string(image ? kMounted : kNotMounted) + kDemoStarts + kStackStart + kInterface + firstPass +
         kAppStart;
}

// The console with the application's build date and time replaced.
std::string Normalised(const std::string& console) {
  std::string out = std::regex_replace(console, std::regex("build date: [^\r]*\r"), "build date: DATE\r");
  return std::regex_replace(out, std::regex("build time: [^\r]*\r"), "build time: TIME\r");
}

// Sets the interface's address as a DHCP lease would.
std::function<std::string()> SetAddress(std::uint32_t hostOrder) {
  return [hostOrder] {
    TCPIP_NET_IF* netIf = _TCPIPStackHandleToNet(TCPIP_STACK_NetHandle("QEL9000"));
    if (netIf == nullptr) return std::string("no interface");
    IPV4_ADDR addr{};
    addr.v[0] = static_cast<std::uint8_t>(hostOrder >> 24);
    addr.v[1] = static_cast<std::uint8_t>(hostOrder >> 16);
    addr.v[2] = static_cast<std::uint8_t>(hostOrder >> 8);
    addr.v[3] = static_cast<std::uint8_t>(hostOrder);
    IPV4_ADDR mask{};
    mask.Val = 0x00FFFFFFu;
    _TCPIPStackSetNetAddress(netIf, &addr, &mask, false);
    return std::string("set");
  };
}

std::function<std::string()> Snapshot() {
  return [] { return sim::board::LcdLine(1); };
}

// An erased or a broken image partition mounts all the same (the reader
// finds no files); only a mount record that cannot be allocated fails the
// mount. The start goes on to the stack and the main loop either way.
struct BootCase {
  const char* name;
  bool pageImage;
  bool brokenImage;
  bool mountOutOfMemory;
  bool mounted;
};

const BootCase kBoots[] = {
    {"the page image", true, false, false, true},
    {"no page image", false, false, false, true},
    {"a broken page image", true, true, false, true},
    {"no memory for the mount record", true, false, true, false},
};

TEST(MainProgram, BootTranscript) {
  for (const BootCase& c : kBoots) {
    SCOPED_TRACE(c.name);
    Scenario sc;
    sc.pageImage = c.pageImage;
    sc.brokenImage = c.brokenImage;
    sc.mountOutOfMemory = c.mountOutOfMemory;
    const Result r = RunBoard(sc);
    EXPECT_EQ(r.misuse, "");
    EXPECT_EQ(Normalised(r.console), Transcript(c.mounted));
    EXPECT_EQ(r.stop, "ran") << "main keeps looping";
  }
}

// The version banner, then (the application tasks' start) the MAC address.
TEST(MainProgram, BannerOnTheDisplay) {
  const Result r = RunBoard({});
  ASSERT_GE(r.lcdShown.size(), 2u);
  EXPECT_EQ(r.lcdShown[0], "[Strandmesh v6.0.] [                ]");
  EXPECT_EQ(r.lcdShown.back(), "[MAC:02544D414301] [                ]");
  EXPECT_EQ(r.lcd0, "MAC:02544D414301");
}

// With 500 ticks a second LED 0 flips every 250 ticks: on for half a
// second, off for half a second, the first flip (on) half a second after
// the tick started.
TEST(MainProgram, HeartbeatAtTwoFlipsASecond) {
  Scenario sc;
  sc.sampleLed0 = true;
  sc.runFor = 3200 * kMs;
  const Result r = RunBoard(sc);
  EXPECT_EQ(r.misuse, "");
  ASSERT_EQ(r.led0Levels, "101010");
  for (std::size_t i = 1; i < r.led0Changes.size(); ++i) {
    const sim::Nanos gap = r.led0Changes[i] - r.led0Changes[i - 1];
    EXPECT_GE(gap, 499 * kMs) << "change " << i;
    EXPECT_LE(gap, 501 * kMs) << "change " << i;
  }
}

// Someone else (the web form, the application) switches LED 0 on between
// two beats: the next beat flips what the latch holds, so the LED goes off
// (a private copy of the state would have switched it "on" again).
TEST(MainProgram, HeartbeatFlipsTheLatchAsItIs) {
  Scenario sc;
  sc.sampleLed0 = true;
  sc.runFor = 1700 * kMs;
  sc.at.push_back({1200 * kMs, [] {
                     sim::Gpio& gpio = sim::board::GpioDevice();
                     const std::uint32_t lat = gpio.Lat(sim::pins::A);
                     gpio.Write(LATA.addr, lat | 1u, lat);
                     return std::string();
                   }});
  const Result r = RunBoard(sc);
  EXPECT_EQ(r.misuse, "");
  // on at 0.5 s, off at 1.0 s, on by the test at 1.2 s, off at 1.5 s.
  ASSERT_EQ(r.led0Levels, "1010");
  EXPECT_NEAR(static_cast<double>(r.led0Changes[3]), static_cast<double>(r.led0Changes[1] + 500 * kMs),
              static_cast<double>(2 * kMs));
}

TEST(MainProgram, AddressReportedWhenItChanges) {
  Scenario sc;
  sc.runFor = 1500 * kMs;
  sc.at = {
      {500 * kMs, SetAddress(0x0A000005u)},  // 10.0.0.5
      {600 * kMs, Snapshot()},
      {700 * kMs, SetAddress(0x0A000005u)},  // the same again: nothing to report
      {800 * kMs, SetAddress(0xFFFFFFFEu)},  // 255.255.255.254, the longest text
      {900 * kMs, SetAddress(0)},            // back to nothing
  };
  const Result r = RunBoard(sc);
  EXPECT_EQ(r.misuse, "");
  EXPECT_EQ(Normalised(r.console), Transcript(true) +
                           "Interface Name is: QEL9000\r\nNew IP Address is: 10.0.0.5\r\n"
                           "Interface Name is: QEL9000\r\nNew IP Address is: 255.255.255.254\r\n"
                           "Interface Name is: QEL9000\r\nNew IP Address is: 0.0.0.0\r\n");
  ASSERT_EQ(r.hooks.size(), 5u);
  EXPECT_EQ(r.hooks[1], "10.0.0.5        ") << "the address on the display's second line";
  EXPECT_EQ(r.lcd1, "0.0.0.0         ");
}

// The test-only static address: the interface starts with it, without its
// DHCP client, and the first pass reports it.
TEST(MainProgram, StaticAddressSetting) {
  Scenario sc;
  sc.runFor = 500 * kMs;
  sc.settings = {{"test.static_address", "192.168.77.2/24"}, {"test.static_gateway", "192.168.77.1"}};
  sc.at = {{400 * kMs, [] {
              const TCPIP_NET_HANDLE h = TCPIP_STACK_NetHandle("QEL9000");
              char text[64];
              std::snprintf(text, sizeof text, "%08x %08x %08x", TCPIP_STACK_NetMask(h),
                            TCPIP_STACK_NetGatewayAddress(h), TCPIP_STACK_NetPriDNSAddress(h));
              return std::string(text);
            }}};
  const Result r = RunBoard(sc);
  EXPECT_EQ(r.misuse, "");
  EXPECT_EQ(Normalised(r.console),
            Transcript(true, "Interface Name is: QEL9000\r\nNew IP Address is: 192.168.77.2\r\n"));
  ASSERT_EQ(r.hooks.size(), 1u);
  EXPECT_EQ(r.hooks[0], "00ffffff 014da8c0 014da8c0");
  // The address on the second line, until the application tasks' start
  // writes the first line, which redraws the second from blanks.
  ASSERT_GE(r.lcdShown.size(), 3u);
  EXPECT_EQ(r.lcdShown[1], "[Strandmesh v6.0.] [192.168.77.2    ]");
  EXPECT_EQ(r.lcdShown[2], "[MAC:02544D414301] [                ]");
}

}  // namespace
}  // namespace rondelktest
