/*
 * Builds Ethernet, ARP, IPv4 and ICMP data byte by byte and runs the TCP/IP stack against a test
 * MAC. The builders write header fields in network byte order and can put out a wrong version,
 * length or checksum on request. SetUp brings the firmware's clock, tick and console to a known
 * state, Start then brings up the stack and notes its free heap, and TearDown compares the heap
 * with that note. Simulated time and the stack's tasks move on when the fixture's helpers drive
 * them.
 */
#include "tests/unit/ipv4/net_fixture.h"

#include <cstring>

#include "platform/plib_int.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tests/unit/support/firmware_reset.h"

namespace nettest {

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void Append(Bytes& b, const MAC_ADDR& m) { b.insert(b.end(), m.v, m.v + 6); }
void Append(Bytes& b, const Ip& ip) { b.insert(b.end(), ip.v, ip.v + 4); }

// The checked at() makes a frame that is too short throw instead of reading past its end.
std::uint16_t Get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}

MAC_ADDR MacAt(const Bytes& b, std::size_t at) {
  MAC_ADDR m;
  for (int i = 0; i < 6; ++i) m.v[i] = b.at(at + i);
  return m;
}

Ip IpAt(const Bytes& b, std::size_t at) {
  return Ip{{b.at(at), b.at(at + 1), b.at(at + 2), b.at(at + 3)}};
}

bool SameMac(const MAC_ADDR& a, const MAC_ADDR& b) { return std::memcmp(a.v, b.v, 6) == 0; }

// With pad set, short frames are filled with zeros to 60 bytes, the Ethernet minimum without the
// frame check sequence. An ARP packet of 28 bytes plus the 14-byte header gets 18 zeros.
Bytes EthFrame(const MAC_ADDR& dst, const MAC_ADDR& src, std::uint16_t type, const Bytes& payload,
               bool pad) {
  Bytes f;
  Append(f, dst);
  Append(f, src);
  Put16(f, type);
  f.insert(f.end(), payload.begin(), payload.end());
  while (pad && f.size() < 60) f.push_back(0);
  return f;
}

Bytes ArpPacket(const ArpFields& f) {
  Bytes b;
  Put16(b, f.htype);
  Put16(b, f.ptype);
  b.push_back(f.hlen);
  b.push_back(f.plen);
  Put16(b, f.op);
  Append(b, f.sha);
  Append(b, f.spa);
  Append(b, f.tha);
  Append(b, f.tpa);
  return b;
}

Bytes ArpFrame(const ArpFields& f) { return EthFrame(kBcastMac, f.sha, 0x0806, ArpPacket(f)); }

// A negative versionIhl or totalLength means "work it out": with 4 option bytes hlen is 24 and the
// first byte 0x46. Options have to come in multiples of 4 bytes, since the header length field
// counts 32-bit words.
Bytes Ipv4Packet(const Ipv4Fields& f, const Bytes& payload) {
  const std::size_t hlen = 20 + f.options.size();
  Bytes b;
  b.push_back(f.versionIhl >= 0 ? static_cast<std::uint8_t>(f.versionIhl)
                                : static_cast<std::uint8_t>(0x40 | (hlen / 4)));
  b.push_back(0);
  Put16(b, f.totalLength >= 0 ? static_cast<std::uint16_t>(f.totalLength)
                              : static_cast<std::uint16_t>(hlen + payload.size()));
  Put16(b, f.id);
  Put16(b, f.fragment);
  b.push_back(f.ttl);
  b.push_back(f.protocol);
  // The checksum field at offset 10 must be zero while the sum is taken; the result is copied in
  // afterwards.
  Put16(b, 0);
  Append(b, f.src);
  Append(b, f.dst);
  b.insert(b.end(), f.options.begin(), f.options.end());
  std::uint16_t cs = TCPIP_Helper_CalcIPChecksum(b.data(), static_cast<std::uint16_t>(hlen), 0);
  // Flips one bit in each byte, so the result differs from the right checksum whatever that was.
  if (f.badChecksum) cs = static_cast<std::uint16_t>(cs ^ 0x0101);
  std::memcpy(b.data() + 10, &cs, 2);  // the checksum's memory order is the wire's
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                  const Bytes& data) {
  Bytes b = {type, code, 0, 0};
  Put16(b, id);
  Put16(b, seq);
  b.insert(b.end(), data.begin(), data.end());
  const std::uint16_t cs = TCPIP_Helper_CalcIPChecksum(b.data(), static_cast<std::uint16_t>(b.size()), 0);
  std::memcpy(b.data() + 2, &cs, 2);
  return b;
}

// The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is seed and byte 256 is
// seed + 1, so data shifted by 256 bytes shows up.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

void NetTest::SetUp() {
  BoardTest::SetUp();
  smtest::FirmwareReportingFromReset();
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  // These globals outlive a single test, so they are put back before the tick is set up from the
  // clock.
  _SystemClockFreq = SYS_CLK_UNKNOWN;
  _SystemTickCount = 0;
  PLIB_INT_MultiVectorSelect();
  ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
  PLAT_IntEnable();
  testmac::Reset(testmac::Flavour::kEthernet);
  testmac::script().link = true;
  netConfig_ = TCPIP_NETWORK_CONFIG{"QEL9000",     "DUREDUZUR",    nullptr,   "192.168.77.2",
                                    "255.255.255.0", "192.168.77.1", "192.168.77.1", "0.0.0.0",
                                    "full",          TCPIP_NETWORK_CONFIG_NONE};
}

void NetTest::Start() {
  ASSERT_TRUE(TCPIP_STACK_Init(&netConfig_, 1, moduleConfig_, moduleConfigCount_));
  // The link poll runs on the stack's 100 ms tick.
  ASSERT_TRUE(RunUntil([this] { return _TCPIPStackIsNetLinked(If0()); },
                       [this] { RunFor(10); }, 50));
  (void)testmac::TakeSent();
  // Taken once the link is up, so that what the stack still holds from its start does not count as
  // a leak.
  heapBaseline_ = TCPIP_HEAP_FreeSize(Heap());
  (void)TakeConsole();
}

void NetTest::TearDown() {
  if (checkHeap_ && If0() != nullptr) {
    EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), heapBaseline_) << "stack heap not back to its baseline";
  }
  TCPIP_STACK_DeInit();
  // Read after the stack is down, so that misuse during the shutdown is reported too.
  for (const char* m : testmac::misuse()) ADD_FAILURE() << "test MAC: " << m;
  BoardTest::TearDown();
}

// Runs the stack's tasks without advancing the clock.
void NetTest::Pass(int n) {
  for (int i = 0; i < n; ++i) TCPIP_STACK_Task();
}

// Time moves in whole steps, so the total rounds up: 25 ms in steps of 10 advances 30. A step of 0
// would never end.
void NetTest::RunFor(std::uint64_t ms, std::uint64_t stepMs) {
  for (std::uint64_t t = 0; t < ms; t += stepMs) {
    AdvanceMs(stepMs);
    TCPIP_STACK_Task();
  }
}

// The assertion leaves only this function on failure; a caller such as Exchange carries on.
void NetTest::Inject(const Bytes& frame) { ASSERT_TRUE(testmac::Inject(frame)); }

std::vector<Bytes> NetTest::Exchange(const Bytes& frame) {
  Inject(frame);
  Pass();
  EXPECT_EQ(testmac::Waiting(), 0u);
  return testmac::TakeSent();
}

TCPIP_NET_IF* NetTest::If0() const { return _TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(0)); }

// IPv4 allocates from the stack heap.
TCPIP_HEAP_HANDLE NetTest::Heap() const { return _TCPIP_IPV4_MemH(); }

}  // namespace nettest
