// The input of the frame fuzz target (tests/fuzz/frames), which the seed
// recorder also writes from the unit tests' injected frames: one scene
// byte, then records up to the end of the input, each
//
//   byte 0      flags (bits 7 and 6) and the time that passes before the
//               frame arrives (bits 5..0): 0 to 620 ms in steps of 10 ms,
//               or, for 63, a long wait given by the next byte
//  [byte 1      a long wait: 1 s to 1250 s on a logarithmic scale]
//   2 bytes     the frame's length L, most significant byte first
//   L bytes     the frame, Ethernet header included
//
// A record cut short by the end of the input takes the bytes there are.
// The scene byte picks the board's starting point from the target's scene
// table (modulo its size); 0 is the interface at 192.168.77.2/24 that the
// unit tests' network fixture uses too.
//
// Long waits reach the ARP cache's 20 minutes, but every virtual second is
// 500 tick interrupts to simulate: a mutated byte asks for one only once
// in 64 times, and then most often for a few seconds.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace frame_records {

// The harness recomputes the frame's IPv4 header checksum and its upper
// layer's checksum over what the lengths claim (bounded by the bytes
// there) before the frame arrives, so that mutations reach past them.
inline constexpr std::uint8_t kFixChecksums = 0x80;
// The controller has no room to send while the frame is handled.
inline constexpr std::uint8_t kControllerBusy = 0x40;
inline constexpr std::uint8_t kGapMask = 0x3F;
inline constexpr std::uint8_t kLongGap = 0x3F;

inline constexpr std::uint64_t kNsPerMs = 1000000u;
inline constexpr std::uint64_t kShortStepNs = 10u * kNsPerMs;
inline constexpr std::uint64_t kLongestGapSeconds = 1250;

// The long wait a byte stands for.
inline std::uint64_t LongGapNs(std::uint8_t b) {
  const double seconds = std::pow(static_cast<double>(kLongestGapSeconds), b / 255.0);
  return static_cast<std::uint64_t>(std::llround(seconds)) * 1000u * kNsPerMs;
}

struct Record {
  std::uint8_t flags;  // kFixChecksums, kControllerBusy
  std::uint64_t gapNs;
  const std::uint8_t* frame;
  std::size_t len;
};

// The record at `*at` (advanced past it); false at the end of the input.
inline bool Next(const std::uint8_t* data, std::size_t size, std::size_t* at, Record* r) {
  std::size_t i = *at;
  if (i >= size) return false;
  const std::uint8_t head = data[i++];
  r->flags = head & static_cast<std::uint8_t>(~kGapMask);
  r->gapNs = (head & kGapMask) * kShortStepNs;
  if ((head & kGapMask) == kLongGap) r->gapNs = i < size ? LongGapNs(data[i++]) : 0;
  std::size_t len = 0;
  if (i + 1 < size) len = static_cast<std::size_t>(data[i] << 8 | data[i + 1]);
  i = i + 2 < size ? i + 2 : size;
  if (len > size - i) len = size - i;
  r->frame = data + i;
  r->len = len;
  *at = i + len;
  return true;
}

// Appends a record of the frame that arrives `gapNs` after the one before,
// the wait rounded to the nearest the format holds.
inline void Append(std::vector<std::uint8_t>& out, std::uint64_t gapNs, const std::uint8_t* frame,
                   std::size_t len, std::uint8_t flags = 0) {
  const std::uint64_t steps = (gapNs + kShortStepNs / 2) / kShortStepNs;
  if (steps < kLongGap) {
    out.push_back(static_cast<std::uint8_t>(flags | steps));
  } else {
    std::uint8_t best = 0;
    for (unsigned b = 1; b < 256; ++b) {
      const auto d = [gapNs](std::uint8_t c) {
        const std::uint64_t g = LongGapNs(c);
        return g > gapNs ? g - gapNs : gapNs - g;
      };
      if (d(static_cast<std::uint8_t>(b)) < d(best)) best = static_cast<std::uint8_t>(b);
    }
    out.push_back(static_cast<std::uint8_t>(flags | kLongGap));
    out.push_back(best);
  }
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len));
  out.insert(out.end(), frame, frame + len);
}

}  // namespace frame_records
