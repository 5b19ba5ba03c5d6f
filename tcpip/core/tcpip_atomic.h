// Taking words that interrupt routines also write (the stack tick's count,
// an interface's recorded events and its new-event flag, a module's pending
// ticks). The read and the clear are done with interrupts masked, so an
// update made by an interrupt between them is never lost. The masked
// stretch is a few instructions.
#pragma once

#include <cstdint>

#include "platform/vrx.h"

// Answers the word and leaves it 0.
template <typename T>
[[nodiscard]] inline T _TCPIPStackTake(volatile T& word) {
  const std::uint32_t status = PLAT_IntDisable();
  const T value = word;
  word = 0;
  PLAT_IntRestore(status);
  return value;
}
