// I/O ports A to G: direction (TRIS, 1 = input), input (PORT), output latch
// (LAT) and open drain (ODC); change notice with its pull-up enables.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

#define VRX_PORT_REGS(P, I)                                                         \
  VRX_REG(TRIS##P, vrx::map::kGpio + vrx::map::kGpioPortStride * (I) + 0x00);       \
  VRX_REG(PORT##P, vrx::map::kGpio + vrx::map::kGpioPortStride * (I) + 0x10);       \
  VRX_REG(LAT##P, vrx::map::kGpio + vrx::map::kGpioPortStride * (I) + 0x20);        \
  VRX_REG(ODC##P, vrx::map::kGpio + vrx::map::kGpioPortStride * (I) + 0x30)

VRX_PORT_REGS(A, 0);
VRX_PORT_REGS(B, 1);
VRX_PORT_REGS(C, 2);
VRX_PORT_REGS(D, 3);
VRX_PORT_REGS(E, 4);
VRX_PORT_REGS(F, 5);
VRX_PORT_REGS(G, 6);

inline constexpr std::uint32_t GPIO_TRIS_OFF = 0x00, GPIO_PORT_OFF = 0x10, GPIO_LAT_OFF = 0x20,
                               GPIO_ODC_OFF = 0x30;

VRX_REG(CNCON, vrx::map::kCn + 0x00);
VRX_REG(CNEN, vrx::map::kCn + 0x10);
VRX_REG(CNPUE, vrx::map::kCn + 0x20);   // bit n: pull-up of change-notice input CNn

// Change-notice inputs with a pull-up on this board's pins.
inline constexpr unsigned CN_RD6 = 15, CN_RD7 = 16, CN_RD13 = 19;

// ---- Pins by table ---------------------------------------------------------
// Board wiring is written as tables of pins (bsp/), so that a driver
// reaches the pins it is given instead of naming ports itself.
enum VRX_PORT : std::uint8_t {
  VRX_PORT_A = 0,
  VRX_PORT_B = 1,
  VRX_PORT_C = 2,
  VRX_PORT_D = 3,
  VRX_PORT_E = 4,
  VRX_PORT_F = 5,
  VRX_PORT_G = 6,
};

// One I/O pin: its port and bit.
struct VRX_PIN {
  VRX_PORT port;
  std::uint8_t bit;
};

// A port's registers by its number (the aliases through VRX_CLR, VRX_SET
// and VRX_INV).
constexpr VrxReg VRX_TRIS(VRX_PORT p) { return VrxReg{vrx::map::kGpio + vrx::map::kGpioPortStride * p + GPIO_TRIS_OFF}; }
constexpr VrxReg VRX_PORT_IN(VRX_PORT p) { return VrxReg{vrx::map::kGpio + vrx::map::kGpioPortStride * p + GPIO_PORT_OFF}; }
constexpr VrxReg VRX_LAT(VRX_PORT p) { return VrxReg{vrx::map::kGpio + vrx::map::kGpioPortStride * p + GPIO_LAT_OFF}; }

// One register write each, through the aliases, so that the other pins of
// the port are never written back with a stale value.
inline void VRX_PinHigh(VRX_PIN pin) { VRX_SET(VRX_LAT(pin.port)) = VRX_BIT(pin.bit); }
inline void VRX_PinLow(VRX_PIN pin) { VRX_CLR(VRX_LAT(pin.port)) = VRX_BIT(pin.bit); }
inline void VRX_PinToggle(VRX_PIN pin) { VRX_INV(VRX_LAT(pin.port)) = VRX_BIT(pin.bit); }
inline void VRX_PinOutput(VRX_PIN pin) { VRX_CLR(VRX_TRIS(pin.port)) = VRX_BIT(pin.bit); }
inline void VRX_PinInput(VRX_PIN pin) { VRX_SET(VRX_TRIS(pin.port)) = VRX_BIT(pin.bit); }
static_assert(VRX_LAT(VRX_PORT_D).addr == LATD.addr && VRX_TRIS(VRX_PORT_B).addr == TRISB.addr &&
              VRX_PORT_IN(VRX_PORT_G).addr == PORTG.addr);
