// The QEL9000 driver on the controller model: virtual time, strict mode,
// the tick running (the crossover step reads it), a recording backend on
// the wire and helpers to bring the driver up, send frames to the board and
// look at the SPI frames the model saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "sim/core/wire.h"
#include "sim/devices/qel9000.h"
#include "tcpip/drivers/qel9000/qel9000.h"
#include "tcpip/drivers/qel9000/qel90_mac.h"
#include "tests/unit/support/board_test.h"

namespace qeltest {

using Bytes = std::vector<std::uint8_t>;

// The frames the board puts on the wire.
class Capture final : public sim::wire::Backend {
 public:
  void Send(const std::uint8_t* frame, std::size_t len) override { sent.emplace_back(frame, frame + len); }
  std::vector<Bytes> sent;
};

inline constexpr MAC_ADDR kPeer = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
inline constexpr MAC_ADDR kBroadcast = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
// The address the tests configure the interface with.
inline constexpr MAC_ADDR kOwn = {{0x02, 0x8A, 0x5C, 0x00, 0x00, 0x01}};

// The board's wiring of the controller, as the image passes it to the
// driver and wires the model.
inline constexpr QEL9000_WIRING kBoardWiring = {
    BSP_ETHERNET.spiChannel, BSP_ETHERNET.interrupt, BSP_ETHERNET.chipSelect,
    BSP_ETHERNET.reset,      BSP_ETHERNET.strap,     BSP_ETHERNET.crossover,
};
inline constexpr TCPIP_MODULE_MAC_QEL9000_CONFIG kBoardConfig = {kBoardWiring};

class QelTest : public smtest::BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // QEL9000_MACInit with the interface's address; asserts OK.
  void Start(const MAC_ADDR& configured = kOwn);
  [[nodiscard]] TCPIP_MAC_RES TryStart(const MAC_ADDR& configured = kOwn);

  // A frame to `dst` from kPeer with this EtherType and payload (no
  // padding); arrives at the model at the next poll point, and Arrive
  // returns once it is stored (its time on the line has passed).
  static Bytes FrameTo(const MAC_ADDR& dst, std::uint16_t type, const Bytes& payload);
  void Arrive(const Bytes& frame);
  // A frame of `len` bytes in all to us, numbered by its first payload bytes.
  Bytes Numbered(unsigned n, std::size_t len = 60);

  // The MOSI bytes of each SPI frame since the log was cleared.
  std::vector<Bytes> Frames() const;
  void ClearLog() { model().ClearLog(); }

  // Receives and releases frames until the controller's write pointer (the
  // start of the next frame it stores) is `target`, an even ring address.
  void PlaceNextFrameAt(std::uint16_t target);

  // GetHeader until a frame is current (bounded); false when none came.
  bool NextFrame(MAC_ADDR* remote = nullptr, std::uint16_t* type = nullptr);
  // The current frame's payload (what follows the Ethernet header).
  Bytes Payload();

  // The console once what the firmware wrote has left the UART.
  std::string Sent() {
    AdvanceMs(5);
    return Console();
  }

  sim::Qel9000& model() { return *model_; }

  std::optional<sim::Qel9000> model_;
  Capture capture_;
  TCPIP_NET_IF netIf_{};
};

Bytes Counting(std::size_t n, std::uint8_t first = 0);

}  // namespace qeltest
