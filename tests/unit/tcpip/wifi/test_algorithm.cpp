// The connection algorithm: the elements of the scan context and the
// reconnect mode in their order and byte order, the channel list both ways
// (the module's count not trusted with the caller's buffer), and a failed
// read.
#include <cstring>

#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Checks the driver's scan, reconnect, interval and channel-list calls against a model of the
// module. Each test runs a driver call through Do or Run and compares the bytes that Sent
// recorded, or reads the setting back and compares the values. An element request is 2, the
// subtype (26 to set, 27 to get), the element id, the data length and the data. The model can also
// be told to answer with an oversized element or to refuse a request, which exercises the driver's
// own checks.
class AlgorithmTest : public StartedWifiTest {};

TEST_F(AlgorithmTest, TheScanContextIsFiveElementsMostSignificantByteFirst) {
  const t_scanContext scan = {WF_PASSIVE_SCAN, 3, 200, 400, 20};
  Do([&] { WF_ScanContextSet(&scan); });
  // 400 is 0x0190 and travels as 0x01, 0x90. The two single-byte fields have length 1, the three
  // times length 2.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{2, 26, 1, 1, 2},
                                        {2, 26, 11, 1, 3},
                                        {2, 26, 12, 2, 0x00, 0xC8},
                                        {2, 26, 13, 2, 0x01, 0x90},
                                        {2, 26, 14, 2, 0x00, 0x14}}));
  t_scanContext read{};
  Do([&] { WF_ScanContextGet(&read); });
  EXPECT_EQ(read.scanType, WF_PASSIVE_SCAN);
  EXPECT_EQ(read.scanCount, 3);
  EXPECT_EQ(read.minChannelTime, 200);
  EXPECT_EQ(read.maxChannelTime, 400);
  EXPECT_EQ(read.probeDelay, 20);
}

TEST_F(AlgorithmTest, TheReconnectModeIsFourElementsInItsOrder) {
  Do([] { WF_ReconnectModeSet(255, 1, 40, 1); });
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{2, 26, 4, 1, 255}, {2, 26, 7, 1, 1}, {2, 26, 10, 1, 40}, {2, 26, 6, 1, 1}}));
  Do([] { WF_ReconnectModeSet(3, 0, 0, 0); });
  // The three outputs expected to be 0 start at 9, so a read that leaves them unwritten fails.
  std::uint8_t retries = 0, deauth = 9, beacon = 9, action = 9;
  Do([&] { WF_ReconnectModeGet(&retries, &deauth, &beacon, &action); });
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(deauth, 0);
  EXPECT_EQ(beacon, 0);
  EXPECT_EQ(action, 0);
}

TEST_F(AlgorithmTest, TheIntervalsAreSixteenBitElements) {
  Do([] {
    SetListenInterval(0x0102);
    SetDtimInterval(3);
  });
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{2, 26, 9, 2, 0x01, 0x02}, {2, 26, 15, 2, 0x00, 0x03}}));
}

TEST_F(AlgorithmTest, TheChannelListBothWays) {
  // A null list with a count of 0 is a valid call and sends the element with no data.
  Do([] { WF_ChannelListSet(nullptr, 0); });
  EXPECT_EQ(Sent().back(), (Bytes{2, 26, 8, 0}));
  const std::uint8_t three[] = {1, 6, 11};
  Do([&] { WF_ChannelListSet(three, 3); });
  EXPECT_EQ(Sent().back(), (Bytes{2, 26, 8, 3, 1, 6, 11}));
  std::uint8_t list[WF_MAX_CHANNELS] = {};
  std::uint8_t count = 0;
  Do([&] { WF_ChannelListGet(list, &count); });
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Bytes(list, list + 3), (Bytes{1, 6, 11}));
  EXPECT_EQ(Sent().back(), (Bytes{2, 27, 8, 0}));
}

TEST_F(AlgorithmTest, AChannelListLongerThanTheBufferIsCutTo14) {
  Bytes twenty;
  for (std::uint8_t c = 1; c <= 20; ++c) twenty.push_back(c);
  model().ForceAlgorithmElement(WF_CA_ELEMENT_CHANNEL_LIST, twenty);
  // The buffer has room for all 20 forced channels, so an uncut copy would stay inside the array
  // and show up as overwritten 0xEE bytes behind the first WF_MAX_CHANNELS.
  std::uint8_t list[WF_MAX_CHANNELS + 6];
  std::memset(list, 0xEE, sizeof list);
  std::uint8_t count = 0;
  Do([&] { WF_ChannelListGet(list, &count); });
  EXPECT_EQ(count, WF_MAX_CHANNELS);
  EXPECT_EQ(Bytes(list, list + WF_MAX_CHANNELS), Bytes(twenty.begin(), twenty.begin() + WF_MAX_CHANNELS));
  EXPECT_EQ(Bytes(list + WF_MAX_CHANNELS, list + sizeof list), Bytes(6, 0xEE));
  // Cutting the list short must still release the whole confirm.
  EXPECT_EQ(model().QueuedManagement(), 0u);
  EXPECT_FALSE(model().LineLow()) << "the confirm was freed";
}

TEST_F(AlgorithmTest, AFailedChannelListReadStopsTheFirmware) {
  model().RejectNext(WF_CA_GET_ELEMENT_SUBTYPE, WF_ERROR_INVALID_PARAM);
  std::uint8_t list[WF_MAX_CHANNELS];
  std::uint8_t count = 0;
  // The getter has no result to return, so a refused read ends in an assertion that halts the run.
  EXPECT_EQ(Run([&] { WF_ChannelListGet(list, &count); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_connection_algorithm"), std::string::npos);
}

}  // namespace
}  // namespace wifitest
