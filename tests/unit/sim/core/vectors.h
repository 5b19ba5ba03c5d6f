// Interrupt routines for the board-core tests: each vector the tests use
// calls the routine a test installs (vector 26, change notice, stays
// undefined so that it reaches the default handler).
#pragma once

#include <functional>

#include "platform/regs/intc.h"

namespace boardtest {

inline constexpr unsigned kUndefinedVector = VEC_CN;

// The routine vector `v` runs; empty routines do nothing.
std::function<void()>& Isr(unsigned v);
void ClearIsrs();

// Interrupt controller set-up through the registers, as firmware does it.
void SetPriority(unsigned vec, unsigned prio, unsigned sub);
void Enable(unsigned irq);
void Flag(unsigned irq);
void Unflag(unsigned irq);
void MultiVector();

}  // namespace boardtest
