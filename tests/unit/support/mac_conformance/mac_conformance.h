// The MAC object's contract as a test suite, run against every driver: the
// test MAC now, the Ethernet controller's and the Wi-Fi module's drivers on
// their device models later.
//
// A driver's test provides a Driver (how to start and stop it, how a frame
// arrives from the wire, what it put on the wire) and instantiates the suite
// with it:
//
//   std::unique_ptr<macconf::Driver> MakeMine() { return std::make_unique<MyDriver>(); }
//   MAC_CONFORMANCE_SUITE(MyDriver, MakeMine);
//
// and links the mac_conformance library. A driver whose object fills the
// event slots (the Wi-Fi image's) also instantiates the event cases:
//
//   MAC_EVENT_CONFORMANCE_SUITE(MyDriver, MakeMine);
//
// so that no case is instantiated for a driver it cannot apply to. Each
// case runs on a fresh board (smtest::BoardTest: virtual time, strict
// device models).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "tcpip/core/tcpip_mac.h"
#include "tests/unit/support/board_test.h"

namespace macconf {

class Driver {
 public:
  virtual ~Driver() = default;
  // Initialises the driver (again while it answers pending) and opens it,
  // as the stack's bring-up does; answers the handle. The board is already
  // reset.
  virtual TCPIP_MAC_HANDLE Start() = 0;
  // Closes and de-initialises it.
  virtual void Stop() = 0;
  // A whole frame (Ethernet header included, no FCS) arrives from the wire.
  // Frames given here are at least 60 bytes, so no padding question arises.
  virtual void Inject(const std::vector<std::uint8_t>& frame) = 0;
  // Lets the device and the driver catch up: after it, injected frames are
  // readable and flushed frames are on the wire. Bounded.
  virtual void Settle() {}
  // The frames put on the wire since the last call (no FCS), oldest first.
  virtual std::vector<std::vector<std::uint8_t>> TakeSent() = 0;
  // The source address the driver sends with.
  virtual MAC_ADDR OwnAddress() = 0;
  // Whether the driver's object fills the event slots (Wi-Fi image); the
  // plain suite checks the slots against it.
  virtual bool HasEventSlots() const = 0;
  // Whether frames whose type field is a length (below 0x0600, 802.3 with
  // an LLC header) reach the driver at all: the Wi-Fi module carries only
  // frames with an EtherType.
  virtual bool CarriesLengthFrames() const { return true; }
};

struct DriverFactory {
  const char* name;  // the instantiation's name: letters, digits, underscores
  std::unique_ptr<Driver> (*make)();
};

inline void PrintTo(const DriverFactory& f, std::ostream* os) { *os << f.name; }

class MacConformanceTest : public smtest::BoardTest,
                           public ::testing::WithParamInterface<DriverFactory> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A frame from `src` to us with this EtherType and payload (padded with
  // zeros to the 46-byte minimum).
  std::vector<std::uint8_t> FrameTo(const MAC_ADDR& src, std::uint16_t etherType,
                                    std::vector<std::uint8_t> payload);
  // Injects and lets the driver see it.
  void Arrive(const std::vector<std::uint8_t>& frame);

  std::unique_ptr<Driver> drv_;
  TCPIP_MAC_HANDLE h_ = nullptr;
};

// The event cases: for drivers with event slots only.
class MacEventConformanceTest : public MacConformanceTest {};

std::string DriverName(const ::testing::TestParamInfo<DriverFactory>& info);

}  // namespace macconf

#define MAC_CONFORMANCE_SUITE(NAME, FACTORY)                                                \
  namespace macconf {                                                                       \
  INSTANTIATE_TEST_SUITE_P(NAME, MacConformanceTest,                                        \
                           ::testing::Values(DriverFactory{#NAME, FACTORY}), DriverName);    \
  }                                                                                         \
  static_assert(true)

#define MAC_EVENT_CONFORMANCE_SUITE(NAME, FACTORY)                                          \
  namespace macconf {                                                                       \
  INSTANTIATE_TEST_SUITE_P(NAME, MacEventConformanceTest,                                   \
                           ::testing::Values(DriverFactory{#NAME, FACTORY}), DriverName);    \
  }                                                                                         \
  static_assert(true)
