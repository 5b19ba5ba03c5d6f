#include "platform/plib_rtcc.h"

#include "platform/regs/osc.h"

namespace {

// OSCCON and the clock's write enable take writes only after the system
// key sequence; a write of anything else to the key locks them again.
void Unlock() {
  SYSKEY = 0;
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
}

void Lock() { SYSKEY = SYSKEY_LOCK; }

}  // namespace

void PLIB_RTCC_Initialize() {
  std::uint32_t status = PLAT_IntDisable();
  Unlock();
  OSCCONSET = VRX_BIT(OSCCON_SOSCEN_BIT);
  RTCCONSET = RTCCON_RTCWREN;
  Lock();
  RTCCONSET = RTCCON_ON;
  RTCCONCLR = RTCCON_RTCWREN;
  PLAT_IntRestore(status);
}

rtccRes PLIB_RTCC_ClockStatus() {
  std::uint32_t osc = OSCCON;
  if ((osc & VRX_BIT(OSCCON_SOSCEN_BIT)) == 0 || (osc & VRX_BIT(OSCCON_SOSCRDY_BIT)) == 0)
    return RTCC_SOSC_NRDY;
  if ((RTCCON & RTCCON_RTCCLKON) == 0) return RTCC_CLK_NRDY;
  return RTCC_CLK_ON;
}

void PLIB_RTCC_Open(std::uint32_t time, std::uint32_t date, int drift) {
  std::uint32_t cal = (static_cast<std::uint32_t>(drift) << RTCCON_CAL_SHIFT) & RTCCON_CAL_MASK;
  std::uint32_t status = PLAT_IntDisable();
  Unlock();
  RTCCONSET = RTCCON_RTCWREN;
  Lock();
  // Stopped while loading, so the seconds cannot roll over between the
  // time and the date write.
  RTCCONCLR = RTCCON_ON;
  RTCTIME = time;
  RTCDATE = date;
  RTCCONCLR = RTCCON_CAL_MASK;
  RTCCONSET = cal;
  RTCCONSET = RTCCON_ON;
  RTCCONCLR = RTCCON_RTCWREN;
  PLAT_IntRestore(status);
}

std::uint32_t PLIB_RTCC_TimeRead() { return RTCTIME; }

std::uint32_t PLIB_RTCC_DateRead() { return RTCDATE; }
