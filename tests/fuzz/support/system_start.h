// The system services every fuzz target's image starts before its own
// work, as start-up does: the debug channel (and the console when asked),
// the interrupt vectors and the 500 Hz tick. A failure is a finding.
#pragma once

namespace fuzzboard {

void StartSystemServices(bool console);

}  // namespace fuzzboard
