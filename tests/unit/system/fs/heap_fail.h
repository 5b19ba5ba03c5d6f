// Heap failures on demand for the firmware's malloc, calloc and realloc.
// The test binary links with the linker's --wrap for the four heap calls;
// the wrappers pass every call through except the one a test arms, and
// keep account of the blocks handed out while a test watches. C++'s
// operator new goes straight to the real heap and is never made to fail.
#pragma once

#include <cstddef>

namespace heapfail {

// The allocation after `n` more successful ones fails (0: the next one).
void FailAfter(int n);
// Nothing fails any more.
void Off();
// Start (and empty) the account of blocks handed out and not yet freed.
void Watch();
// Blocks handed out since Watch and not freed since.
[[nodiscard]] std::size_t Outstanding();
// Allocations that were made to fail since Watch.
[[nodiscard]] unsigned Failed();

}  // namespace heapfail
