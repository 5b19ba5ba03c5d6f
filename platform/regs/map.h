// Base addresses of the VRX peripherals. Each register occupies 16 bytes:
// the register, then its CLR (+4), SET (+8) and INV (+12) aliases.
#pragma once
#include <cstdint>

namespace vrx::map {
inline constexpr std::uint32_t kWdt = 0xBF800000u;
inline constexpr std::uint32_t kRtcc = 0xBF800200u;
inline constexpr std::uint32_t kTimer1 = 0xBF800600u;
inline constexpr std::uint32_t kSpi1 = 0xBF805800u;
inline constexpr std::uint32_t kSpi2 = 0xBF805A00u;
inline constexpr std::uint32_t kUart1 = 0xBF806000u;
inline constexpr std::uint32_t kUart2 = 0xBF806200u;
inline constexpr std::uint32_t kAdc = 0xBF809000u;
inline constexpr std::uint32_t kDdp = 0xBF80F200u;   // debug-port control
inline constexpr std::uint32_t kOsc = 0xBF80F000u;   // OSCCON, OSCTUN
inline constexpr std::uint32_t kSysKey = 0xBF80F230u;
inline constexpr std::uint32_t kReset = 0xBF80F600u; // RCON, RSWRST
inline constexpr std::uint32_t kIntc = 0xBF881000u;
inline constexpr std::uint32_t kBmx = 0xBF882000u;
inline constexpr std::uint32_t kDmac = 0xBF883000u;
inline constexpr std::uint32_t kCache = 0xBF884000u;
inline constexpr std::uint32_t kGpio = 0xBF886000u;  // port A; B..G follow every 0x40
inline constexpr std::uint32_t kGpioPortStride = 0x40u;
inline constexpr std::uint32_t kCn = 0xBF8861C0u;    // CNCON, CNEN, CNPUE
inline constexpr std::uint32_t kConfig = 0xBFC02FF0u; // DEVCFG3..DEVCFG0, read-only
}  // namespace vrx::map
