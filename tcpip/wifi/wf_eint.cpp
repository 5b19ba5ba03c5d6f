#include "tcpip/wifi/wf_eint.h"

#include "platform/plib_int.h"
#include "platform/regs/gpio.h"
#include "platform/regs/intc.h"

namespace {

// External interrupt 1's pin on this chip, RE8: the module's interrupt
// output.
constexpr std::uint32_t kLine = VRX_BIT(8);
constexpr unsigned kPriority = 3;
constexpr unsigned kSubPriority = 0;

[[nodiscard]] bool LineLow() { return (PORTE & kLine) == 0; }

}  // namespace

void WF_EintInit() {
  PLIB_INT_SourceDisable(INT_INT1);
  LATESET = kLine;
  TRISESET = kLine;
  INTCONCLR = INTCON_INT1EP;  // falling edge
  PLIB_INT_SourceFlagClear(INT_INT1);
  PLIB_INT_VectorPrioritySet(INT_EXTERNAL_1_VECTOR, kPriority);
  PLIB_INT_VectorSubPrioritySet(INT_EXTERNAL_1_VECTOR, kSubPriority);
}

void WF_EintEnable() {
  // The flag is only raised by a falling edge: a line that is low already
  // signalled its request with an edge that was taken (or missed) before.
  if (LineLow()) PLIB_INT_SourceFlagSet(INT_INT1);
  PLIB_INT_SourceEnable(INT_INT1);
}

void WF_EintDisable() { PLIB_INT_SourceDisable(INT_INT1); }

bool WF_EintIsDisabled() { return !PLIB_INT_SourceIsEnabled(INT_INT1); }

bool WF_EintIsPending() { return LineLow() && !PLIB_INT_SourceFlagGet(INT_INT1); }
