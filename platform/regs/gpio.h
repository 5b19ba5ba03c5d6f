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
