// The page-image reader on arbitrary images: the input is what the
// Ethernet image's "nvpk2" partition holds (an upload writes it whole),
// the rest of the partition erased. The reader runs over the media layer
// and a double of the EEPROM driver that keeps every read inside the part
// (tests/fuzz/support/eeprom_ram.h), and every answer it gives is held
// against the format read on its own terms (tests/fuzz/support/
// nvpk_check.h). The reader takes nothing from the heap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "tests/fuzz/support/c_heap.h"
#include "tests/fuzz/support/eeprom_ram.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/nvpk_check.h"

namespace {

// Where the Ethernet image keeps the page image (its storage description).
constexpr std::uint32_t kPartStart = 200;
constexpr std::uint32_t kPartSize = 32568;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const long liveBlocks = fuzzheap::LiveBlocks();
  fuzzboard::PowerOn();
  std::vector<std::uint8_t> part(kPartSize, 0xFF);
  std::copy_n(data, std::min<std::size_t>(size, kPartSize), part.begin());
  std::vector<std::uint8_t>& eeprom = fuzzeeprom::Contents();
  std::fill(eeprom.begin(), eeprom.end(), 0xFF);
  std::copy(part.begin(), part.end(), eeprom.begin() + kPartStart);

  fuzzboard::MustReturn("the reader", [&part] {
    FUZZ_CHECK(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION) == DRV_MEDIA_MODULE_OBJ_READY,
               "the media layer did not start");
    FUZZ_CHECK(NVPKInit(), "the reader could not open its partition");
    fuzznvpk::CheckReader(part);
    NVPKDeinit();
  });
  FUZZ_CHECK(fuzzheap::LiveBlocks() == liveBlocks, "%ld blocks of the heap not given back",
             fuzzheap::LiveBlocks() - liveBlocks);
  fuzzboard::CheckNoMisuse("while the reader ran");
  return 0;
}
