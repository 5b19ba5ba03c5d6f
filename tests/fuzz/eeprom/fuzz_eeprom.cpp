// The EEPROM records the firmware reads, from the whole part as the
// Ethernet image finds it at start (the input, the rest erased): the
// storage path start-up takes, the media layer on the image's partition
// table over the real EEPROM driver and the part's model, the file-system
// layer started and the page image mounted and made the current
// directory, then the reader's answers held against the image's format
// (tests/fuzz/support/nvpk_check.h, a lighter look than the reader's own
// target: here every byte crosses the modelled SPI bus). The Wi-Fi image's
// configuration record at address 0 joins here with the Wi-Fi driver.
//
// Whatever the part holds, the start succeeds and the mount is recorded,
// the model reports no misuse of its protocol, and the file-system layer
// holds the same blocks of the heap after every start.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "sim/devices/eeprom.h"
#include "system/fs/nvpk.h"
#include "system/fs/sys_fs.h"
#include "system/sys_clk.h"
#include "system/sys_init.h"
#include "tests/fuzz/support/c_heap.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/nvpk_check.h"

namespace {

constexpr std::uint32_t kPartStart = sim::Eeprom::kImageOffsetEthernet;
constexpr std::uint32_t kPartSize = sim::Eeprom::kImageSizeEthernet;
constexpr char kMountPath[] = "/MyDrive1";
constexpr fuzznvpk::Limits kLimits = {4, 64, 16};

// Made for each input and gone before it ends: the model detaches from the
// SPI bus, which a static destroyed at exit could outlive.
std::optional<sim::Eeprom> chip;
// The blocks the file-system layer holds once started, from the first
// input on.
long startedBlocks = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzboard::PowerOn();
  _SystemClockFreq = SYS_CLK_UNKNOWN;
  chip.emplace();
  chip->SetCycleTime(0);
  std::vector<std::uint8_t> mem(sim::Eeprom::kSize, 0xFF);
  std::copy_n(data, std::min<std::size_t>(size, mem.size()), mem.begin());
  FUZZ_CHECK(chip->Program(0, mem.data(), mem.size(), nullptr), "the part cannot be programmed");
  const std::vector<std::uint8_t> part(mem.begin() + kPartStart, mem.begin() + kPartStart + kPartSize);

  fuzzboard::MustReturn("the storage start", [&part] {
    FUZZ_CHECK(SYS_DRIVERS_Initialize(), "the media layer did not start");
    const std::uint32_t config = 0;
    FUZZ_CHECK(SYS_FS_initialize(&config), "the file-system layer did not start");
    // As start-up mounts the page image.
    FUZZ_CHECK(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, kMountPath, "nvpk2", SYS_FS_IO_INTENT_READ, "") ==
                   SYS_FS_MOUNT_OK,
               "the page image was not mounted");
    FUZZ_CHECK(SYS_FS_chdir(kMountPath) == 0 && std::strcmp(SYS_FS_CurrentDirectory(), kMountPath) == 0,
               "the mount is not the current directory");
    fuzznvpk::CheckReader(part, kLimits);
  });
  const long held = fuzzheap::LiveBlocks();
  if (startedBlocks < 0) startedBlocks = held;
  FUZZ_CHECK(held == startedBlocks, "the started storage holds %ld blocks of the heap, %ld before", held,
             startedBlocks);
  fuzzboard::CheckNoMisuse("while the storage started");
  chip.reset();
  return 0;
}
