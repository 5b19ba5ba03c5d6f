/*
 * Serves the driver's array reads from one in-memory vector that the target fills through
 * Contents() beforehand. Reads are bounds-checked and counted; data writes and read-ahead end the
 * run through FUZZ_CHECK.
 */
#include "tests/fuzz/support/eeprom_ram.h"

#include <cstring>

#include "system/drivers/drv_spi_eeprom.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace fuzzeeprom {
namespace {

unsigned reads = 0;
std::uint32_t writeAt = 0;

}  // namespace

std::vector<std::uint8_t>& Contents() {
  static std::vector<std::uint8_t> mem(XEE_SIZE, 0xFF);
  return mem;
}

unsigned TakeReads() {
  const unsigned n = reads;
  reads = 0;
  return n;
}

}  // namespace fuzzeeprom

using fuzzeeprom::Contents;

XEE_RESULT XEEInit() { return XEE_SUCCESS; }

XEE_RESULT XEEReadArray(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
  // Subtracting instead of adding keeps the test from wrapping: address 0xFFFFFFFF with length 2
  // would add up to 1 and look valid. The first condition keeps the subtraction from going below
  // zero.
  FUZZ_CHECK(address <= XEE_SIZE && length <= XEE_SIZE - address,
             "a read of %u bytes at %u, past the EEPROM's %u", length, address, XEE_SIZE);
  ++fuzzeeprom::reads;
  if (buffer != nullptr && length != 0) std::memcpy(buffer, Contents().data() + address, length);
  return XEE_SUCCESS;
}

// Nothing in the reader's target writes: a write is a finding.
XEE_RESULT XEEBeginWrite(std::uint32_t address) {
  // Kept only so that a later write's report can name where it was aimed.
  fuzzeeprom::writeAt = address;
  return XEE_SUCCESS;
}
XEE_RESULT XEEWrite(std::uint8_t) {
  // No return is needed: the check fails unconditionally and Fail does not return.
  FUZZ_CHECK(false, "a write at %u while the reader ran", fuzzeeprom::writeAt);
}
XEE_RESULT XEEWriteArray(const std::uint8_t*, std::uint32_t length) {
  FUZZ_CHECK(length == 0, "a write of %u bytes at %u while the reader ran", length, fuzzeeprom::writeAt);
  return XEE_SUCCESS;
}
XEE_RESULT XEEEndWrite() { return XEE_SUCCESS; }
bool XEEIsBusy() { return false; }
XEE_RESULT XEEBeginRead(std::uint32_t address) {
  FUZZ_CHECK(false, "a read-ahead at %u, which the firmware does not use", address);
}
std::uint8_t XEERead() { return 0xFF; }
XEE_RESULT XEEEndRead() { return XEE_SUCCESS; }
