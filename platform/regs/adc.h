// Analog-to-digital converter.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

VRX_REG(AD1CON1, vrx::map::kAdc + 0x00);
VRX_REG(AD1CON2, vrx::map::kAdc + 0x10);
VRX_REG(AD1CON3, vrx::map::kAdc + 0x20);
VRX_REG(AD1CHS, vrx::map::kAdc + 0x40);
VRX_REG(AD1CSSL, vrx::map::kAdc + 0x50);
VRX_REG(AD1PCFG, vrx::map::kAdc + 0x60);    // bit n = 1: ANn is digital
// Result buffers ADC1BUF0..F (read-only), every 0x10 from kAdc + 0x70.
inline constexpr VrxReg VRX_ADC1BUF(unsigned i) { return VrxReg{vrx::map::kAdc + 0x70u + 0x10u * i}; }
VRX_REG1(ADC1BUF0, vrx::map::kAdc + 0x70);

inline constexpr std::uint32_t AD1CON1_ON = VRX_BIT(15);
inline constexpr unsigned AD1CON1_FORM_SHIFT = 8;    // result format, 3 bits
inline constexpr unsigned AD1CON1_SSRC_SHIFT = 5;    // conversion trigger, 3 bits (7 = auto)
inline constexpr std::uint32_t AD1CON1_ASAM = VRX_BIT(2);   // auto-sample
inline constexpr std::uint32_t AD1CON1_SAMP = VRX_BIT(1);
inline constexpr std::uint32_t AD1CON1_DONE = VRX_BIT(0);
inline constexpr std::uint32_t AD1CON2_CSCNA = VRX_BIT(10); // scan inputs
inline constexpr unsigned AD1CON2_SMPI_SHIFT = 2;    // interrupt every SMPI+1 conversions, 4 bits
inline constexpr std::uint32_t AD1CON3_ADRC = VRX_BIT(15);  // internal RC conversion clock
inline constexpr unsigned AD1CON3_SAMC_SHIFT = 8;    // sample time, 5 bits
inline constexpr unsigned AD1CON3_ADCS_SHIFT = 0;    // conversion clock divider, 8 bits
