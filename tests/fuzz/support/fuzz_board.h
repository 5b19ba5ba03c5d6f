// The board under a fuzz target: powered on afresh for every input, in
// virtual time with its models strict, the UARTs' output kept. What the
// unit tests' BoardTest fixture does, without GoogleTest: a broken
// expectation here is a finding (tests/fuzz/support/fuzz_check.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/sim.h"

namespace fuzzboard {

// Power-on: virtual time 0, strict models, no status output, the UARTs'
// output captured from now on, the misuse log empty.
void PowerOn();

// What the firmware has sent on UART 2 (the console), and takes it.
[[nodiscard]] const std::string& Console();
std::string TakeConsole();

// The board's models have reported no misuse since the last call; `when`
// names the moment in the report.
void CheckNoMisuse(const char* when);

// Runs firmware code that must return: a halt (an assertion) or a reset
// is a finding.
void MustReturn(const char* what, const std::function<void()>& fn);

// Lets virtual time pass with the firmware idle (interrupts run).
void AdvanceNs(sim::Nanos ns);
inline void AdvanceMs(std::uint64_t ms) { AdvanceNs(ms * 1000000u); }

}  // namespace fuzzboard
