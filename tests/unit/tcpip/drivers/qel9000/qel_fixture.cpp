/*
 * Runs the QEL9000 driver against a simulated controller and supplies the traffic for it. SetUp
 * starts the tick and the interrupts, builds a new model on the board's pins and hooks the capture
 * to the wire; TryStart then initialises the driver on top of that. Incoming frames are built by
 * FrameTo or Numbered, handed to the model by Arrive, made current by NextFrame and read by
 * Payload. Numbered addresses its frames to the interface, so the address must be set first.
 */
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/plib_int.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/core/tcpip_stack.h"
#include "tests/unit/support/firmware_reset.h"

namespace qeltest {

void QelTest::SetUp() {
  BoardTest::SetUp();
  smtest::FirmwareReportingFromReset();
  // Reports go to the console capture.
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  _SystemTickCount = 0;
  PLIB_INT_MultiVectorSelect();
  ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
  PLAT_IntEnable();
  QEL9000_ClearStats();
  sim::wire::SetCable(true);
  model_.emplace(kBoardWiring);
  sim::wire::SetBackend(&capture_);
  netIf_ = TCPIP_NET_IF{};
  netIf_.macId = TCPIP_MODULE_MAC_QEL9000;
}

void QelTest::TearDown() {
  sim::wire::SetBackend(nullptr);
  // A test may have unplugged the cable, and the wire is shared, so it is plugged in again for the
  // next one.
  sim::wire::SetCable(true);
  BoardTest::TearDown();
  model_.reset();
}

TCPIP_MAC_RES QelTest::TryStart(const MAC_ADDR& configured) {
  netIf_.netMACAddr = configured;
  // Starts as a failure, so a run that stops before the driver returns is not taken for a success.
  TCPIP_MAC_RES res = TCPIP_MAC_RES_INIT_FAIL;
  EXPECT_EQ(Run([&] { res = QEL9000_MACInit(&netIf_, &kBoardWiring); }), sim::Stop::kReturned);
  return res;
}

void QelTest::Start(const MAC_ADDR& configured) { ASSERT_EQ(TryStart(configured), TCPIP_MAC_RES_OK); }

Bytes QelTest::FrameTo(const MAC_ADDR& dst, std::uint16_t type, const Bytes& payload) {
  Bytes f(dst.v, dst.v + 6);
  f.insert(f.end(), kPeer.v, kPeer.v + 6);
  f.push_back(static_cast<std::uint8_t>(type >> 8));
  f.push_back(static_cast<std::uint8_t>(type));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

void QelTest::Arrive(const Bytes& frame) {
  sim::wire::Receive(frame.data(), frame.size());
  // The frame reaches the controller at the next poll point and is stored
  // once its last bit is in (padded frames take the time of 60 bytes).
  const std::size_t onLine = frame.size() < qel9000::QEL_MIN_FRAME ? qel9000::QEL_MIN_FRAME : frame.size();
  sim::Advance(1000 + sim::Qel9000::WireTime(onLine));
}

Bytes QelTest::Numbered(unsigned n, std::size_t len) {
  // `len` counts the 14-byte header and must be at least 16 to leave room for the two number
  // bytes.
  Bytes payload(len - 14, 0);
  payload[0] = static_cast<std::uint8_t>(n >> 8);
  payload[1] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 2; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(n + i);
  return FrameTo(netIf_.netMACAddr, 0x0800, payload);
}

void QelTest::PlaceNextFrameAt(std::uint16_t target) {
  for (unsigned guard = 0; guard < 100 && model().WritePointer() != target; ++guard) {
    const std::uint32_t dist = (target + QEL9000_RXSIZE - model().WritePointer()) % QEL9000_RXSIZE;
    // A stored frame takes its length + 10 bytes (header, FCS), 70 to 1530;
    // the last step must not be left shorter than the shortest.
    std::uint32_t take = std::min<std::uint32_t>(dist, 1530);
    // With 1560 bytes to go, taking 1530 would leave 30, so 1488 are taken and 72 remain for a
    // final 60-byte frame.
    if (dist - take != 0 && dist - take < 72) take = dist - 72;
    Arrive(Numbered(900 + guard, take - 12));
    ASSERT_TRUE(NextFrame());
    QEL9000_MACDiscardRx();
  }
  ASSERT_EQ(model().WritePointer(), target);
}

std::vector<Bytes> QelTest::Frames() const {
  std::vector<Bytes> out;
  for (const auto& f : model_->Log()) out.push_back(f.mosi);
  return out;
}

bool QelTest::NextFrame(MAC_ADDR* remote, std::uint16_t* type) {
  MAC_ADDR r{};
  std::uint16_t t = 0;
  bool got = false;
  for (int i = 0; i < 3 && !got; ++i) got = QEL9000_MACGetHeader(&r, &t);
  // Both outputs are written even when no frame came, so the result must be looked at first.
  if (remote != nullptr) *remote = r;
  if (type != nullptr) *type = t;
  return got;
}

Bytes QelTest::Payload() {
  const std::uint16_t len = QEL9000_MACGetRxFrameLen();
  if (len < 14) return {};
  Bytes b(len - 14u);
  QEL9000_MACSetReadPtrInRx(0);
  // Shrinks to what the driver delivered, so a short read shows as a shorter payload.
  b.resize(QEL9000_MACGetArray(b.data(), static_cast<std::uint16_t>(b.size())));
  return b;
}

Bytes Counting(std::size_t n, std::uint8_t first) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

}  // namespace qeltest
