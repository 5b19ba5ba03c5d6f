#include "tests/fuzz/support/net_harness.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/plib_int.h"
#include "platform/vrx.h"
#include "rondelk/app_config.h"
#include "rondelk/app_settings.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_heap.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/core/tcpip_stack.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/arp_wire.h"
#include "tcpip/ipv4/icmp.h"
#include "tcpip/ipv4/icmp_wire.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/announce.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/nbns.h"
#include "tcpip/transport/tcp_wire.h"
#include "tests/fuzz/support/c_heap.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_answers.h"
#include "tests/fuzz/support/system_start.h"
#include "tests/unit/support/firmware_reset.h"
#include "tests/unit/support/frame_records.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/support/testmac/testmac.h"

namespace fuzznet {
namespace {

// No frame may draw more than one answer: a board that answered one frame
// with several would amplify whatever a forged source sends it. A TCP
// segment that acknowledges may draw two (an acknowledgement the board was
// holding back, then the one this segment asks for, or its data): its
// acknowledgement number shows the peer follows the connection, so no
// forged source gets there.
constexpr std::size_t kMaxAnswersPerFrame = 1;
constexpr std::size_t kMaxAnswersPerAck = 2;

// Passes the stack gets to take one frame (it takes up to 32 a pass).
constexpr int kPassesPerFrame = 4;
// Time is let pass in steps of the stack's 100 ms tick, at most this many
// for one wait, each followed by a pass. The modules' timers are tick
// interrupts, which run whatever the steps; a pass only serves what they
// marked due (expiries that piled up are served once, with the time as it
// is then).
constexpr std::uint64_t kMaxSteps = 32;
constexpr std::uint64_t kMinStepMs = 100;
// Longer than the IPv4 queue keeps a packet that could not be sent.
constexpr std::uint64_t kDrainMs = (IPV4_QUEUE_TMO_SECONDS + 2) * 1000u;

std::size_t heapBaseline = 0;

TCPIP_HEAP_HANDLE Heap() { return _TCPIP_IPV4_MemH(); }

bool IsTcpAck(const Bytes& frame) {
  const eth_wire::Header eth(ViewOf(frame));
  const ipv4_wire::Header ip(eth.Payload());
  return eth.Type() == TCPIP_ETHER_TYPE_IPV4 && ip.Complete() && ip.Protocol() == IPV4_PROTOCOL_TCP &&
         (tcp_wire::Header(ip.Payload()).Flags() & TCP_ACK) != 0;
}

// Whether `sent` belongs to the exchange `cause` started: for IPv4 the
// same protocol and, for TCP and UDP, the ports the other way round; a
// segment the board sends on another connection in the same pass (the web
// server closing one it answered) is no answer to this frame.
bool SameFlow(const Bytes& cause, const Bytes& sent) {
  const eth_wire::Header ce(ViewOf(cause));
  const eth_wire::Header se(ViewOf(sent));
  if (ce.Type() != TCPIP_ETHER_TYPE_IPV4) return true;
  const ipv4_wire::Header ci(ce.Payload());
  const ipv4_wire::Header si(se.Payload());
  if (!ci.Complete() || !si.Complete() || ci.Protocol() != si.Protocol()) return false;
  if (ci.Protocol() != IPV4_PROTOCOL_TCP && ci.Protocol() != IPV4_PROTOCOL_UDP) return true;
  // Both start with the source and the destination port.
  const tcpip_wire::View cp = ci.Payload();
  const tcpip_wire::View sp = si.Payload();
  return !cp.Has(0, 4) || !sp.Has(0, 4) || (sp.U16(0) == cp.U16(2) && sp.U16(2) == cp.U16(0));
}

// Whether `sent` only repeats the segment before it with a larger window:
// the window update of an application that read what the segment before
// acknowledged in the same pass, which answers nothing.
bool WindowUpdateOf(const Bytes& before, const Bytes& sent) {
  const ipv4_wire::Header bi(eth_wire::Header(ViewOf(before)).Payload());
  const ipv4_wire::Header si(eth_wire::Header(ViewOf(sent)).Payload());
  if (!bi.Complete() || !si.Complete() || bi.Protocol() != IPV4_PROTOCOL_TCP ||
      si.Protocol() != IPV4_PROTOCOL_TCP) {
    return false;
  }
  const tcp_wire::Header b(bi.Payload());
  const tcp_wire::Header t(si.Payload());
  return t.Complete() && b.Complete() && si.Payload().Length() == t.HeaderLength() &&
         t.SourcePort() == b.SourcePort() && t.DestPort() == b.DestPort() &&
         t.SeqNumber() == b.SeqNumber() && t.AckNumber() == b.AckNumber() && t.Flags() == b.Flags() &&
         t.Window() > b.Window();
}

void Pass() {
  fuzzboard::MustReturn("a stack pass", [] { TCPIP_STACK_Task(); });
}

const Scene* scene = nullptr;  // the input's, while it runs

// The frames the board sent since the last look, each checked, then shown
// to the scene.
std::vector<Bytes> TakeChecked(const Bytes* cause) {
  std::vector<Bytes> sent = testmac::TakeSent();
  for (const Bytes& s : sent) {
    CheckSent(s, cause, Interface());
    if (scene != nullptr && scene->observe != nullptr) scene->observe(s);
  }
  return sent;
}

std::vector<Bytes> Deliver(const Bytes& frame, bool busy) {
  FUZZ_CHECK(testmac::Inject(frame), "the test MAC refused a frame of %zu bytes", frame.size());
  testmac::script().txReady = !busy;
  for (int i = 0; i < kPassesPerFrame && testmac::Waiting() != 0; ++i) Pass();
  // The frame's own pass: whatever a module kept for later is handled
  // before the answers are looked at.
  Pass();
  testmac::script().txReady = true;
  FUZZ_CHECK(testmac::Waiting() == 0, "a frame was never taken from the controller");
  std::vector<Bytes> answers = TakeChecked(&frame);
  // The answers are what went back to the frame's sender in its own
  // protocol; what a module's timer sent in the same pass (a DHCP
  // broadcast, a retransmission) is not, nor an IPv4 packet that waited
  // for the sender's hardware address, which an ARP frame gave.
  const eth_wire::Header cause(ViewOf(frame));
  const MAC_ADDR sender = cause.Source();
  std::size_t back = 0;
  const Bytes* last = nullptr;
  for (const Bytes& a : answers) {
    const eth_wire::Header ah(ViewOf(a));
    if (std::memcmp(ah.Destination().v, sender.v, sizeof sender.v) != 0 || ah.Type() != cause.Type() ||
        !SameFlow(frame, a)) {
      continue;
    }
    if (last == nullptr || !WindowUpdateOf(*last, a)) ++back;
    last = &a;
  }
  const std::size_t perAck = scene != nullptr && scene->answersPerAck != 0 ? scene->answersPerAck : kMaxAnswersPerAck;
  if (back > (IsTcpAck(frame) ? perAck : kMaxAnswersPerFrame)) {
    std::string all = "to " + Describe(frame) + ":";
    for (const Bytes& a : answers) all += "\n    " + Describe(a);
    FUZZ_CHECK(false, "one frame drew %zu answers %s", back, all.c_str());
  }
  return answers;
}

void StartStack(const Scene& sc) {
  fuzzboard::PowerOn();
  smtest::FirmwareReportingFromReset();
  _SystemTickCount = 0;
  // The debug channel only: an assertion names itself before the halt,
  // while the console's start-up lines, a third of an input's time at the
  // UART's pace, go nowhere.
  fuzzboard::StartSystemServices(false);
  testmac::Reset(testmac::Flavour::kEthernet);
  testmac::script().link = true;

  APP_SETTINGS_Defaults();
  if (sc.address != nullptr) {
    FUZZ_CHECK(APP_SETTINGS_Set("test.static_address", sc.address) == APP_SETTING_OK &&
                   APP_SETTINGS_Set("test.static_gateway", kGatewayAddress) == APP_SETTING_OK,
               "scene %s: its address is not a setting", sc.name);
  }
  fuzzboard::MustReturn("the stack's start", [] {
    FUZZ_CHECK(TCPIP_STACK_Init(APP_SETTINGS_NetworkConfig(TCPIP_HOSTS_CONFIGURATION),
                                TCPIP_HOSTS_CONFIGURATION_COUNT, TCPIP_STACK_MODULE_CONFIG_TBL,
                                TCPIP_STACK_MODULE_CONFIG_TBL_COUNT),
               "the stack did not start");
  });
  // The listeners of the name service and the announcement open on the
  // first passes, before the link's poll, and stay open until the stack
  // stops.
  for (int i = 0; i < 4 && !(NBNSState()->sm == NBNS_LISTEN && TCPIP_ANNOUNCE_State()->sm == DISCOVERY_LISTEN);
       ++i) {
    Pass();
  }
  FUZZ_CHECK(NBNSState()->sm == NBNS_LISTEN && TCPIP_ANNOUNCE_State()->sm == DISCOVERY_LISTEN,
             "the name service's or the announcement's listener did not open");
  // The stack heap as the modules hold it before the link comes up: what
  // they take later they give back when the input ends and the DHCP client
  // is stopped.
  heapBaseline = TCPIP_HEAP_FreeSize(Heap());
  // The link poll runs on the stack's 100 ms tick.
  for (int i = 0; i < 50 && !_TCPIPStackIsNetLinked(Interface()); ++i) (void)RunFor(10);
  FUZZ_CHECK(_TCPIPStackIsNetLinked(Interface()), "the link never came up");
}

// The board still answers a request for its address, whatever came before.
void CheckStillAnswers() {
  TCPIP_NET_IF* pIf = Interface();
  if (pIf->netIPAddr.Val == 0) return;
  Bytes arp(ARP_PACKET_SIZE);
  const arp_wire::Fields req = {ARP_HW_TYPE_ETHERNET, ARP_PROTOCOL_IPV4, 6, 4, ARP_OPERATION_REQ,
                                kPeerMac, kPeerIp, MAC_ADDR{}, pIf->netIPAddr};
  (void)arp_wire::Emit(req, MutViewOf(arp));
  const MAC_ADDR bcast = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  std::size_t replies = 0;
  for (const Bytes& f : Exchange(EthFrame(bcast, kPeerMac, TCPIP_ETHER_TYPE_ARP, arp))) {
    const eth_wire::Header eth(ViewOf(f));
    replies += eth.Type() == TCPIP_ETHER_TYPE_ARP && arp_wire::Packet(eth.Payload()).Operation() == ARP_OPERATION_RESP
                   ? 1
                   : 0;
  }
  FUZZ_CHECK(replies == 1, "a request for the board's address drew %zu replies", replies);
}

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

bool Accepted(const Bytes& frame) {
  const MAC_ADDR dst = eth_wire::Header(ViewOf(frame)).Destination();
  const MAC_ADDR& own = Interface()->netMACAddr;
  bool broadcast = true;
  for (std::uint8_t b : dst.v) broadcast = broadcast && b == 0xFF;
  return broadcast || std::memcmp(dst.v, own.v, sizeof dst.v) == 0;
}

}  // namespace

TCPIP_NET_IF* Interface() { return _TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(0)); }

std::vector<Bytes> Exchange(const Bytes& frame) { return Deliver(frame, false); }

std::vector<Bytes> RunFor(std::uint64_t ms) {
  std::vector<Bytes> sent;
  if (ms == 0) return sent;
  const std::uint64_t steps = std::min(kMaxSteps, std::max<std::uint64_t>(1, ms / kMinStepMs));
  for (std::uint64_t i = 0; i < steps; ++i) {
    const std::uint64_t step = ms / steps + (i < ms % steps ? 1 : 0);
    fuzzboard::AdvanceMs(step);
    Pass();
    std::vector<Bytes> s = TakeChecked(nullptr);
    sent.insert(sent.end(), s.begin(), s.end());
  }
  return sent;
}

Bytes EthFrame(const MAC_ADDR& dst, const MAC_ADDR& src, std::uint16_t type, const Bytes& payload) {
  Bytes f(eth_wire::kSize);
  (void)eth_wire::Emit({dst, src, type}, MutViewOf(f));
  f.insert(f.end(), payload.begin(), payload.end());
  // The controller pads a short frame to the 60-byte minimum.
  while (f.size() < 60) f.push_back(0);
  return f;
}

Bytes Ipv4Packet(std::uint8_t protocol, const Bytes& payload, const IPV4_ADDR& src,
                 const IPV4_ADDR& dst) {
  IPV4_HEADER h{};
  h.VersionIHL = 0x45;
  h.TotalLength = static_cast<std::uint16_t>(ipv4_wire::kMinSize + payload.size());
  h.Identification = 0x4242;
  h.TimeToLive = 64;
  h.Protocol = protocol;
  h.SourceAddress = src;
  h.DestAddress = dst;
  Bytes b(ipv4_wire::kMinSize);
  (void)ipv4_wire::Emit(h, MutViewOf(b));
  smtest::StoreInetChecksum(b.data(), b.size(), ipv4_wire::kHeaderChecksum);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

void FixChecksums(Bytes& frame) {
  if (eth_wire::Header(ViewOf(frame)).Type() != TCPIP_ETHER_TYPE_IPV4) return;
  std::uint8_t* ip = frame.data() + eth_wire::kSize;
  const std::size_t avail = frame.size() - eth_wire::kSize;
  if (avail < ipv4_wire::kMinSize) return;
  const ipv4_wire::Header h(tcpip_wire::View(ip, static_cast<std::uint32_t>(avail)));
  const std::uint32_t hl = h.HeaderLength();
  if (hl < ipv4_wire::kMinSize || hl > avail) return;
  smtest::StoreInetChecksum(ip, hl, ipv4_wire::kHeaderChecksum);

  const std::uint32_t total = h.TotalLength();
  const std::size_t claimed = total >= hl ? total - hl : 0;
  const std::size_t n = std::min(claimed, avail - hl);
  std::uint8_t* up = ip + hl;
  // RFC 768 and RFC 793: UDP and TCP sum a pseudo header of the addresses,
  // the protocol and their length in front of the segment.
  auto withPseudo = [&](std::size_t field, std::uint16_t length) {
    std::uint8_t ph[ipv4_wire::kPseudoSize];
    (void)ipv4_wire::EmitPseudo({h.Source(), h.Destination(), h.Protocol(), length},
                                tcpip_wire::MutView(ph, sizeof ph));
    up[field] = 0;
    up[field + 1] = 0;
    const auto partial = static_cast<std::uint16_t>(~smtest::InetChecksum(ph, sizeof ph));
    const std::uint16_t c = smtest::InetChecksum(up, n, partial);
    up[field] = static_cast<std::uint8_t>(c >> 8);
    up[field + 1] = static_cast<std::uint8_t>(c);
  };
  switch (h.Protocol()) {
    case IPV4_PROTOCOL_ICMP:
      if (n >= icmp_wire::kHeaderSize) smtest::StoreInetChecksum(up, n, icmp_wire::kChecksum);
      break;
    case IPV4_PROTOCOL_UDP:  // the length is the UDP header's own
      if (n >= 8) withPseudo(6, Be16(up + 4));
      break;
    case IPV4_PROTOCOL_TCP:
      if (n >= 20) withPseudo(16, static_cast<std::uint16_t>(claimed));
      break;
    default:
      break;
  }
}

void RunInput(const std::uint8_t* data, std::size_t size, const Scene* scenes, std::size_t nScenes,
              std::uint64_t maxGapMs) {
  if (size == 0 || nScenes == 0) return;
  const Scene& sc = scenes[data[0] % nScenes];
  scene = &sc;
  const long liveBlocks = fuzzheap::LiveBlocks();
  StartStack(sc);
  (void)testmac::TakeSent();
  if (sc.setUp != nullptr) sc.setUp();

  std::size_t at = 1;
  frame_records::Record r{};
  while (frame_records::Next(data, size, &at, &r)) {
    (void)RunFor(std::min(r.gapNs / frame_records::kNsPerMs, maxGapMs));
    // The controller delivers neither runts nor giants, and its receive
    // filter passes only frames to the board's own address and broadcasts.
    Bytes frame = sc.wrap != nullptr ? sc.wrap(r.frame, r.len) : Bytes(r.frame, r.frame + r.len);
    if (frame.size() < TCPIP_MAC_HEADER_SIZE || frame.size() > testmac::kMaxFrame) continue;
    if (!Accepted(frame)) continue;
    if ((r.flags & frame_records::kFixChecksums) != 0) {
      if (sc.fixUp != nullptr) sc.fixUp(frame);
      FixChecksums(frame);
    }
    (void)Deliver(frame, (r.flags & frame_records::kControllerBusy) != 0);
    if (sc.check != nullptr) sc.check();
  }

  CheckStillAnswers();
  if (sc.tearDown != nullptr) sc.tearDown();
  // The DHCP client gives back its socket and its reply filter only when
  // stopped: what it holds depends on where it stands.
  if (DHCPIsEnabled(TCPIP_STACK_IxToNet(0))) {
    fuzzboard::MustReturn("the DHCP client's stop", [] { (void)DHCPDisable(TCPIP_STACK_IxToNet(0)); });
    (void)RunFor(kMinStepMs);
  }
  // Packets the controller had no room for wait in the IPv4 queue until
  // they are sent or expire.
  if (TCPIP_IPV4_QueuedCount() != 0) (void)RunFor(kDrainMs);
  FUZZ_CHECK(TCPIP_IPV4_QueuedCount() == 0, "%d packets still queued after %llu ms",
             TCPIP_IPV4_QueuedCount(), static_cast<unsigned long long>(kDrainMs));
  const std::size_t freeNow = TCPIP_HEAP_FreeSize(Heap());
  FUZZ_CHECK(freeNow == heapBaseline, "scene %s: the stack heap has %zu bytes free, %zu at the start",
             sc.name, freeNow, heapBaseline);
  fuzzboard::MustReturn("the stack's stop", [] { TCPIP_STACK_DeInit(); });
  FUZZ_CHECK(fuzzheap::LiveBlocks() == liveBlocks, "%ld blocks of the general heap not given back",
             fuzzheap::LiveBlocks() - liveBlocks);
  for (const char* m : testmac::misuse()) FUZZ_CHECK(false, "the test MAC: %s", m);
  fuzzboard::CheckNoMisuse("while frames arrived");
  scene = nullptr;
}

}  // namespace fuzznet
