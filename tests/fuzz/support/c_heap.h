// The general-purpose heap as the firmware uses it: the targets link with
// malloc, calloc, realloc and free wrapped (sm_fuzz_target in
// tests/fuzz/CMakeLists.txt), so that what the firmware takes and gives
// back is counted. Host code reaches the allocator through operator new
// inside the C++ library, which the wrap does not see.
#pragma once

#include <cstddef>

namespace fuzzheap {

// Blocks taken and not yet given back since the program started.
[[nodiscard]] long LiveBlocks();

}  // namespace fuzzheap
