// The stack's task with the test MAC, the same cases for both images: the
// receive dispatch, the per-pass order, the link poll and its events, and
// the asynchronous rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tcpip/core/tcpip_mac_dispatch.h"
#include "tests/unit/tcpip/core/stack_fixture.h"

namespace stacktest {
namespace {

using ::testing::ElementsAreArray;

// The IPv4 trace entries print these numbers in decimal, so a UDP packet shows up as "ipv4:17" and
// a TCP packet as "ipv4:6".
constexpr std::uint8_t kProtoIcmp = 1;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;

// The payload has the 28-byte length of an ARP packet for IPv4 over Ethernet, but its bytes are
// filler. That is enough here because these cases look only at the Ethernet type and the source
// address, which a caller may replace to test the source filter.
std::vector<std::uint8_t> ArpFrame(const MAC_ADDR& src = kPeerMac) {
  return EthFrame(src, TCPIP_ETHER_TYPE_ARP, std::vector<std::uint8_t>(28, 0x01));
}

// What every pass does for an enabled interface before the dispatch.
std::vector<std::string> Before() {
  if (kWifi) return {"macProcess", "dhcpTask", "udpTask"};
  return {"dhcpTask", "udpTask"};
}

// And after it; `acked` is what the Wi-Fi image acknowledges.
std::vector<std::string> After(const char* acked = "ack:0101") {
  // The four sync entries belong to every pass of an enabled interface, even one that found no
  // frame.
  std::vector<std::string> t = {"sync:1", "sync:2", "sync:3", "sync:4"};
  // The acknowledge comes last. 0101 is receive pending (RX_PKTPEND) together with transmit done
  // (TX_DONE), and a null pointer leaves the entry out.
  if (kWifi && acked != nullptr) t.emplace_back(acked);
  return t;
}

// Builds the complete expected trace of one pass. Each inner list is one turn of the dispatch loop
// and starts with "udpDiscard". With the single turn {"udpDiscard", "getHeader:none"} the result
// has 2 + 2 + 4 = 8 entries in the Ethernet image and 3 + 2 + 4 + 1 = 10 in the Wi-Fi image.
std::vector<std::string> PassTrace(std::initializer_list<std::vector<std::string>> dispatch,
                              const char* acked = "ack:0101") {
  std::vector<std::string> t = Before();
  for (const auto& d : dispatch) t.insert(t.end(), d.begin(), d.end());
  // Kept in a variable because both iterators of the insert must come from the same vector; two
  // calls of After() would give two different ones.
  const auto a = After(acked);
  t.insert(t.end(), a.begin(), a.end());
  return t;
}

// Gives each case a stack that is already started; cases that need it not yet started use
// StackTest directly.
class TaskTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    // A fatal failure here makes the test framework skip the test body, so no case runs on a stack
    // that failed to start. Reading Sent() afterwards drops the start-up output, which would
    // otherwise spoil a later exact comparison.
    ASSERT_TRUE(Start());
    (void)Sent();
  }
};

// ---- Receive dispatch -----------------------------------------------------------------------

TEST_F(TaskTest, NothingWaitingCostsOneDiscardAndOneHeaderRead) {
  Pass();
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "getHeader:none"}})));
  // The driver's statistics add up over the passes, whereas the trace holds only the latest call
  // of Pass(). That is why this count goes from 1 to 2 below.
  EXPECT_EQ(testmac::stats().getHeaderCalls, 1u);
  Pass();  // and the same on every pass
  EXPECT_EQ(testmac::stats().getHeaderCalls, 2u);
  // Two passes without any recorded event still count as two, because a pass assumes receive and
  // transmit events when nothing was reported.
  EXPECT_EQ(newTcpipStackEventCnt, 2u);
}

TEST_F(TaskTest, ArpIcmpAndTcpFramesAreAllDispatchedInOnePassInArrivalOrder) {
  ASSERT_TRUE(testmac::Inject(ArpFrame()));
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, kProtoIcmp, kOurIp)));
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, kProtoTcp, kOurIp)));
  Pass();
  // A module that finishes with its frame releases it within the same turn, so the next turn's
  // "udpDiscard" has nothing to release. The loop ends only when a header read finds no frame.
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "getHeader:arp", "arp", "release"},
                                     {"udpDiscard", "getHeader:ipv4", "ipv4:1", "icmp", "release"},
                                     {"udpDiscard", "getHeader:ipv4", "ipv4:6", "tcp", "release"},
                                     {"udpDiscard", "getHeader:none"}})));
  EXPECT_EQ(testmac::Waiting(), 0u);
}

TEST_F(TaskTest, DatagramTakenByUdpEndsThePassAndIsReleasedAtTheNextDispatch) {
  // With this set, UDP holds on to the frame after its handler returns, so the buffer must not be
  // released or replaced during the rest of the pass.
  fakes::rx().udpKeeps = true;
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, kProtoUdp, kOurIp)));
  ASSERT_TRUE(testmac::Inject(ArpFrame()));
  Pass();
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "getHeader:ipv4", "ipv4:17", "udp:kept"}})));
  // The ARP frame was not touched: reading it would have meant giving up the datagram that UDP
  // still holds.
  EXPECT_EQ(testmac::Waiting(), 1u);

  // The discard now has a kept frame to let go, so "release" comes before the header read. Only
  // then does the waiting ARP frame get its turn.
  Pass();
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "release", "getHeader:arp", "arp", "release"},
                                     {"udpDiscard", "getHeader:none"}})));
}

TEST_F(TaskTest, DatagramUdpDropsDoesNotEndThePass) {
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, kProtoUdp, kOurIp)));
  ASSERT_TRUE(testmac::Inject(ArpFrame()));
  Pass();
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "getHeader:ipv4", "ipv4:17", "udp:dropped",
                                      "release"},
                                     {"udpDiscard", "getHeader:arp", "arp", "release"},
                                     {"udpDiscard", "getHeader:none"}})));
}

TEST_F(TaskTest, UnknownTypesAndProtocolsAreSkippedAndReleasedByTheNextRead) {
  // 0x86DD is the IPv6 type and 0x88CC is LLDP. No handler takes either frame, so nothing releases
  // it in its own turn, and the "release" appears at the start of the following one.
  ASSERT_TRUE(testmac::Inject(EthFrame(kPeerMac, 0x86DD, {})));
  ASSERT_TRUE(testmac::Inject(EthFrame(kPeerMac, 0x88CC, {})));
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, 2, kOurIp)));  // IGMP: no module
  ASSERT_TRUE(testmac::Inject(ArpFrame()));
  Pass();
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "getHeader:ipv6"},
                                     {"udpDiscard", "release", "getHeader:other"},
                                     {"udpDiscard", "release", "getHeader:ipv4", "ipv4:2"},
                                     {"udpDiscard", "release", "getHeader:arp", "arp", "release"},
                                     {"udpDiscard", "getHeader:none"}})));
}

TEST_F(TaskTest, RejectedIpv4HeaderIsSkipped) {
  // The IPv4 header check fails before any protocol module is chosen. The trace therefore has
  // "ipv4:bad" but no "tcp", and the next turn releases the frame.
  fakes::rx().ipv4Rejects = true;
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, kProtoTcp, kOurIp)));
  Pass();
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(PassTrace({{"udpDiscard", "getHeader:ipv4", "ipv4:bad"},
                                     {"udpDiscard", "release", "getHeader:none"}})));
}

TEST_F(TaskTest, HeaderClaimingMoreThanTheFrameHoldsIsRefused) {
  // The driver tells the stack how long the current frame is; a header
  // whose total length runs past it is not believed.
  std::vector<std::uint8_t> f = Ipv4Frame(kPeerMac, kProtoTcp, kOurIp, 26);
  // The IPv4 header follows the 14-byte Ethernet header and keeps its total length at offset 2,
  // high byte first: 0x05DC is 1500. The frame really has 14 + 20 + 26 = 60 bytes.
  f[14 + 2] = 0x05;  // total length 1500 in a 60-byte frame
  f[14 + 3] = 0xDC;
  ASSERT_TRUE(testmac::Inject(f));
  // An intact frame behind the bad one shows that the refusal costs only the bad frame and that
  // the loop goes on to the next.
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(kPeerMac, kProtoTcp, kOurIp, 26)));
  Pass();
  // TraceOf() matches the start of an entry, so "ipv4" finds both "ipv4:bad" and "ipv4:6" but not
  // "getHeader:ipv4".
  EXPECT_EQ(fakes::TraceOf("ipv4").size(), 2u);
  EXPECT_EQ(fakes::TraceOf("ipv4:bad").size(), 1u);
  EXPECT_EQ(fakes::TraceOf("tcp").size(), 1u);
}

TEST_F(TaskTest, AFloodIsReadAtMost32FramesAPass) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(testmac::Inject(ArpFrame()));
  Pass();
  EXPECT_EQ(fakes::TraceOf("arp").size(), 32u);
  // Exactly 32, with no closing "getHeader:none": the limit ends the loop, not an empty queue.
  EXPECT_EQ(fakes::TraceOf("getHeader").size(), 32u);
  // The rest of the pass still runs.
  EXPECT_EQ(fakes::TraceOf("sync").size(), 4u);
  EXPECT_EQ(testmac::Waiting(), 8u);

  Pass();
  EXPECT_EQ(fakes::TraceOf("arp").size(), 8u);
  // Eight reads for the 40 - 32 = 8 frames left over, and a ninth that finds nothing and ends the
  // loop.
  EXPECT_EQ(fakes::TraceOf("getHeader").size(), 9u);
  EXPECT_EQ(testmac::Waiting(), 0u);
}

// The Wi-Fi image skips what its own link echoes back and IPv4 packets for
// other hosts; the Ethernet image tests neither.
struct FilterCase {
  const char* name;
  // True sends the frame from the interface's own MAC address, as an echoed frame would arrive.
  bool ownSource;
  std::uint8_t dst[4];
  // Expected result for the Wi-Fi image only; the Ethernet image is expected to dispatch every
  // row.
  bool wifiDispatched;
};

class FilterTest : public TaskTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, IcmpReachesItsModuleUnlessTheImageFiltersIt) {
  const FilterCase c = GetParam();
  const MAC_ADDR src = c.ownSource ? testmac::kOwnAddress : kPeerMac;
  ASSERT_TRUE(testmac::Inject(Ipv4Frame(src, kProtoIcmp, c.dst)));
  Pass();
  const bool dispatched = kWifi ? c.wifiDispatched : true;
  EXPECT_EQ(fakes::TraceOf("icmp").size(), dispatched ? 1u : 0u);
  // The source check comes before the IPv4 module, so an echoed packet leaves no "ipv4" entry at
  // all. For a refused destination the case checks only that ICMP was not reached.
  if (kWifi && c.ownSource) {
    EXPECT_TRUE(fakes::TraceOf("ipv4").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, FilterTest,
    ::testing::Values(FilterCase{"own_address", false, {192, 168, 2, 105}, true},
                      FilterCase{"own_source", true, {192, 168, 2, 105}, false},
                      FilterCase{"limited_broadcast", false, {255, 255, 255, 255}, true},
                      FilterCase{"directed_broadcast", false, {192, 168, 2, 255}, true},
                      FilterCase{"multicast_all_hosts", false, {224, 0, 0, 1}, true},
                      FilterCase{"multicast_top", false, {239, 255, 255, 250}, true},
                      FilterCase{"other_host", false, {192, 168, 2, 7}, false},
                      FilterCase{"other_subnet_broadcast", false, {192, 168, 3, 255}, false},
                      FilterCase{"class_e", false, {240, 0, 0, 1}, false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(TaskTest, ArpFromOurOwnAddressIsSkippedOnlyByTheWifiImage) {
  ASSERT_TRUE(testmac::Inject(ArpFrame(testmac::kOwnAddress)));
  Pass();
  EXPECT_EQ(fakes::TraceOf("arp").size(), kWifi ? 0u : 1u);
}

// ---- Link poll and connection events ------------------------------------------------------------

TEST_F(TaskTest, LinkEdgesReachTheDhcpConnectionHandlerOnceEach) {
  // No stack tick: no link poll.
  Pass();
  EXPECT_EQ(testmac::stats().checkLinkCalls, 0u);

  // Changing the script alone does nothing; the stack learns of the link only when a tick leads to
  // a poll.
  testmac::script().link = true;
  fakes::FireTick();
  fakes::FireTick();
  fakes::FireTick();  // ticks that piled up are one poll
  Pass();
  EXPECT_EQ(testmac::stats().checkLinkCalls, 1u);
  ASSERT_EQ(fakes::rx().connCalls, 1u);
  // The handler gets the whole set: in the Ethernet image with the events
  // every pass assumes, in the Wi-Fi image with the driver's (none).
  EXPECT_EQ(fakes::rx().lastConn, kWifi ? TCPIP_EV_CONN_ESTABLISHED
                                        : (TCPIP_EV_CONN_ESTABLISHED | TCPIP_EV_RX_PKTPEND |
                                           TCPIP_EV_TX_DONE));
  EXPECT_TRUE(_TCPIPStackIsNetLinked(If0()));

  fakes::FireTick();  // still up: nothing new
  // One tick and three passes: neither the repeated poll result nor the passes without a tick may
  // produce a second call.
  Pass(3);
  EXPECT_EQ(fakes::rx().connCalls, 1u);

  testmac::script().link = false;
  fakes::FireTick();
  Pass();
  ASSERT_EQ(fakes::rx().connCalls, 2u);
  // Single bits are tested because the Ethernet image adds its assumed events to the set. The
  // established bit must be gone, or the handler would see both edges at once.
  EXPECT_NE(fakes::rx().lastConn & TCPIP_EV_CONN_LOST, TCPIP_EV_NONE);
  EXPECT_EQ(fakes::rx().lastConn & TCPIP_EV_CONN_ESTABLISHED, TCPIP_EV_NONE);
  EXPECT_FALSE(_TCPIPStackIsNetLinked(If0()));
  // Connection events are the stack's own: never acknowledged to a driver.
  for (const std::string& a : fakes::TraceOf("ack")) EXPECT_EQ(a, "ack:0101");
}

TEST_F(TaskTest, EventCallbackCountsAndErrorEventsAreCounted) {
  // Taken as a baseline, since bringing up the stack may already have counted events.
  const std::uint32_t before = totTcpipEventsCnt;
  TCPIPMacEventCB(If0(), TCPIP_EV_RX_OVFLOW);
  EXPECT_EQ(totTcpipEventsCnt, before + 1);
  // The callback only records the event; the error is counted when a pass takes it. The second
  // pass below finds nothing recorded and leaves the count at 1.
  EXPECT_EQ(newTcpipErrorEventCnt, 0u);
  Pass();
  EXPECT_EQ(newTcpipErrorEventCnt, 1u);
  EXPECT_EQ(If0()->activeEvents, 0u);  // taken by the pass
  Pass();
  EXPECT_EQ(newTcpipErrorEventCnt, 1u);
}

TEST_F(TaskTest, OnlyReceiveAndTransmitErrorsCountAsErrorPasses) {
  const struct {
    TCPIP_EVENT event;
    bool error;
  } cases[] = {
      {TCPIP_EV_RX_PKTPEND, false},      {TCPIP_EV_RX_OVFLOW, true},
      {TCPIP_EV_RX_BUFNA, true},         {TCPIP_EV_RX_ACT, false},
      {TCPIP_EV_RX_DONE, false},         {TCPIP_EV_RX_FWMARK, false},
      {TCPIP_EV_RX_EWMARK, false},       {TCPIP_EV_RX_BUSERR, true},
      {TCPIP_EV_TX_DONE, false},         {TCPIP_EV_TX_ABORT, true},
      {TCPIP_EV_TX_BUSERR, true},        {TCPIP_EV_CONN_ESTABLISHED, false},
      {TCPIP_EV_CONN_LOST, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.event);
    // The counter runs on through the table, so each row is measured against its own starting
    // value. The single pass per row also uses up the event before the next one is recorded.
    const std::uint32_t before = newTcpipErrorEventCnt;
    TCPIPMacEventCB(If0(), c.event);
    Pass();
    EXPECT_EQ(newTcpipErrorEventCnt, before + (c.error ? 1u : 0u));
  }
}

// ---- Asynchronous rows ------------------------------------------------------------------------

TEST_F(TaskTest, AsynchronousRowsRunAfterTheInterfacesWhenTheirTestSaysSo) {
  // The index starts at 0 and the trace names at 1, so rows 1 and 3 appear as "async:2" and
  // "async:4". The rows left unset must not appear.
  fakes::rx().asyncPending[1] = true;
  fakes::rx().asyncPending[3] = true;
  testmac::script().asyncPending = true;
  Pass();
  // The rows come after the whole interface part, including the Wi-Fi acknowledge.
  std::vector<std::string> expect = PassTrace({{"udpDiscard", "getHeader:none"}});
  expect.emplace_back("async:2");
  expect.emplace_back("async:4");
  if (kWifi) expect.emplace_back("wifiAsync");
  EXPECT_THAT(fakes::TraceList(), ElementsAreArray(expect));
}

// Uses the plain fixture, so Start() is never called and the interface contributes no entry, not
// even a header read.
TEST_F(StackTest, BeforeTheStartOnlyTheAsynchronousRowsRun) {
  fakes::rx().asyncPending[0] = true;
  testmac::script().asyncPending = true;
  Pass();
  std::vector<std::string> expect = {"async:1"};
  if (kWifi) expect.emplace_back("wifiAsync");
  EXPECT_THAT(fakes::TraceList(), ElementsAreArray(expect));
  // The driver's own test for pending work is asked only in the Wi-Fi image; in the Ethernet image
  // the scripted value has no effect.
  EXPECT_EQ(testmac::stats().asyncPendingCalls, kWifi ? 1u : 0u);
}

}  // namespace
}  // namespace stacktest

namespace stacktest {
namespace {

// ---- The MAC object's dispatch ----------------------------------------------------------------

// Debug builds only: a release build does not check the slots, so the case
// exists only where it can run.
#ifndef NDEBUG
TEST_F(TaskTest, DispatchThroughAnEmptySlotStopsWithAnAssertion) {
  static_assert(kTcpipMacCheckSlots);
  // The slot is cleared in a copy, so the driver's real object stays whole for the last check of
  // this case.
  TCPIP_MAC_OBJECT broken = *testmac::handle()->pObj;
  broken.MACCheckLink = nullptr;
  const TCPIP_MAC_DCPT dcpt = {&broken};
  bool answered = true;
  // Run() reports how the call ended, which lets the test continue after the assertion has halted
  // the code under test.
  EXPECT_EQ(Run([&] { answered = MACCheckLink(&dcpt); }), sim::Stop::kHalted);
  EXPECT_EQ(Sent(), "\nSYS_ASSERT occurred in file F on line L. MAC dispatch through an empty slot\r\n");
  // A filled slot goes straight to the driver.
  testmac::script().link = true;
  EXPECT_TRUE(MACCheckLink(testmac::handle()));
}
#endif

}  // namespace
}  // namespace stacktest
