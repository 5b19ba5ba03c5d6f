// The checksum over bytes still in a controller's buffer, read through a
// MAC object whose only filled slot is MACGetArray, against the tests'
// RFC 1071 reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_helpers_mac.h"
#include "tcpip/core/tcpip_mac.h"
#include "tests/unit/support/inet_checksum.h"

namespace {

// The controller's buffer: the frame's bytes and the read pointer, with
// reads bounded to the frame as every driver bounds them.
struct FakeBuffer {
  std::vector<std::uint8_t> bytes;
  std::size_t readPtr = 0;
  std::uint16_t largestRead = 0;
} fake;

std::uint16_t FakeGetArray(TCPIP_MAC_HANDLE, std::uint8_t* buffer, std::uint16_t len) {
  fake.largestRead = std::max(fake.largestRead, len);
  const std::size_t n = std::min<std::size_t>(len, fake.bytes.size() - fake.readPtr);
  if (buffer != nullptr) std::copy_n(fake.bytes.begin() + fake.readPtr, n, buffer);
  fake.readPtr += n;
  return static_cast<std::uint16_t>(n);
}

TCPIP_MAC_OBJECT MakeObject() {
  TCPIP_MAC_OBJECT o{};
  o.MACGetArray = FakeGetArray;
  return o;
}
const TCPIP_MAC_OBJECT kObject = MakeObject();
const TCPIP_MAC_DCPT kDcpt{&kObject};

// What the slot must give for the bytes: the RFC 1071 reference's checksum
// in the memory order of the stack's own routine.
std::uint16_t Reference(const std::uint8_t* p, std::size_t n) {
  return smtest::InMemoryOrder(smtest::InetChecksum(p, n));
}

class MacChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(99);
    fake.bytes.resize(200);
    for (auto& b : fake.bytes) b = static_cast<std::uint8_t>(rng());
    fake.readPtr = 0;
    fake.largestRead = 0;
  }
};

TEST_F(MacChecksumTest, TheReferenceResultForEveryLengthAndStart) {
  for (std::size_t start = 0; start < 4; start++) {
    for (std::uint16_t len = 0; len <= 64; len++) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " length " << len);
      fake.readPtr = start;
      EXPECT_EQ(TCPIP_Helper_CalcMACBufferIPChecksum(&kDcpt, len),
                Reference(fake.bytes.data() + start, len));
      EXPECT_EQ(fake.readPtr, start + len);
    }
  }
  EXPECT_EQ(fake.largestRead, 20);  // never more than a 20-byte chunk at a time
}

TEST_F(MacChecksumTest, AFrameThatEndsEarlyIsSummedAsFarAsItGoes) {
  for (std::size_t frame : {25, 40, 41}) {
    SCOPED_TRACE(frame);
    fake.bytes.resize(frame);
    fake.readPtr = 0;
    // Bytes past the frame are not there: none may enter the sum.
    EXPECT_EQ(TCPIP_Helper_CalcMACBufferIPChecksum(&kDcpt, 60),
              Reference(fake.bytes.data(), frame));
    EXPECT_EQ(fake.readPtr, frame);
  }
}

TEST_F(MacChecksumTest, AHeaderInTheBufferChecksToZero) {
  fake.bytes = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  EXPECT_EQ(TCPIP_Helper_CalcMACBufferIPChecksum(&kDcpt, 20), 0);
}

}  // namespace
