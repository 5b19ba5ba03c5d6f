// Interrupt controller: flags (IFSx), enables (IECx), vector priorities
// (IPCx) and the control register. Interrupt request number n is bit n%32 of
// IFS(n/32) and IEC(n/32); vector v's priority is bits 2..4 and its
// sub-priority bits 0..1 of byte v%4 of IPC(v/4).
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

VRX_REG(INTCON, vrx::map::kIntc + 0x000);
VRX_REG(INTSTAT, vrx::map::kIntc + 0x010);
VRX_REG(IFS0, vrx::map::kIntc + 0x030);
VRX_REG(IFS1, vrx::map::kIntc + 0x040);
VRX_REG(IFS2, vrx::map::kIntc + 0x050);
VRX_REG(IEC0, vrx::map::kIntc + 0x060);
VRX_REG(IEC1, vrx::map::kIntc + 0x070);
VRX_REG(IEC2, vrx::map::kIntc + 0x080);
// IPC0..IPC15 at kIntc + 0x090 + 0x10 * i.
// The registers by index; their aliases through VRX_CLR, VRX_SET and
// VRX_INV (platform/vrx.h).
inline constexpr VrxReg VRX_IPC(unsigned i) { return VrxReg{vrx::map::kIntc + 0x090u + 0x10u * i}; }
inline constexpr VrxReg VRX_IFS(unsigned i) { return VrxReg{vrx::map::kIntc + 0x030u + 0x10u * i}; }
inline constexpr VrxReg VRX_IEC(unsigned i) { return VrxReg{vrx::map::kIntc + 0x060u + 0x10u * i}; }

inline constexpr std::uint32_t INTCON_MVEC = VRX_BIT(12);      // multi-vector mode
inline constexpr std::uint32_t INTCON_INT0EP = VRX_BIT(0);     // INTn edge: 1 rising
inline constexpr std::uint32_t INTCON_INT1EP = VRX_BIT(1);
inline constexpr std::uint32_t INTCON_INT2EP = VRX_BIT(2);
inline constexpr std::uint32_t INTCON_INT3EP = VRX_BIT(3);
inline constexpr std::uint32_t INTCON_INT4EP = VRX_BIT(4);

inline constexpr unsigned kVrxIrqCount = 96;
inline constexpr unsigned kVrxVectorCount = 64;

// Interrupt request numbers (bit positions across IFS0..IFS2).
enum VRX_IRQ : std::uint8_t {
  IRQ_CT = 0,      // core timer
  IRQ_CS0 = 1,
  IRQ_CS1 = 2,
  IRQ_INT0 = 3,
  IRQ_T1 = 4,
  IRQ_INT1 = 7,
  IRQ_INT2 = 11,
  IRQ_INT3 = 15,
  IRQ_INT4 = 19,
  IRQ_SPI1E = 23,
  IRQ_SPI1TX = 24,
  IRQ_SPI1RX = 25,
  IRQ_U1E = 26,
  IRQ_U1RX = 27,
  IRQ_U1TX = 28,
  IRQ_CN = 32,
  IRQ_AD1 = 33,
  IRQ_SPI2E = 37,
  IRQ_SPI2TX = 38,
  IRQ_SPI2RX = 39,
  IRQ_U2E = 40,
  IRQ_U2RX = 41,
  IRQ_U2TX = 42,
};

// Hardware vector numbers.
enum VRX_VECTOR : std::uint8_t {
  VEC_CT = 0,
  VEC_CS0 = 1,
  VEC_CS1 = 2,
  VEC_INT0 = 3,
  VEC_T1 = 4,
  VEC_INT1 = 7,
  VEC_INT2 = 11,
  VEC_INT3 = 15,
  VEC_INT4 = 19,
  VEC_SPI1 = 23,
  VEC_U1 = 24,
  VEC_CN = 26,
  VEC_AD1 = 27,
  VEC_SPI2 = 31,
  VEC_U2 = 32,
  VEC_NONE = 0xFF,
};

// The vector each interrupt request is taken on (VEC_NONE: not wired).
constexpr VRX_VECTOR VRX_IrqVector(unsigned irq) {
  switch (irq) {
    case IRQ_CT: return VEC_CT;
    case IRQ_CS0: return VEC_CS0;
    case IRQ_CS1: return VEC_CS1;
    case IRQ_INT0: return VEC_INT0;
    case IRQ_T1: return VEC_T1;
    case IRQ_INT1: return VEC_INT1;
    case IRQ_INT2: return VEC_INT2;
    case IRQ_INT3: return VEC_INT3;
    case IRQ_INT4: return VEC_INT4;
    case IRQ_SPI1E: case IRQ_SPI1TX: case IRQ_SPI1RX: return VEC_SPI1;
    case IRQ_U1E: case IRQ_U1RX: case IRQ_U1TX: return VEC_U1;
    case IRQ_CN: return VEC_CN;
    case IRQ_AD1: return VEC_AD1;
    case IRQ_SPI2E: case IRQ_SPI2TX: case IRQ_SPI2RX: return VEC_SPI2;
    case IRQ_U2E: case IRQ_U2RX: case IRQ_U2TX: return VEC_U2;
    default: return VEC_NONE;
  }
}
