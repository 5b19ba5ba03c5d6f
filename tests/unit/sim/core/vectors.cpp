/*
 * Links the interrupt vector entry points to routines that a test can swap at run time: a
 * generated entry looks up its slot on each call and runs what it finds, so a routine stays
 * installed until it is replaced or ClearIsrs empties the slots.
 */
#include "tests/unit/sim/core/vectors.h"

namespace boardtest {
namespace {

std::function<void()> routines[kVrxVectorCount];

}  // namespace

std::function<void()>& Isr(unsigned v) { return routines[v]; }

void ClearIsrs() {
  for (auto& r : routines) r = nullptr;
}

void SetPriority(unsigned vec, unsigned prio, unsigned sub) {
  // Four vectors share a register, eight bits apiece: vector 7 is in register 1 at bit 24. The old
  // five bits are cleared first because a SET write can only turn bits on. Priority 5 with
  // subpriority 2 is written as 22.
  const unsigned shift = (vec % 4) * 8;
  VRX_CLR(VRX_IPC(vec / 4)) = 0x1Fu << shift;
  VRX_SET(VRX_IPC(vec / 4)) = ((prio << 2) | sub) << shift;
}

void Enable(unsigned irq) { VRX_SET(VRX_IEC(irq / 32)) = VRX_BIT(irq % 32); }
void Flag(unsigned irq) { VRX_SET(VRX_IFS(irq / 32)) = VRX_BIT(irq % 32); }
void Unflag(unsigned irq) { VRX_CLR(VRX_IFS(irq / 32)) = VRX_BIT(irq % 32); }
void MultiVector() { INTCONSET = INTCON_MVEC; }

}  // namespace boardtest

#define BOARDTEST_VECTOR(n)                          \
  extern "C" void __vector_dispatch_##n(void) {      \
    if (boardtest::Isr(n)) boardtest::Isr(n)();      \
  }

BOARDTEST_VECTOR(0)
BOARDTEST_VECTOR(1)
BOARDTEST_VECTOR(2)
BOARDTEST_VECTOR(3)
BOARDTEST_VECTOR(4)
BOARDTEST_VECTOR(7)
BOARDTEST_VECTOR(11)
BOARDTEST_VECTOR(15)
BOARDTEST_VECTOR(19)
BOARDTEST_VECTOR(24)
BOARDTEST_VECTOR(32)
