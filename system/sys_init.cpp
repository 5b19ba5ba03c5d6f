#include "system/sys_init.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/plib_int.h"
#include "platform/regs/osc.h"
#include "platform/vrx.h"
#include "system/drivers/drv_media.h"
#include "system/fs/sys_fs.h"
#include "system/sys_clk.h"
#include "system/sys_command.h"
#include "system/sys_debug.h"
#include "system/sys_board.h"
#include "system/sys_random.h"
#include "system/sys_tick.h"
#include "system/sys_userio.h"

namespace {

constexpr std::uint32_t kTicksPerSecond = 500;

// Above this system clock the peripheral bus must run at half speed.
constexpr std::uint32_t kPeripheralBusMaxHz = 80000000u;
constexpr std::uint32_t kPbDiv1 = 0;
constexpr std::uint32_t kPbDiv2 = 1;
// The flash needs one wait state for every whole step of this much clock.
constexpr std::uint32_t kFlashStepHz = 30000000u;

constexpr char kMountName[] = "MyDrive1";
constexpr char kFileSystemType[] = "nvpk2";
constexpr std::size_t kMountPathSize = 257;

// OSCCON and its bus divider change only behind the system unlock
// sequence, and a DMA transfer must not straddle the change of the bus
// clock: the controller is suspended (and its current transfer allowed to
// finish) unless someone else had already suspended it.
void SetPeripheralBusDivider(std::uint32_t pbdiv) {
  const std::uint32_t intStatus = PLAT_IntDisable();
  const bool dmaWasSuspended = (DMACON & DMACON_SUSPEND) != 0;
  if (!dmaWasSuspended) {
    DMACONSET = DMACON_SUSPEND;
    while ((DMACON & DMACON_DMABUSY) != 0) {
    }
  }
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCON = (OSCCON & ~OSCCON_PBDIV_MASK) | (pbdiv << OSCCON_PBDIV_SHIFT);
  SYSKEY = SYSKEY_LOCK;
  if (!dmaWasSuspended) DMACONCLR = DMACON_SUSPEND;
  PLAT_IntRestore(intStatus);
}

[[nodiscard]] std::uint32_t FlashWaitStates(std::uint32_t sysClock) {
  std::uint32_t waitStates = 0;
  while (sysClock > kFlashStepHz) {
    sysClock -= kFlashStepHz;
    ++waitStates;
  }
  return waitStates;
}

void PerformanceSetUp(std::uint32_t sysClock) {
  SetPeripheralBusDivider(sysClock > kPeripheralBusMaxHz ? kPbDiv2 : kPbDiv1);

  std::uint32_t intStatus = PLAT_IntDisable();
  CHECON = FlashWaitStates(sysClock) & CHECON_PFMWS_MASK;
  PLAT_IntRestore(intStatus);

  intStatus = PLAT_IntDisable();
  BMXCONCLR = BMXCON_BMXWSDRM;
  CHECONSET = CHECON_PREFEN_MASK;
  PLAT_CacheKseg0Enable();
  PLAT_IntRestore(intStatus);
}

// An erased or broken image partition mounts all the same: the reader then
// finds no files and every page is not found, which is what the web server
// reports. Only a mount that cannot be recorded (no memory) is a failure.
void MountPageImage() {
  char path[kMountPathSize];
  std::memset(path, 0, sizeof path);
  std::strcat(path, "/");
  std::strcat(path, kMountName);
  if (SYS_FS_mount(SYS_FS_MEDIA_EEPROM, path, kFileSystemType, SYS_FS_IO_INTENT_READ, "") == SYS_FS_MOUNT_OK) {
    (void)SYS_FS_chdir(path);
    _SYS_CONSOLE_PRINT("SYS_Initialize: The %s File System is mounted.\r\n", kFileSystemType);
  } else {
    _SYS_CONSOLE_PRINT("SYS_Initialize: Failed to mount the %s File System! \r\n", kFileSystemType);
  }
}

}  // namespace

bool SYS_DRIVERS_Initialize() {
  return DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION) != DRV_MEDIA_MODULE_OBJ_INVALID;
}

bool SYS_Initialize() {
  BSP_Initialize();
  PerformanceSetUp(SYS_CLK_ClockGet());

  PLIB_INT_MultiVectorSelect();
  PLAT_IntEnable();

  if (!SYS_TICK_Initialize(SYS_CLK_ClockGet(), kTicksPerSecond)) return false;
  if (!SYS_DRIVERS_Initialize()) return false;

  if (!_SYS_DEBUG_INIT(SYS_MODULE_UART_2)) return false;
  if (!_SYS_CONSOLE_INIT(SYS_MODULE_UART_2)) return false;
  if (!_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD)) return false;

  if (!_SYS_RANDOM_INIT()) return false;
  if (!_SYS_COMMAND_INIT()) return false;
  if (!SYS_USERIO_Initialize(nullptr)) return false;
  const std::uint32_t fsConfig = 0;
  if (!SYS_FS_initialize(&fsConfig)) return false;

  MountPageImage();
  return true;
}

void SYS_Tasks() {
  (void)_SYS_COMMAND_TASK();
  SYS_USERIO_Tasks();
}
