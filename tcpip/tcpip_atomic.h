// Changes of words that interrupt routines also write (the stack tick's
// count, an interface's recorded events and its new-event flag, the event
// count). Each is a read-modify-write done with interrupts masked, so an
// update made by an interrupt between the read and the write is never
// lost. The masked stretch is a few instructions.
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

template <typename T>
inline void _TCPIPStackOr(volatile T& word, T bits) {
  const std::uint32_t status = PLAT_IntDisable();
  word = static_cast<T>(word | bits);
  PLAT_IntRestore(status);
}

template <typename T>
inline void _TCPIPStackAdd(volatile T& word, T n) {
  const std::uint32_t status = PLAT_IntDisable();
  word = static_cast<T>(word + n);
  PLAT_IntRestore(status);
}
