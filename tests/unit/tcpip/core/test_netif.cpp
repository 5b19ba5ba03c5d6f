// Interfaces: lookups, handles from outside the stack, the address
// accessors and tests, the configuration load and the address services.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/tcpip/core/stack_fixture.h"

namespace stacktest {
namespace {

// Starts the stack with one interface and checks what its accessors, lookups, setters and address
// tests answer. A test edits netConfig_ first, since the configuration is read during Start, then
// compares the results with addresses built by Ip, whose four bytes lie in memory in the order
// they are written. Several tests then change the interface record through If0() directly to reach
// states that the start does not give. The parameterised part at the end sends address service
// events to an interface whose DHCP client is on and checks whether the configured address comes
// back.
IPV4_ADDR Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPV4_ADDR x{};
  x.v[0] = a;
  x.v[1] = b;
  x.v[2] = c;
  x.v[3] = d;
  return x;
}

using NetIfTest = StackTest;

TEST_F(NetIfTest, InterfacesAreFoundByExactNameAndByIndex) {
  // Both lookups have to cope with a stack that has no interface table yet.
  EXPECT_EQ(TCPIP_STACK_NetHandle(kIfName), nullptr);  // nothing before the start
  EXPECT_EQ(TCPIP_STACK_NetworksNo(), 0);
  ASSERT_TRUE(Start());
  const TCPIP_NET_HANDLE h = TCPIP_STACK_IxToNet(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TCPIP_STACK_NetHandle(kIfName), h);
  // The lower-case spelling of the interface's own name must fail, as the comparison is
  // case-sensitive; the next check uses the other board's name.
  EXPECT_EQ(TCPIP_STACK_NetHandle(kWifi ? "wrx700" : "qel9000"), nullptr);
  EXPECT_EQ(TCPIP_STACK_NetHandle(kWifi ? "QEL9000" : "WRX700"), nullptr);
  EXPECT_EQ(TCPIP_STACK_NetHandle(""), nullptr);
  EXPECT_EQ(TCPIP_STACK_NetHandle(nullptr), nullptr);
  // With one interface, 0 is the sole valid index, so -1 and 1 test both edges of the range.
  EXPECT_EQ(TCPIP_STACK_IxToNet(-1), nullptr);
  EXPECT_EQ(TCPIP_STACK_IxToNet(1), nullptr);
  EXPECT_STREQ(TCPIP_STACK_NetName(h), kIfName);
  EXPECT_EQ(TCPIP_STACK_NetworksNo(), 1);
  EXPECT_EQ(_TCPIPStackNetIx(If0()), 0);
  EXPECT_EQ(_TCPIPStackNetIx(nullptr), -1);
  EXPECT_EQ(_TCPIPStackMacIdToNet(kMacId), If0());
  EXPECT_EQ(_TCPIPStackMacIdToNet(TCPIP_MODULE_MAC_NONE), nullptr);
  EXPECT_EQ(_TCPIPStackStringToMACId(kIfName), kMacId);
  EXPECT_EQ(_TCPIPStackStringToMACId(nullptr), TCPIP_MODULE_MAC_NONE);
  EXPECT_STREQ(_TCPIPStackMACIdToString(kMacId), kIfName);
  // ARP is a module but not a MAC, so its id has no interface name.
  EXPECT_EQ(_TCPIPStackMACIdToString(TCPIP_MODULE_ARP), nullptr);
  EXPECT_EQ(_TCPIPStackNetToMac(If0()), testmac::handle());
}

TEST_F(NetIfTest, HandlesThatAreNotAnInterfaceRecordCountAsNone) {
  ASSERT_TRUE(Start());
  // The copy has the same contents, enabled flag included, so the address of the record is all
  // that can tell it from the real one.
  TCPIP_NET_IF foreign = *If0();  // a copy, up and all, but not the stack's
  const auto* base = reinterpret_cast<const std::uint8_t*>(If0());
  // The stack holds one record here, so a whole record's distance either way is already outside
  // the array. The offset of 4 lies within the array's range and is caught only by a check for
  // record boundaries.
  const TCPIP_NET_HANDLE bad[] = {
      &foreign,
      base + 4,                    // inside the record
      base + sizeof(TCPIP_NET_IF), // one past the array
      base - sizeof(TCPIP_NET_IF), // one before it
      &netConfig_,
  };
  for (const TCPIP_NET_HANDLE h : bad) {
    SCOPED_TRACE(h);
    EXPECT_EQ(_TCPIPStackHandleToNet(h), nullptr);
    // A rejected handle reads as address 0 from the address accessors and as a null pointer from
    // those that return strings or bytes.
    EXPECT_EQ(TCPIP_STACK_NetAddress(h), 0u);
    EXPECT_EQ(TCPIP_STACK_NetMask(h), 0u);
    EXPECT_EQ(TCPIP_STACK_NetBcastAddress(h), 0u);
    EXPECT_EQ(TCPIP_STACK_NetName(h), nullptr);
    EXPECT_EQ(TCPIP_STACK_NetBIOSName(h), nullptr);
    EXPECT_EQ(TCPIP_STACK_NetMacAddress(h), nullptr);
  }
  EXPECT_EQ(_TCPIPStackHandleToNet(nullptr), nullptr);
  EXPECT_EQ(_TCPIPStackHandleToNet(If0()), If0());
}

TEST_F(NetIfTest, StaticConfigurationGivesItsAddressesAtOnce) {
  netConfig_.secondDNS = "192.168.2.3";
  ASSERT_TRUE(Start());
  const TCPIP_NET_HANDLE h = If0();
  EXPECT_EQ(TCPIP_STACK_NetAddress(h), Ip(192, 168, 2, 105).Val);
  EXPECT_EQ(TCPIP_STACK_NetMask(h), Ip(255, 255, 255, 0).Val);
  EXPECT_EQ(TCPIP_STACK_NetGatewayAddress(h), Ip(192, 168, 2, 1).Val);
  EXPECT_EQ(TCPIP_STACK_NetPriDNSAddress(h), Ip(192, 168, 2, 1).Val);
  EXPECT_EQ(TCPIP_STACK_NetSecondDNSAddress(h), Ip(192, 168, 2, 3).Val);
  EXPECT_EQ(TCPIP_STACK_NetBcastAddress(h), Ip(192, 168, 2, 255).Val);
  // NetBIOS names are padded with spaces to fifteen characters: nine letters and six spaces here.
  EXPECT_STREQ(TCPIP_STACK_NetBIOSName(h), "DUREDUZUR      ");
  EXPECT_FALSE(If0()->Flags.bIsDHCPEnabled);
  EXPECT_FALSE(If0()->Flags.bIsDNSServerAuto);
  EXPECT_EQ(_TCPIPStackNetAddress(If0()), Ip(192, 168, 2, 105).Val);
  EXPECT_EQ(_TCPIPStackNetMask(If0()), Ip(255, 255, 255, 0).Val);
}

TEST_F(NetIfTest, DhcpClientStartsWithNoAddressAndAutomaticDns) {
  netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
  ASSERT_TRUE(Start());
  EXPECT_EQ(TCPIP_STACK_NetAddress(If0()), 0u);
  EXPECT_EQ(TCPIP_STACK_NetPriDNSAddress(If0()), 0u);
  EXPECT_TRUE(If0()->Flags.bIsDHCPEnabled);
  EXPECT_TRUE(If0()->Flags.bIsDNSServerAuto);
  // The configured address is still kept as the default while the current one is 0, which gives
  // the address services something to fall back on.
  EXPECT_EQ(If0()->DefaultIPAddr.Val, Ip(192, 168, 2, 105).Val);
}

TEST_F(NetIfTest, AnInterfaceThatIsNotUpAnswersNothingButItsName) {
  ASSERT_TRUE(Start());
  // Clearing the flag by hand takes the interface down for the accessors while the driver and the
  // modules stay as they were.
  If0()->Flags.bInterfaceEnabled = 0;
  const TCPIP_NET_HANDLE h = If0();
  // Name lookups skip the test for an interface that is up, unlike the accessors below.
  EXPECT_EQ(TCPIP_STACK_NetHandle(kIfName), h);
  EXPECT_STREQ(TCPIP_STACK_NetName(h), kIfName);
  EXPECT_EQ(TCPIP_STACK_NetAddress(h), 0u);
  EXPECT_EQ(TCPIP_STACK_NetGatewayAddress(h), 0u);
  EXPECT_EQ(TCPIP_STACK_NetBcastAddress(h), 0u);
  EXPECT_EQ(TCPIP_STACK_NetBIOSName(h), nullptr);
  EXPECT_EQ(TCPIP_STACK_NetMacAddress(h), nullptr);
  EXPECT_FALSE(_TCPIPStackIsNetUp(If0()));
  const IPV4_ADDR own = Ip(192, 168, 2, 105);
  // Even the interface's own address is not recognised while it is down, so the search by address
  // finds nothing either.
  EXPECT_FALSE(_TCPIPStackIsAddressOfNet(If0(), &own));
  EXPECT_EQ(_TCPIPStackNetByAddress(&own), nullptr);
  If0()->Flags.bInterfaceEnabled = 1;
}

TEST_F(NetIfTest, HostNameBecomesAFifteenCharacterUpperCaseNetBiosName) {
  // Twenty letters go in and the first fifteen, up to the o, come out in upper case.
  netConfig_.hostName = "abcdefghijklmnopqrst";
  ASSERT_TRUE(Start());
  EXPECT_STREQ(TCPIP_STACK_NetBIOSName(If0()), "ABCDEFGHIJKLMNO");
  // The stack must be stopped first: an init while it runs answers true and ignores the new
  // configuration.
  TCPIP_STACK_DeInit();
  netConfig_.hostName = nullptr;
  ASSERT_TRUE(Start());
  // A missing host name gives fifteen spaces, not an empty string or a null pointer.
  EXPECT_STREQ(TCPIP_STACK_NetBIOSName(If0()), "               ");
}

TEST_F(NetIfTest, ConfiguredHardwareAddressIsKeptThePlaceholderIsReplaced) {
  // Dashes are accepted as separators and hex digits in either case, as the A and the final f
  // show.
  netConfig_.macAddr = "00-04-A3-12-34-5f";
  ASSERT_TRUE(Start());
  const std::uint8_t expect[6] = {0x00, 0x04, 0xA3, 0x12, 0x34, 0x5F};
  EXPECT_EQ(std::memcmp(TCPIP_STACK_NetMacAddress(If0()), expect, 6), 0);
  TCPIP_STACK_DeInit();
  // This value stands for "no address configured", so the interface takes the address the driver
  // reports.
  netConfig_.macAddr = "02:8a:5c:00:00:00";
  ASSERT_TRUE(Start());
  EXPECT_EQ(std::memcmp(TCPIP_STACK_NetMacAddress(If0()), testmac::kOwnAddress.v, 6), 0);
}

TEST_F(NetIfTest, BroadcastAndLocalNetworkTests) {
  ASSERT_TRUE(Start());
  struct Case {
    IPV4_ADDR addr;
    bool own, netBcast, bcast;
  };
  const Case cases[] = {
      {Ip(192, 168, 2, 105), true, false, false},
      {Ip(192, 168, 2, 255), false, true, true},
      {Ip(255, 255, 255, 255), false, false, true},
      {Ip(192, 168, 2, 254), false, false, false},
      {Ip(0, 0, 0, 0), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr.v[3]);
    EXPECT_EQ(_TCPIPStackIsAddressOfNet(If0(), &c.addr), c.own);
    EXPECT_EQ(_TCPIPStackIsNetBcastAddress(If0(), &c.addr), c.netBcast);
    EXPECT_EQ(_TCPIPStackIsBcastAddress(If0(), &c.addr), c.bcast);
    // Both local masks are zero: every destination counts as local.
    EXPECT_TRUE(_TCPIPStackIsLocalNetwork(If0(), c.addr));
  }
  // The address is the subnet's broadcast, which is true with an interface, so the null interface
  // alone makes the answer false.
  EXPECT_FALSE(_TCPIPStackIsBcastAddress(nullptr, &cases[1].addr));
  EXPECT_TRUE(_TCPIPStackIsLocalNetwork(If0(), Ip(8, 8, 8, 8)));
  // With the network mask on both sides the test means "same subnet".
  If0()->Flags.localAndType = TCPIP_LOCAL_MASK_NET;
  EXPECT_TRUE(_TCPIPStackIsLocalNetwork(If0(), Ip(192, 168, 2, 7)));
  EXPECT_FALSE(_TCPIPStackIsLocalNetwork(If0(), Ip(192, 168, 3, 7)));
  If0()->Flags.localAndType = TCPIP_LOCAL_MASK_ZERO;
}

TEST_F(NetIfTest, AddressToInterfaceWithAndWithoutTheDefault) {
  ASSERT_TRUE(Start());
  const IPV4_ADDR own = Ip(192, 168, 2, 105);
  const IPV4_ADDR other = Ip(10, 0, 0, 1);
  const IPV4_ADDR any = Ip(0, 0, 0, 0);
  EXPECT_EQ(_TCPIPStackNetByAddress(&own), If0());
  EXPECT_EQ(_TCPIPStackNetByAddress(&other), nullptr);
  EXPECT_EQ(_TCPIPStackIpAddToNet(&own, false), If0());
  EXPECT_EQ(_TCPIPStackIpAddToNet(&other, false), nullptr);
  // The flag asks for the default interface when no address matches; a null address takes the same
  // way below.
  EXPECT_EQ(_TCPIPStackIpAddToNet(&other, true), If0());
  EXPECT_EQ(_TCPIPStackIpAddToNet(&any, false), nullptr);
  EXPECT_EQ(_TCPIPStackIpAddToNet(nullptr, true), If0());
}

TEST_F(NetIfTest, SettersChangeCurrentAndOptionallyConfiguredAddresses) {
  ASSERT_TRUE(Start());
  const IPV4_ADDR a = Ip(10, 1, 2, 3);
  const IPV4_ADDR m = Ip(255, 0, 0, 0);
  // A null mask leaves the mask alone, and false leaves the configured defaults alone.
  _TCPIPStackSetNetAddress(If0(), &a, nullptr, false);
  EXPECT_EQ(If0()->netIPAddr.Val, a.Val);
  EXPECT_EQ(If0()->DefaultIPAddr.Val, Ip(192, 168, 2, 105).Val);
  EXPECT_EQ(If0()->netMask.Val, Ip(255, 255, 255, 0).Val);
  // Here the address is the part left out, and true writes the mask to the default as well.
  _TCPIPStackSetNetAddress(If0(), nullptr, &m, true);
  EXPECT_EQ(If0()->netMask.Val, m.Val);
  EXPECT_EQ(If0()->DefaultMask.Val, m.Val);
  _TCPIPStackSetGatewayAddress(If0(), &a);
  _TCPIPStackSetPriDNSAddress(If0(), &m);
  _TCPIPStackSetSecondDNSAddress(If0(), &a);
  EXPECT_EQ(TCPIP_STACK_NetGatewayAddress(If0()), a.Val);
  EXPECT_EQ(TCPIP_STACK_NetPriDNSAddress(If0()), m.Val);
  EXPECT_EQ(TCPIP_STACK_NetSecondDNSAddress(If0()), a.Val);
  _TCPIPStackSetNetAddress(nullptr, &a, &m, true);  // nothing happens
}

// What the address services do when the DHCP client reports.
struct ServiceCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  TCPIP_NETWORK_CONFIG_FLAGS flags;
  TCPIP_STACK_ADDRESS_SERVICE_TYPE service;
  TCPIP_STACK_ADDRESS_SERVICE_EVENT event;
  // The answer the ZCLL fake gives when asked to take over; the two fields after it are expected
  // results.
  bool zcllAnswer;
  bool zcllTried;
  bool staticRestored;
};

// WithParamInterface adds just the parameter, because StackTest already brings the test base
// class.
class AddressServiceTest : public StackTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(AddressServiceTest, StopOfTheDhcpClientFallsBackToTheStaticAddress) {
  const ServiceCase c = GetParam();
  netConfig_.startFlags = c.flags;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(If0()->Flags.bIsDHCPEnabled);
  // The client is already enabled, so it may not be started a second time.
  EXPECT_FALSE(_TCPIPStackAddressServiceCanStart(If0(), TCPIP_STACK_ADDRESS_SERVICE_DHCPC));
  const IPV4_ADDR leased = Ip(10, 9, 8, 7);
  // The leased value serves as address and mask, so a restored configuration shows in both; false
  // keeps the defaults intact for the fallback.
  _TCPIPStackSetNetAddress(If0(), &leased, &leased, false);
  fakes::rx().zcllAnswer = c.zcllAnswer;
  // Clears what the start recorded, so a zcll entry can come only from the event below.
  fakes::TraceReset();

  _TCPIPStackAddressServiceEvent(If0(), c.service, c.event);

  EXPECT_EQ(!fakes::TraceOf("zcll").empty(), c.zcllTried);
  EXPECT_EQ(If0()->netIPAddr.Val, c.staticRestored ? Ip(192, 168, 2, 105).Val : leased.Val);
  if (c.staticRestored) {
    EXPECT_EQ(If0()->netMask.Val, Ip(255, 255, 255, 0).Val);
    EXPECT_EQ(If0()->netGateway.Val, Ip(192, 168, 2, 1).Val);
  }
  // The client's flag is cleared even when ZCLL takes over and no static address returns. A lost
  // connection, or an event for the DHCP server, leaves it set.
  const bool changed = c.event != TCPIP_STACK_ADDRESS_SERVICE_EVENT_CONN_LOST &&
                       c.service != TCPIP_STACK_ADDRESS_SERVICE_DHCPS;
  EXPECT_EQ(If0()->Flags.bIsDHCPEnabled, changed ? 0 : 1);
  EXPECT_EQ(_TCPIPStackAddressServiceCanStart(If0(), TCPIP_STACK_ADDRESS_SERVICE_DHCPC), changed);
}

constexpr auto kDhcp = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
// Combining the enumerators with | gives an integer, which needs the cast to become the flags type
// again.
constexpr auto kDhcpZcll =
    static_cast<TCPIP_NETWORK_CONFIG_FLAGS>(TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON |
                                            TCPIP_NETWORK_CONFIG_ZCLL_ON);

// The conn_lost and dhcp_server cases have ZCLL switched on, so its absence from the trace shows
// that the event was ignored and not that ZCLL was off.
INSTANTIATE_TEST_SUITE_P(
    Events, AddressServiceTest,
    ::testing::Values(
        ServiceCase{"user_stop", kDhcp, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                    TCPIP_STACK_ADDRESS_SERVICE_EVENT_USER_STOP, false, false, true},
        ServiceCase{"run_fail", kDhcp, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                    TCPIP_STACK_ADDRESS_SERVICE_EVENT_RUN_FAIL, false, false, true},
        ServiceCase{"zcll_refuses", kDhcpZcll, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                    TCPIP_STACK_ADDRESS_SERVICE_EVENT_USER_STOP, false, true, true},
        ServiceCase{"zcll_takes_over", kDhcpZcll, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                    TCPIP_STACK_ADDRESS_SERVICE_EVENT_RUN_FAIL, true, true, false},
        ServiceCase{"conn_lost", kDhcpZcll, TCPIP_STACK_ADDRESS_SERVICE_DHCPC,
                    TCPIP_STACK_ADDRESS_SERVICE_EVENT_CONN_LOST, false, false, false},
        ServiceCase{"dhcp_server", kDhcpZcll, TCPIP_STACK_ADDRESS_SERVICE_DHCPS,
                    TCPIP_STACK_ADDRESS_SERVICE_EVENT_USER_STOP, false, false, false}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stacktest
