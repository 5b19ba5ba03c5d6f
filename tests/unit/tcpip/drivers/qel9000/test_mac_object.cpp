// The Ethernet MAC object: its entry functions' answers, the slots the
// stack calls forwarding to the driver, and the MAC conformance suite run
// against the driver on the controller model.
#include <memory>
#include <optional>

#include "platform/plib_int.h"
#include "sim/core/pins.h"
#include "sim/core/wire.h"
#include "sim/devices/qel9000.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/drivers/qel9000/qel90_mac.h"
#include "tests/unit/support/mac_conformance/mac_conformance.h"
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"
#include "tests/unit/support/firmware_reset.h"

namespace qeltest {
namespace {

// Leaves the start to each test, because several of them check what happens before it or when it
// fails. The descriptor _vrx_qel90_mac_dcpt is global and outlives a test, so its open flag is
// cleared on both sides.
class MacObjectTest : public QelTest {
 protected:
  void SetUp() override {
    QelTest::SetUp();
    // Must follow the base SetUp, which replaces the whole interface record and would wipe the
    // address.
    netIf_.netMACAddr = kOwn;
    ctrl_.nIfs = 1;
    ctrl_.pNetIf = &netIf_;
    ctrl_.powerMode = TCPIP_MAC_POWER_FULL;
    _vrx_qel90_mac_dcpt.isOpen = false;
  }
  void TearDown() override {
    _vrx_qel90_mac_dcpt.isOpen = false;
    QelTest::TearDown();
  }
  TCPIP_MAC_RES Init() {
    TCPIP_MAC_RES res = TCPIP_MAC_RES_INIT_FAIL;
    EXPECT_EQ(Run([&] { res = QEL90_MACInitialize(&ctrl_, &kBoardConfig); }), sim::Stop::kReturned);
    return res;
  }
  TCPIP_STACK_MODULE_CTRL ctrl_{};
};

TEST_F(MacObjectTest, AnotherModulesInterfaceIsRefused) {
  netIf_.macId = TCPIP_MODULE_MAC_WRX700;
  EXPECT_EQ(Init(), TCPIP_MAC_RES_TYPE_ERR);
  EXPECT_EQ(QEL90_MACDeinitialize(&ctrl_), TCPIP_MAC_RES_TYPE_ERR);
  EXPECT_EQ(QEL90_MACOpen(TCPIP_MODULE_MAC_WRX700), nullptr);
  // The model has existed since SetUp, so a count of zero shows that the module check comes before
  // any SPI traffic.
  EXPECT_EQ(model().counters().spiFrames, 0u) << "the controller was not touched";
}

TEST_F(MacObjectTest, OpenOnceCloseAndOpenAgain) {
  ASSERT_EQ(Init(), TCPIP_MAC_RES_OK);
  TCPIP_MAC_HANDLE h = QEL90_MACOpen(TCPIP_MODULE_MAC_QEL9000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pObj, &_vrx_qel90_mac_obj);
  // There is a single descriptor: while it is open, a second open gets null and a new
  // initialisation is turned away as busy. Closing lifts both, and the next open returns the same
  // handle.
  EXPECT_EQ(QEL90_MACOpen(TCPIP_MODULE_MAC_QEL9000), nullptr);
  EXPECT_EQ(Init(), TCPIP_MAC_RES_IS_BUSY);
  EXPECT_EQ(MACClose(h), TCPIP_MAC_RES_OK);
  EXPECT_EQ(QEL90_MACOpen(TCPIP_MODULE_MAC_QEL9000), h);
  EXPECT_EQ(MACClose(h), TCPIP_MAC_RES_OK);
  // Closed, it may start again: the controller is reset once more.
  const unsigned resets = model().counters().hardwareResets;
  EXPECT_EQ(Init(), TCPIP_MAC_RES_OK);
  EXPECT_EQ(model().counters().hardwareResets, resets + 1);
  EXPECT_EQ(QEL90_MACDeinitialize(&ctrl_), TCPIP_MAC_RES_OK);
}

TEST_F(MacObjectTest, StartFailureIsPassedOn) {
  model().SetStuck(sim::Qel9000::Stuck::kReady, true);
  EXPECT_EQ(Init(), TCPIP_MAC_RES_INIT_FAIL);
  // This handle is never closed; TearDown clears the open flag in its place.
  EXPECT_NE(QEL90_MACOpen(TCPIP_MODULE_MAC_QEL9000), nullptr) << "open does not depend on the start";
}

TEST_F(MacObjectTest, WithoutItsConfigurationRecordTheControllerIsLeftAlone) {
  // Starts as OK, the opposite of Init's default, so the failure checked below can only have come
  // from the driver.
  TCPIP_MAC_RES res = TCPIP_MAC_RES_OK;
  EXPECT_EQ(Run([&] { res = QEL90_MACInitialize(&ctrl_, nullptr); }), sim::Stop::kReturned);
  EXPECT_EQ(res, TCPIP_MAC_RES_INIT_FAIL) << "no wiring, no controller";
  EXPECT_EQ(model().counters().spiFrames, 0u);
  EXPECT_EQ(model().counters().hardwareResets, 0u);
  for (const VRX_PIN pin : {kBoardWiring.chipSelect, kBoardWiring.reset, kBoardWiring.strap, kBoardWiring.crossover})
    EXPECT_FALSE(sim::pins::IsOutput(static_cast<sim::pins::Port>(pin.port), pin.bit)) << "pin bit " << +pin.bit;
}

// The driver drives the pins its record names and no others, and the model
// listens where it is wired: on another board the same code runs unchanged.
TEST_F(MacObjectTest, TheDriverAndTheModelFollowTheWiringTheyAreGiven) {
  // The order is SPI channel, interrupt, chip select, reset, strap, crossover, so the pins C1 to
  // C4 are the last four in that order.
  const QEL9000_WIRING other = {SPI_CHANNEL1, INT_INT2, {VRX_PORT_C, 1}, {VRX_PORT_C, 2}, {VRX_PORT_C, 3},
                                {VRX_PORT_C, 4}};
  model_.reset();
  // The model from SetUp listens on the board's pins and would not hear a driver started with
  // another record, so model and driver both get `other`.
  model_.emplace(other);
  const TCPIP_MODULE_MAC_QEL9000_CONFIG config = {other};
  TCPIP_MAC_RES res = TCPIP_MAC_RES_INIT_FAIL;
  ASSERT_EQ(Run([&] { res = QEL90_MACInitialize(&ctrl_, &config); }), sim::Stop::kReturned);
  ASSERT_EQ(res, TCPIP_MAC_RES_OK);
  EXPECT_EQ(model().counters().hardwareResets, 1u);
  EXPECT_TRUE(sim::pins::IsOutput(sim::pins::C, 1) && sim::pins::Level(sim::pins::C, 1)) << "chip select idle high";
  EXPECT_TRUE(sim::pins::IsOutput(sim::pins::C, 2) && sim::pins::Level(sim::pins::C, 2)) << "out of reset";
  EXPECT_TRUE(sim::pins::IsOutput(sim::pins::C, 4)) << "crossover selector";
  EXPECT_FALSE(sim::pins::IsOutput(sim::pins::C, 3)) << "the strap is an input again after the reset";
  // The board's usual pins must still be inputs, which shows that the driver takes its pins from
  // the record alone.
  for (const VRX_PIN pin : {kBoardWiring.chipSelect, kBoardWiring.reset, kBoardWiring.strap, kBoardWiring.crossover})
    EXPECT_FALSE(sim::pins::IsOutput(static_cast<sim::pins::Port>(pin.port), pin.bit)) << "pin bit " << +pin.bit;
  // A frame in and out through the controller on its own pins.
  const Bytes frame = Numbered(7);
  Arrive(frame);
  ASSERT_TRUE(NextFrame());
  // The default length of 60 less the 14-byte header leaves 46 bytes to compare.
  EXPECT_EQ(Payload(), Bytes(frame.begin() + 14, frame.end()));
  QEL9000_MACDiscardRx();
  ASSERT_TRUE(QEL9000_MACIsTxReady());
  // The header announces 4 payload bytes, so exactly 4 must be put before the flush. The frame is
  // captured only once virtual time has moved on.
  QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, 4);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  QEL9000_MACPutArray(data, 4);
  QEL9000_MACFlush();
  AdvanceUs(100);
  ASSERT_EQ(capture_.sent.size(), 1u);
  // Index 14 is the first byte after the Ethernet header, the 1 that starts `data`.
  EXPECT_EQ(capture_.sent[0][14], 1);
}

TEST_F(MacObjectTest, SlotsTheStackDoesNotUseAndTheFixedAnswers) {
  ASSERT_EQ(Init(), TCPIP_MAC_RES_OK);
  TCPIP_MAC_HANDLE h = QEL90_MACOpen(TCPIP_MODULE_MAC_QEL9000);
  ASSERT_NE(h, nullptr);
  const TCPIP_MAC_OBJECT& o = *h->pObj;
  // These slots are null, so a caller has to test them before calling through the object.
  EXPECT_EQ(o.MACSetBaseReadPtr, nullptr);
  EXPECT_EQ(o.MACEventSetNotifyEvents, nullptr);
  EXPECT_EQ(o.MACEventSetNotifyHandler, nullptr);
  EXPECT_EQ(MACGetTxBaseAddr(h), 0u);
  const std::uint16_t con2 = model().Register(qel9000::CONTROL2);
  // LOW and NONE are refused, and a refusal must change nothing: CONTROL2 keeps its value and the
  // link stays up. Only DOWN and FULL act.
  EXPECT_FALSE(o.MACPowerMode(h, TCPIP_MAC_POWER_LOW));
  EXPECT_FALSE(o.MACPowerMode(h, TCPIP_MAC_POWER_NONE));
  EXPECT_EQ(model().Register(qel9000::CONTROL2), con2);
  EXPECT_TRUE(model().LinkUp());
  EXPECT_TRUE(o.MACPowerMode(h, TCPIP_MAC_POWER_DOWN));
  EXPECT_FALSE(model().LinkUp());
  EXPECT_FALSE(MACCheckLink(h));
  // The link check also records its answer in the descriptor, 0 after the power down and 1 once
  // power is back.
  EXPECT_EQ(_vrx_qel90_mac_dcpt._linkPrev, 0);
  EXPECT_TRUE(o.MACPowerMode(h, TCPIP_MAC_POWER_FULL));
  EXPECT_TRUE(MACCheckLink(h));
  EXPECT_EQ(_vrx_qel90_mac_dcpt._linkPrev, 1);
  MAC_ADDR any{};
  o.MACSetRXHashTableEntry(h, any);
  EXPECT_EQ(MACClose(h), TCPIP_MAC_RES_OK);
}

// ---- The conformance suite -----------------------------------------------------------------

class QelDriver final : public macconf::Driver {
 public:
  // Does the work of QelTest::SetUp and Start without the fixture, as the suite only knows the
  // driver interface. The model has to exist before the initialisation talks to it, and the open
  // flag has to be clear or the start would be answered with busy. Null tells the suite that the
  // start failed.
  TCPIP_MAC_HANDLE Start() override {
    smtest::FirmwareReportingFromReset();
    _SystemTickCount = 0;
    PLIB_INT_MultiVectorSelect();
    if (!SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500)) return nullptr;
    PLAT_IntEnable();
    sim::wire::SetCable(true);
    model_.emplace(kBoardWiring);
    sim::wire::SetBackend(&capture_);
    _vrx_qel90_mac_dcpt.isOpen = false;
    netIf_ = TCPIP_NET_IF{};
    netIf_.macId = TCPIP_MODULE_MAC_QEL9000;
    ctrl_ = TCPIP_STACK_MODULE_CTRL{};
    ctrl_.nIfs = 1;
    ctrl_.pNetIf = &netIf_;
    ctrl_.powerMode = TCPIP_MAC_POWER_FULL;
    TCPIP_MAC_RES res = TCPIP_MAC_RES_INIT_FAIL;
    if (sim::RunGuarded([&] {
          // Initialisation may answer PENDING and is then called again until it settles on a
          // result. The loop sits inside the guarded run, and a run that ends other than by
          // returning counts as a failed start.
          do {
            res = QEL90_MACInitialize(&ctrl_, &kBoardConfig);
          } while (res == TCPIP_MAC_RES_PENDING);
        }) != sim::Stop::kReturned ||
        res != TCPIP_MAC_RES_OK) {
      return nullptr;
    }
    return QEL90_MACOpen(TCPIP_MODULE_MAC_QEL9000);
  }

  void Stop() override {
    // Close comes first and the deinitialisation second. The model is destroyed last, so it is
    // still there for whatever those calls do on the controller.
    EXPECT_EQ(MACClose(&_vrx_qel90_mac_dcpt), TCPIP_MAC_RES_OK);
    ctrl_.stackAction = TCPIP_STACK_ACTION_DEINIT;
    ctrl_.powerMode = TCPIP_MAC_POWER_DOWN;
    EXPECT_EQ(QEL90_MACDeinitialize(&ctrl_), TCPIP_MAC_RES_OK);
    sim::wire::SetBackend(nullptr);
    model_.reset();
  }

  // Only hands the frame to the wire; unlike Arrive it lets no time pass, so Settle must follow
  // before the frame can be received.
  void Inject(const std::vector<std::uint8_t>& frame) override { sim::wire::Receive(frame.data(), frame.size()); }

  void Settle() override {
    // The frame reaches the controller at the next poll point; a frame
    // being sent is on the wire once its time there is over.
    sim::Advance(200000);
  }

  std::vector<std::vector<std::uint8_t>> TakeSent() override {
    std::vector<std::vector<std::uint8_t>> out;
    // The swap empties the capture, so each call returns only the frames sent since the one
    // before.
    out.swap(capture_.sent);
    return out;
  }

  // Start clears the interface record and configures no address, so this is read from the
  // interface after initialisation and not taken from kOwn.
  MAC_ADDR OwnAddress() override { return netIf_.netMACAddr; }
  // The object's two event slots are null, as the slot test above checks.
  bool HasEventSlots() const override { return false; }

 private:
  // Optional, so that Stop can destroy the controller and a later Start can build a new one.
  std::optional<sim::Qel9000> model_;
  Capture capture_;
  TCPIP_NET_IF netIf_{};
  TCPIP_STACK_MODULE_CTRL ctrl_{};
};

std::unique_ptr<macconf::Driver> MakeQel() { return std::make_unique<QelDriver>(); }

}  // namespace
}  // namespace qeltest

// Stands outside the namespaces and can still name MakeQel, because the unnamed namespace is
// visible through qeltest within this file.
MAC_CONFORMANCE_SUITE(Qel9000OnTheModel, qeltest::MakeQel);
