// The page-image reader (system/fs/nvpk.h) held against a reference: the
// image format read here from the partition's bytes on its own terms, and
// every answer of the reader compared with it. The reader must have been
// started (NVPKInit) on a partition holding exactly `part`.
//
// For the first files of the FAT (a bounded number, so an input stays
// cheap): a record that lies in the partition opens by index, one that
// does not is refused; an open file's size, start and end, its name and
// the bytes it reads (in the server's 64-byte pieces, and after each kind
// of seek) are the partition's; no read goes past the file's end. Opening
// by name finds the first file with that name hash and name, as the
// reference does. Sixteen files open at once, the seventeenth is refused,
// and a closed handle answers nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzznvpk {

// How much of the image one check reads.
struct Limits {
  std::uint32_t files = 20;      // the first files, and the last
  std::uint32_t headBytes = 200;  // read from a file's start
  std::uint32_t tailBytes = 100;  // and up to its end
};

void CheckReader(const std::vector<std::uint8_t>& part, const Limits& limits = Limits{});

}  // namespace fuzznvpk
