/*
 * Builds ARP, IPv4 and ICMP frames byte by byte, reads them back through wire views, and runs the
 * network stack against the test MAC in virtual time. A message is built from the inside out: an
 * ICMP message becomes the payload of an IPv4 packet, which becomes the payload of an Ethernet
 * frame. SetUp only prepares the board and the configuration; a test must call Start before it
 * exchanges frames. Start also records the heap baseline that TearDown compares with before it
 * shuts the stack down.
 */
#include "tests/unit/support/net/net_fixture.h"

#include <cstring>

#include "platform/plib_int.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tests/unit/support/firmware_reset.h"

namespace nettest {

// Appends in network order: 0x0800 becomes 08 00.
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void Append(Bytes& b, const MAC_ADDR& m) { b.insert(b.end(), m.v, m.v + 6); }
void Append(Bytes& b, const Ip& ip) { b.insert(b.end(), ip.v, ip.v + 4); }

Ip IpOf(const IPV4_ADDR& a) { return Ip{{a.v[0], a.v[1], a.v[2], a.v[3]}}; }

bool SameMac(const MAC_ADDR& a, const MAC_ADDR& b) { return std::memcmp(a.v, b.v, 6) == 0; }

tcpip_wire::View ViewOf(const Bytes& b) {
  return tcpip_wire::View(b.data(), static_cast<std::uint32_t>(b.size()));
}

// Growing the vector may move its storage and leave the view dangling, so the builders emit the
// fixed header first and append afterwards.
tcpip_wire::MutView MutViewOf(Bytes& b) {
  return tcpip_wire::MutView(b.data(), static_cast<std::uint32_t>(b.size()));
}

Bytes BytesOf(tcpip_wire::View v) { return Bytes(v.Data(), v.Data() + v.Length()); }

eth_wire::Header EthOf(const Bytes& frame) { return eth_wire::Header(ViewOf(frame)); }

arp_wire::Packet ArpOf(const Bytes& frame) { return arp_wire::Packet(EthOf(frame).Payload()); }

ipv4_wire::Header Ipv4Of(const Bytes& frame) { return ipv4_wire::Header(EthOf(frame).Payload()); }

tcpip_wire::View Ipv4PayloadOf(const Bytes& frame) { return Ipv4Of(frame).Payload(); }

icmp_wire::Message IcmpOf(const Bytes& frame) { return icmp_wire::Message(Ipv4PayloadOf(frame)); }

bool Ipv4HeaderChecksumVerifies(const Bytes& frame) {
  const tcpip_wire::View ip = EthOf(frame).Payload();
  const std::uint32_t hl = ipv4_wire::Header(ip).HeaderLength();
  // The length field is checked against the minimum and the bytes present before the checksum
  // reads that far, so a bad length answers false.
  return hl >= ipv4_wire::kMinSize && ip.Has(0, hl) && smtest::InetChecksumVerifies(ip.Data(), hl);
}

// Padding counts the Ethernet header: a 28-byte ARP packet makes 42 bytes, and 18 zeros follow.
Bytes EthFrame(const MAC_ADDR& dst, const MAC_ADDR& src, std::uint16_t type, const Bytes& payload,
               bool pad) {
  Bytes f(eth_wire::kSize);
  EXPECT_TRUE(eth_wire::Emit({dst, src, type}, MutViewOf(f)));
  f.insert(f.end(), payload.begin(), payload.end());
  while (pad && f.size() < 60) f.push_back(0);
  return f;
}

Bytes ArpPacket(const ArpFields& f) {
  Bytes b(arp_wire::kSize);
  const arp_wire::Fields w = {f.htype, f.ptype, f.hlen, f.plen, f.op,
                              f.sha,   f.spa.addr(), f.tha, f.tpa.addr()};
  EXPECT_TRUE(arp_wire::Emit(w, MutViewOf(b)));
  return b;
}

Bytes ArpFrame(const ArpFields& f) {
  return EthFrame(kBcastMac, f.sha, TCPIP_ETHER_TYPE_ARP, ArpPacket(f));
}

Bytes Ipv4Packet(const Ipv4Fields& f, const Bytes& payload) {
  const std::size_t hlen = ipv4_wire::kMinSize + f.options.size();
  IPV4_HEADER h = {};
  // Overrides go in unchecked, so a test can claim lengths that disagree with the real bytes. By
  // default, 4 option bytes give hlen 24 and 0x46 here.
  h.VersionIHL = f.versionIhl >= 0 ? static_cast<std::uint8_t>(f.versionIhl)
                                   : static_cast<std::uint8_t>(0x40 | (hlen / 4));
  h.TotalLength = f.totalLength >= 0 ? static_cast<std::uint16_t>(f.totalLength)
                                     : static_cast<std::uint16_t>(hlen + payload.size());
  h.Identification = f.id;
  h.FragmentInfo = f.fragment;
  h.TimeToLive = f.ttl;
  h.Protocol = f.protocol;
  h.SourceAddress = f.src.addr();
  h.DestAddress = f.dst.addr();
  Bytes b(ipv4_wire::kMinSize);
  EXPECT_TRUE(ipv4_wire::Emit(h, MutViewOf(b)));
  b.insert(b.end(), f.options.begin(), f.options.end());
  // The checksum covers the real header length, not a claimed one, and must follow the options and
  // precede the payload.
  smtest::StoreInetChecksum(b.data(), hlen, ipv4_wire::kHeaderChecksum);
  if (f.badChecksum) {
    // Flipping the low bit of both bytes turns B8 61 into B9 60, which no longer verifies.
    b[ipv4_wire::kHeaderChecksum] ^= 0x01;
    b[ipv4_wire::kHeaderChecksum + 1] ^= 0x01;
  }
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                  const Bytes& data) {
  Bytes b(icmp_wire::kHeaderSize);
  EXPECT_TRUE(icmp_wire::Emit({type, code, 0, id, seq}, MutViewOf(b)));
  b.insert(b.end(), data.begin(), data.end());
  // Unlike IPv4's, this checksum covers the data too, so it is stored last.
  smtest::StoreInetChecksum(b.data(), b.size(), icmp_wire::kChecksum);
  return b;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  // The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0 but
  // byte 256 is 1.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

void NetTest::SetUp() {
  BoardTest::SetUp();
  smtest::FirmwareReportingFromReset();
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  // These globals outlive a test, so they are put back before the tick is initialised from the
  // clock.
  _SystemClockFreq = SYS_CLK_UNKNOWN;
  _SystemTickCount = 0;
  PLIB_INT_MultiVectorSelect();
  ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
  PLAT_IntEnable();
  testmac::Reset(testmac::Flavour::kEthernet);
  testmac::script().link = true;
  // Start passes this by pointer, so a test may change fields between SetUp and Start.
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
  // One more pass: a DHCP client (when the start flags ask for one) opens
  // its socket and sends its first DHCPDISCOVER, so the heap's baseline
  // holds the socket it keeps while it runs.
  Pass();
  // Earlier frames were dropped above, so this holds only what the last pass sent.
  startFrames_ = testmac::TakeSent();
  heapBaseline_ = TCPIP_HEAP_FreeSize(Heap());
  (void)TakeConsole();
}

void NetTest::TearDown() {
  // The heap is compared while the stack is still up, because its handle comes from the running
  // IPv4 module. Misuse is read after the shutdown, so mistakes made during it count as well.
  if (checkHeap_ && If0() != nullptr) {
    EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), heapBaseline_) << "stack heap not back to its baseline";
  }
  TCPIP_STACK_DeInit();
  for (const char* m : testmac::misuse()) ADD_FAILURE() << "test MAC: " << m;
  BoardTest::TearDown();
}

void NetTest::Pass(int n) {
  for (int i = 0; i < n; ++i) TCPIP_STACK_Task();
}

// Time is rounded up to whole steps: 25 ms in steps of 10 runs three passes and advances 30 ms. A
// zero step would never finish.
void NetTest::RunFor(std::uint64_t ms, std::uint64_t stepMs) {
  for (std::uint64_t t = 0; t < ms; t += stepMs) {
    AdvanceMs(stepMs);
    TCPIP_STACK_Task();
  }
}

void NetTest::Inject(const Bytes& frame) { ASSERT_TRUE(testmac::Inject(frame)); }

// Frames sent earlier and not yet taken are answered too, so take them first if they matter. The
// single pass must also consume every waiting frame.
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
