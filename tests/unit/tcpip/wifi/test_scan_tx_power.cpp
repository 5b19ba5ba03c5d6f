// The host scan and the transmit power limit on the module's model: the
// scan result record's view, scans of the simulated access points and
// their results, the scan refused while the module connects or
// reconnects, the record's counts kept to its fields, the transmit power
// set and read back, and confirms shorter than their answer.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/wrx700_ap.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wf_scan.h"
#include "tcpip/wifi/wf_tx_power.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

using Lines = std::vector<std::string>;

// The tests run the firmware's scan and transmit power calls against the simulated module and
// compare the requests it received, byte by byte, with the results the host got. The access points
// on the simulated air decide what a scan finds; one test replaces them with records of its own. A
// scan runs in three steps: WF_Scan starts it, the results-ready event gives the count, and
// WF_ScanGetResult then reads each record by its index. After a halt the firmware has to be
// started again before it can be called further.
constexpr char kMgmtAssert[] = "SYS_ASSERT occurred in file tcpip/wifi/wf_mgmt_msg_24g";

// One scan result as the module sends it.
const sim::Wrx700Air::ScanRecord kRecord = {
    0x02, 0x57, 0x41, 0x50, 0x00, 0x01,               // BSSID
    'l', 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // SSID "lab", zero-padded
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x10,                                             // apConfig
    0x00,                                             // reserved
    0x00, 0x64,                                       // beacon period 100
    0x01, 0x02,                                       // ATIM window 0x0102
    0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24,   // basic rates
    0xC8,                                             // RSSI
    8,                                                // number of rates
    3,                                                // DTIM period
    1,                                                // BSS type: infrastructure
    11,                                               // channel
    3,                                                // SSID length
};

// Shared by the wire parser's test and the firmware's read, so both must decode the record alike.
// Two-byte fields are expected in host order: the bytes 0x00 0x64 are 100. The RSSI is compared as
// the raw unsigned byte.
void ExpectRecordFields(const t_wfScanResult& r) {
  EXPECT_EQ(Bytes(r.bssid, r.bssid + 6), (Bytes{0x02, 0x57, 0x41, 0x50, 0x00, 0x01}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ssid), 3), "lab");
  EXPECT_EQ(r.ssid[3], 0);
  EXPECT_EQ(r.apConfig, 0x10);
  EXPECT_EQ(r.beaconPeriod, 100);
  EXPECT_EQ(r.atimWindow, 0x0102);
  EXPECT_EQ(Bytes(r.basicRateSet, r.basicRateSet + 8), (Bytes{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
  EXPECT_EQ(r.rssi, 0xC8);
  EXPECT_EQ(r.numRates, 8);
  EXPECT_EQ(r.DtimPeriod, 3);
  EXPECT_EQ(r.bssType, 1);
  EXPECT_EQ(r.channel, 11);
  EXPECT_EQ(r.ssidLen, 3);
}

TEST(ScanRecordWire, DeconstructConstructParseEmit) {
  const tcpip_wire::View v(kRecord.data(), static_cast<std::uint32_t>(kRecord.size()));
  const wf_scan_wire::Record r(v);
  // Completeness is asserted before the accessors are used, since they read at fixed offsets in
  // the view.
  ASSERT_TRUE(r.Complete());
  EXPECT_EQ(r.BeaconPeriod(), 100);
  EXPECT_EQ(r.AtimWindow(), 0x0102);
  EXPECT_EQ(r.Ssid().Length(), 32u);
  EXPECT_EQ(r.SsidLen(), 3);
  EXPECT_EQ(r.Channel(), 11);

  t_wfScanResult parsed{};
  ASSERT_TRUE(wf_scan_wire::Parse(v, &parsed));
  ExpectRecordFields(parsed);

  sim::Wrx700Air::ScanRecord emitted{};
  // Filled with a value other than zero, so that a byte Emit leaves out shows up, the reserved one
  // and the padding of the name included.
  emitted.fill(0xEE);
  ASSERT_TRUE(wf_scan_wire::Emit(parsed, tcpip_wire::MutView(emitted.data(), static_cast<std::uint32_t>(emitted.size()))));
  EXPECT_EQ(emitted, kRecord);

  sim::Wrx700Air::ScanRecord built{};
  // This buffer starts as zeros: no setter is called for the reserved byte, and it must still
  // match the record.
  const wf_scan_wire::RecordMut m(tcpip_wire::MutView(built.data(), static_cast<std::uint32_t>(built.size())));
  ASSERT_TRUE(m.SetBssid(kRecord.data()));
  ASSERT_TRUE(m.SetSsid(reinterpret_cast<const std::uint8_t*>("lab"), 3));
  m.SetApConfig(0x10);
  m.SetBeaconPeriod(100);
  m.SetAtimWindow(0x0102);
  ASSERT_TRUE(m.SetBasicRates(kRecord.data() + wf_scan_wire::kBasicRates));
  m.SetRssi(0xC8);
  m.SetNumRates(8);
  m.SetDtimPeriod(3);
  m.SetBssType(1);
  m.SetChannel(11);
  m.SetSsidLen(3);
  EXPECT_EQ(built, kRecord);
  // The array behind the pointer is far shorter than 33 bytes, so the length must be refused
  // before anything is copied.
  EXPECT_FALSE(m.SetSsid(reinterpret_cast<const std::uint8_t*>("x"), 33)) << "a name longer than the field";

  // Short buffers are refused, nothing read or written.
  EXPECT_FALSE(wf_scan_wire::Parse(v.Prefix(wf_scan_wire::kSize - 1), &parsed));
  std::uint8_t small[wf_scan_wire::kSize - 1] = {};
  EXPECT_FALSE(wf_scan_wire::Emit(parsed, tcpip_wire::MutView(small, sizeof small)));
  // A refused Emit leaves the whole buffer as it was, not partly filled.
  EXPECT_EQ(std::count(small, small + sizeof small, 0), static_cast<long>(sizeof small));
}

// An air whose scan finds exactly the records a test gives it.
class ScriptedAir final : public sim::Wrx700Air {
 public:
  // No join is scripted: the default result is returned whatever the profile.
  JoinResult Join(const Profile&, const Bytes&) override { return {}; }
  // Returns a copy, so a test has to fill the list before it starts the scan.
  std::vector<ScanRecord> Scan() override { return records; }
  std::vector<ScanRecord> records;
};

// The access points are kept in an optional because they need the model, which is there only after
// the base class's SetUp. They are attached before the driver starts. TearDown destroys them
// first, while the model they were given still exists.
class ScanTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    aps_.emplace(&model());
    DriverStart();
    // The driver's own start-up requests are dropped, so RequestsSince(0) lists just those of the
    // test.
    model().ClearTrace();
  }
  void TearDown() override {
    aps_.reset();
    WifiTest::TearDown();
  }
  sim::AccessPoints& aps() { return *aps_; }

  // A scan and its results-ready event: answers WF_Scan's result and the
  // number of results the event gives.
  std::uint16_t ScanAndWait(bool scanAll, std::uint16_t* count) {
    std::uint16_t result = 0;
    EXPECT_EQ(Run([&] { result = WF_Scan(scanAll); }), sim::Stop::kReturned);
    // A refused scan brings no results event. Waiting for one would fail the test, so the result
    // is returned at once and the count is left untouched.
    if (result != WF_SUCCESS) return result;
    std::uint16_t event = WF_EVENT_NONE;
    // (The slot empties as it is read.)
    EXPECT_TRUE(RunUntil(
        [&] {
          // Once an event has been caught it is not asked for again: another read would find the
          // slot empty and overwrite it with WF_EVENT_NONE.
          if (event == WF_EVENT_NONE) event = WRX700_GetMgmtEvents(count);
          return event != WF_EVENT_NONE;
        },
        [this] { Pass(10000); }, 1000));
    EXPECT_EQ(event, WF_EVENT_SCAN_RESULTS_READY);
    return result;
  }
  // The record starts zeroed, so fields the firmware failed to write read as 0 and not as
  // leftovers.
  t_wfScanResult Result(std::uint8_t index) {
    t_wfScanResult r{};
    EXPECT_EQ(Run([&] { WF_ScanGetResult(index, &r); }), sim::Stop::kReturned);
    return r;
  }
  void SetSsid(const std::string& ssid) {
    ASSERT_EQ(Run([&] {
                // The name is passed with its length and needs no terminator.
                WF_SsidSet(reinterpret_cast<const std::uint8_t*>(ssid.data()), static_cast<std::uint8_t>(ssid.size()));
              }),
              sim::Stop::kReturned);
  }
  // Whether the firmware's output since the last look holds `what`.
  bool Reported(const char* what) {
    // The wait lets the console finish sending. Taking the text also removes it, so a second look
    // for the same report finds nothing.
    AdvanceMs(10);
    return TakeConsole().find(what) != std::string::npos;
  }

  std::optional<sim::AccessPoints> aps_;
};

sim::AccessPointConfig Ap(const std::string& ssid, sim::ApSecurity security, std::uint8_t channel,
                          std::uint8_t last) {
  sim::AccessPointConfig c;
  c.ssid = ssid;
  c.security = security;
  // An open network has no key; the others use the first 11 bytes of the test passphrase.
  c.key = security == sim::ApSecurity::kOpen ? Bytes{} : Bytes(kTestPassphrase, kTestPassphrase + 11);
  c.channel = channel;
  // The addresses differ in the last byte alone, which is how the tests tell the access points
  // apart.
  c.bssid = {0x02, 0x57, 0x41, 0x50, 0x00, last};
  return c;
}

TEST_F(ScanTest, AScanFindsTheAccessPointsOnTheAirAndReadsEachResult) {
  (void)aps().Add(Ap("BENCHAP_8", sim::ApSecurity::kWpa2, 6, 1));
  (void)aps().Add(Ap("open-lab", sim::ApSecurity::kOpen, 1, 2));
  (void)aps().Add(Ap("far-away", sim::ApSecurity::kOpen, 13, 3));  // outside the domain's channels
  // Present on a permitted channel but silent, so the scan must not list it.
  aps().Silence(aps().Add(Ap("quiet", sim::ApSecurity::kOpen, 3, 4)), true);

  std::uint16_t count = 0;
  ASSERT_EQ(ScanAndWait(true, &count), WF_SUCCESS);
  // Four were added: one is on a channel outside the domain and one is silent, which leaves two.
  EXPECT_EQ(count, 2);
  const t_wfScanResult first = Result(0), second = Result(1);
  // A scan asks for the connection state first (1e) and then starts (1f), with ff for all
  // networks. Each result is a request of its own (20) that carries its index, 00 and then 01.
  EXPECT_EQ(RequestsSince(0), (Lines{"02 1e", "02 1f ff 00", "02 20 00 01", "02 20 01 01"}));

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.ssid), first.ssidLen), "BENCHAP_8");
  EXPECT_EQ(first.ssid[first.ssidLen], 0) << "zero-padded";
  EXPECT_EQ(first.bssid[5], 1);
  EXPECT_EQ(first.channel, 6);
  EXPECT_NE(first.apConfig, 0) << "a secured network";
  EXPECT_EQ(first.beaconPeriod, 100) << "in host order";
  EXPECT_EQ(first.bssType, 1);
  EXPECT_EQ(first.numRates, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.ssid), second.ssidLen), "open-lab");
  EXPECT_EQ(second.channel, 1);
  EXPECT_EQ(second.apConfig, 0);

  // A scan for the profile finds its network only.
  SetSsid("open-lab");
  // Clearing after SetSsid keeps its request out of the list compared below.
  model().ClearTrace();
  ASSERT_EQ(ScanAndWait(false, &count), WF_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Result(0).bssid[5], 2);
  // The third byte of the scan request is now 01, the profile, where a scan for all networks sent
  // ff.
  EXPECT_EQ(RequestsSince(0), (Lines{"02 1e", "02 1f 01 00", "02 20 00 01"}));

  // An index beyond the results is a rejected read: the firmware stops.
  t_wfScanResult r{};
  // With one result, 0 is the only valid index.
  EXPECT_EQ(Run([&] { WF_ScanGetResult(1, &r); }), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtAssert));
}

TEST_F(ScanTest, NoScanWhileTheModuleConnectsOrReconnectsAndNoneWhenItRefuses) {
  const std::size_t lab = aps().Add(Ap("open-lab", sim::ApSecurity::kOpen, 1, 2));
  struct Case {
    const char* name;
    std::function<void()> setUp;
    Lines requests;
    std::uint16_t errorInfo;  // of the WF_EVENT_ERROR the refusal gives, 0: none
  };
  // The cases run in order on one module, and each builds on the state the one before it left. The
  // third waits for the reconnection that the second one started.
  const Case cases[] = {
      // No access point with the profile's SSID: the module keeps trying.
      {"connecting",
       [this] {
         SetSsid("nobody-here");
         ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
         ASSERT_TRUE(Settle());
         // The connection attempt is still going on here, so the state check alone must stop the
         // scan, and no scan request follows 02 1e.
         ASSERT_EQ(model().ConnectionState(), WF_CSTATE_CONNECTION_IN_PROGRESS);
       },
       {"02 1e"}, 0},
      {"reconnecting",
       [this, lab] {
         // Out of the first attempt: the driver start resets the module.
         DriverStart();
         SetSsid("open-lab");
         Connect();
         // The link is lost after it was up, which puts the module into reconnection and not into
         // a first attempt.
         ASSERT_TRUE(aps().Deauthenticate(lab, 3));
         ASSERT_TRUE(Settle());  // the loss taken; the next attempt is a second away
         ASSERT_EQ(model().ConnectionState(), WF_CSTATE_RECONNECTION_IN_PROGRESS);
       },
       {"02 1e"}, 0},
      // The module's state changed between the check and the scan.
      {"refused by the module",
       [this] {
         ASSERT_TRUE(RunUntil([this] { return model().ConnectionState() == WF_CSTATE_CONNECTED_INFRASTRUCTURE; },
                              [this] { Pass(10000); }, 1000));
         ASSERT_TRUE(Settle());
         // The module is connected, so the host's check passes and the scan request goes out. The
         // module then refuses that one request.
         model().RejectNext(WF_SCAN_START_SUBTYPE, WF_ERROR_HOST_SCAN_NOT_ALLOWED);
       },
       {"02 1e", "02 1f ff 00"}, WF_ERROR_HOST_SCAN_NOT_ALLOWED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    std::uint16_t info = 0;
    // Events left from connecting or losing the link are drained, so that the event read after the
    // scan belongs to the scan.
    while (WRX700_GetMgmtEvents(&info) != WF_EVENT_NONE) {
    }
    // Marks the end of the trace so far; the requests made by the set-up are not compared.
    const std::size_t from = model().Trace().size();
    std::uint16_t result = 0;
    ASSERT_EQ(Run([&] { result = WF_Scan(true); }), sim::Stop::kReturned);
    // The caller gets the same result whether the host held the scan back or the module refused
    // it.
    EXPECT_EQ(result, WF_ERROR_OPERATION_CANCELLED);
    EXPECT_EQ(RequestsSince(from), c.requests);
    // An error event is given only when the module itself refused; a scan held back by the host's
    // check leaves the slot empty.
    EXPECT_EQ(WRX700_GetMgmtEvents(&info), c.errorInfo != 0 ? WF_EVENT_ERROR : WF_EVENT_NONE);
    if (c.errorInfo != 0) {
      EXPECT_EQ(info, c.errorInfo);
    }
  }
}

TEST_F(ScanTest, TheRecordsCountsAreKeptToItsFields) {
  ScriptedAir scripted;
  model().SetAir(&scripted);
  sim::Wrx700Air::ScanRecord wild = kRecord;
  // Both counts exceed their fields: 200 for a name of 32 bytes, and 40 for a set of 8 rates. Used
  // as loop bounds or copy lengths they would run past the record.
  wild[wf_scan_wire::kSsidLen] = 200;
  wild[wf_scan_wire::kNumRates] = 40;
  scripted.records = {kRecord, wild};
  std::uint16_t count = 0;
  ASSERT_EQ(ScanAndWait(true, &count), WF_SUCCESS);
  ASSERT_EQ(count, 2);
  // The well-formed record comes through unchanged, so the limits do not disturb valid counts.
  ExpectRecordFields(Result(0));
  const t_wfScanResult r = Result(1);
  // The count is cut to the field's size: 200 becomes 32, and 40 rates become 8.
  EXPECT_EQ(r.ssidLen, 32);
  EXPECT_EQ(r.numRates, 8);
  EXPECT_EQ(r.channel, 11) << "the rest as sent";
  // The scripted air is local to this test and is destroyed at its end, so the model is pointed
  // back at the fixture's access points first.
  model().SetAir(&*aps_);
}

TEST_F(ScanTest, TheTransmitPowerLimitIsSetAndReadBackSigned) {
  struct Case {
    std::int8_t power;
    // The power travels as two bytes, most significant first, with the sign extended: -2 is ff fe,
    // -128 is ff 80, and 18 is 00 12.
    const char* set;
  };
  const Case cases[] = {
      {-2, "02 0f 00 0e ff fe"},
      {0, "02 0f 00 0e 00 00"},
      {-128, "02 0f 00 0e ff 80"},
      {sim::Wrx700::kDefaultMaxTxPower, "02 0f 00 0e 00 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.power});
    const std::size_t from = model().Trace().size();
    // 99 is none of the powers tested, so a read that wrote nothing would be noticed.
    std::int8_t readBack = 99;
    ASSERT_EQ(Run([&] {
                WF_TxPowerSetMax(c.power);
                WF_TxPowerGetMax(&readBack);
              }),
              sim::Stop::kReturned);
    // Setting a limit first reads the factory maximum (1d) to compare against, then writes the new
    // value. The last request is the read back (0e).
    EXPECT_EQ(RequestsSince(from), (Lines{"02 10 00 1d", c.set, "02 10 00 0e"}));
    EXPECT_EQ(readBack, c.power);
  }
  std::int8_t factory = 0;
  ASSERT_EQ(Run([&] { WF_TxPowerGetFactoryMax(&factory); }), sim::Stop::kReturned);
  EXPECT_EQ(factory, sim::Wrx700::kDefaultMaxTxPower);
}

TEST_F(ScanTest, AMaximumAboveTheFactorysStopsBeforeAnythingIsSet) {
  // The factory maximum is 18, so 19 is the smallest power refused, and 127 is the largest an
  // int8_t can hold.
  for (const std::int8_t power : {std::int8_t{sim::Wrx700::kDefaultMaxTxPower + 1}, std::int8_t{127}}) {
    SCOPED_TRACE(int{power});
    const std::size_t from = model().Trace().size();
    EXPECT_EQ(Run([power] { WF_TxPowerSetMax(power); }), sim::Stop::kHalted);
    EXPECT_TRUE(Reported("SYS_ASSERT occurred in file tcpip/wifi/wf_tx_power"));
    EXPECT_EQ(RequestsSince(from), (Lines{"02 10 00 1d"})) << "only the factory maximum was read";
    // The halted firmware cannot go on, so it is started afresh before the next power and before
    // the final read.
    WifiFirmwareFromReset();
  }
  std::int8_t now = 0;
  ASSERT_EQ(Run([&] { WF_TxPowerGetMax(&now); }), sim::Stop::kReturned);
  EXPECT_EQ(now, sim::Wrx700::kDefaultMaxTxPower);
}

TEST_F(ScanTest, AConfirmShorterThanItsAnswerStops) {
  // The module answers the request of `subtype` first with `confirm`; the
  // host reads no byte the module did not send.
  struct Case {
    const char* name;
    std::uint8_t subtype;
    Bytes confirm;
    std::function<void()> call;
  };
  // Five header bytes, then 57 of the record's 58: the confirm lacks just the last one, the SSID
  // length.
  Bytes shortRecord = {WF_MGMT_CONFIRM_TYPE, WF_SCAN_GET_RESULTS_SUBTYPE, WF_SUCCESS, 1, 1};
  shortRecord.insert(shortRecord.end(), kRecord.begin(), kRecord.begin() + 57);
  const Case cases[] = {
      {"scan start without its header's last byte", WF_SCAN_START_SUBTYPE,
       {WF_MGMT_CONFIRM_TYPE, WF_SCAN_START_SUBTYPE, WF_SUCCESS}, [] { (void)WF_Scan(true); }},
      {"scan result one byte short", WF_SCAN_GET_RESULTS_SUBTYPE, shortRecord,
       [] {
         t_wfScanResult r{};
         WF_ScanGetResult(0, &r);
       }},
      {"transmit power with 2 of its 6 bytes", WF_GET_PARAM_SUBTYPE,
       {WF_MGMT_CONFIRM_TYPE, WF_GET_PARAM_SUBTYPE, WF_SUCCESS, 1, PARAM_TX_POWER, 2, 0x00, 0x12},
       [] {
         std::int8_t p = 0;
         WF_TxPowerGetMax(&p);
       }},
      {"factory maximum with 1 of its 2 bytes", WF_GET_PARAM_SUBTYPE,
       {WF_MGMT_CONFIRM_TYPE, WF_GET_PARAM_SUBTYPE, WF_SUCCESS, 1, PARAM_FACTORY_SET_TX_MAX_POWER, 1, 0x12},
       [] {
         std::int8_t p = 0;
         WF_TxPowerGetFactoryMax(&p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The real confirm is held back for 5 ms while the short one is queued 1 ms after the request,
    // so the host meets the short one first.
    model().SetConfirmLatency(5'000'000);
    model().SetRequestHook([this, &c](const Bytes& request) {
      // The subtype is the request's second byte. WF_Scan asks for the connection state before it
      // starts the scan, and that request must get its normal answer, so other subtypes pass
      // untouched.
      if (request.size() > 1 && request[1] == c.subtype)
        (void)sim::Schedule(sim::Now() + 1'000'000, [this, &c] { model().QueueManagementMessage(c.confirm); });
    });
    EXPECT_EQ(Run(c.call), sim::Stop::kHalted);
    EXPECT_TRUE(Reported(kMgmtAssert));
    // The hook refers to this round's case, so it is removed before the driver start below sends
    // requests of its own.
    model().SetRequestHook(nullptr);
    // A fresh module and driver for the next case: the real confirm still
    // waits in this one.
    WifiFirmwareFromReset();
    // The normal latency is back before DriverStart, whose requests also wait for confirms.
    model().SetConfirmLatency(sim::Wrx700::kDefaultConfirmLatency);
    DriverStart();
  }
}

}  // namespace
}  // namespace wifitest
