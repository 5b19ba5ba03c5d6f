// The stack manager's start and tear-down: the private heap, the interface
// records, each interface's bring-up (its driver through the MAC table,
// then every protocol module through the module table) and the stack's
// own 100 ms tick.
#include <cstdlib>

#include "common/lfsr.h"
#include "system/sys_debug.h"
#include "system/sys_random.h"
#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/core/tcpip_manager.h"

// Starts and tears down the stack around one shared control block, which carries the current
// interface, the action and the power mode to every driver and module call. Init clears the
// counters, then builds the heap, the records, the interfaces and lastly the tick timer. A
// non-null tcpipNetIf marks the stack as present: Init returns at once when it is set, and DeInit
// does nothing when it is not. A bring-up that fails cleans up its own interface, and DeInit then
// releases everything that came before it.
TCPIP_NET_IF* tcpipNetIf = nullptr;
TCPIP_NET_IF* tcpipDefIf = nullptr;
TCPIP_STACK_MODULE_CTRL tcpip_stack_ctrl_data = {};
// Null means no timer exists, which is how DeInit knows whether there is one to delete.
SystemTickHandle tcpip_stack_tickH = nullptr;
// Volatile because the tick handler raises it in interrupt context while the main loop takes it.
volatile std::uint32_t newTcpipTickAvlbl = 0;
volatile std::uint32_t totTcpipEventsCnt = 0;
std::uint32_t newTcpipErrorEventCnt = 0;
std::uint32_t newTcpipStackEventCnt = 0;

namespace {

// The buffer under the stack heap, from the general-purpose heap.
std::uint8_t* tcpip_heap = nullptr;

// The interface's flags word keeps the power mode in 3 bits. Every mode
// fits, so the mask never changes a value; it tells the compiler so.
void SetPowerMode(TCPIP_NET_IF* pNetIf, TCPIP_MAC_POWER_MODE mode) {
  static_assert(TCPIP_MAC_POWER_DOWN <= 0x7u, "every power mode fits the 3-bit flags field");
  pNetIf->Flags.powerMode = static_cast<std::uint16_t>(mode & 0x7u);
}

// A missing row and a row with null configData give the same answer, so a module cannot tell them
// apart.
const void* ModuleConfigData(TCPIP_STACK_MODULE moduleId,
                             const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules) {
  const TCPIP_STACK_MODULE_CONFIG* row = TcpipStackFindModuleData(moduleId, pModConfig, nModules);
  return row != nullptr ? row->configData : nullptr;
}

// Undoes a bring-up that stopped half-way, so that the modules keep no
// counters, heap blocks or timers of an interface that never came up and
// the driver is free for the next start: the modules already started are
// de-initialised in reverse, then the driver is closed and de-initialised
// as far as it got.
void UndoNetUp(TCPIP_STACK_MODULE_CTRL* stackCtrlData, const TCPIP_STACK_MODULE_MAC_ENTRY* macRow,
               bool macInitialised, std::size_t modulesStarted) {
  TCPIP_NET_IF* pNetIf = stackCtrlData->pNetIf;
  // The control block is shared with the caller, so the action and power mode are saved here and
  // put back at the end.
  const TCPIP_STACK_ACTION action = stackCtrlData->stackAction;
  const TCPIP_MAC_POWER_MODE power = stackCtrlData->powerMode;
  stackCtrlData->stackAction = TCPIP_STACK_ACTION_DEINIT;
  stackCtrlData->powerMode = TCPIP_MAC_POWER_DOWN;

  // modulesStarted excludes the module that failed. If the entry at index 3 refuses, the count is
  // 3 and entries 2, 1 and 0 are de-initialised.
  while (modulesStarted > 0) {
    --modulesStarted;
    TCPIP_STACK_MODULE_ENTRY_TBL[modulesStarted].deInitFunc(stackCtrlData);
  }
  // The handle is null when the open itself failed; the driver is then only de-initialised.
  if (pNetIf->hIfMac != nullptr) {
    (void)MACClose(pNetIf->hIfMac);
    pNetIf->hIfMac = nullptr;
  }
  if (macInitialised) {
    (void)macRow->deInitFunc(stackCtrlData);
  }
  stackCtrlData->stackAction = action;
  stackCtrlData->powerMode = power;
}

// Steps 4 to 10 of the start; false after the failure's own report.
bool StartInterfaces(const TCPIP_NETWORK_CONFIG* pUsrConfig, int nNets,
                     const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules) {
  tcpip_heap = static_cast<std::uint8_t*>(std::malloc(TCPIP_STACK_HEAP_SIZE));
  TCPIP_HEAP_HANDLE heapH = nullptr;
  if (tcpip_heap != nullptr) {
    heapH = TCPIP_HEAP_Create(tcpip_heap, TCPIP_STACK_HEAP_SIZE, TCPIP_HEAP_FLAG_NONE, nullptr);
  }
  // One test covers both failures, since a failed malloc leaves heapH null; freeing a null buffer
  // does nothing.
  if (heapH == nullptr) {
    std::free(tcpip_heap);
    tcpip_heap = nullptr;
    _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "Heap creation failed, size: %d\r\n",
                     static_cast<int>(TCPIP_STACK_HEAP_SIZE));
    return false;
  }

  tcpipNetIf = static_cast<TCPIP_NET_IF*>(
      _TCPIP_HEAP_CallocDebug(heapH, static_cast<std::size_t>(nNets), sizeof(TCPIP_NET_IF),
                              TCPIP_MODULE_TCPIP_MANAGER, __LINE__));
  // The cleanup must happen here: with tcpipNetIf null, DeInit returns at once and would leak the
  // heap and its buffer.
  if (tcpipNetIf == nullptr) {
    SYS_ERROR("Network configuration allocation failed\r\n");
    (void)TCPIP_HEAP_Delete(heapH);
    std::free(tcpip_heap);
    tcpip_heap = nullptr;
    return false;
  }

  // From here on DeInit can do the cleanup, because it needs memH and nIfs to walk and free the
  // records. The plain returns below depend on that.
  tcpip_stack_ctrl_data.memH = heapH;
  tcpip_stack_ctrl_data.nIfs = nNets;
  tcpip_stack_ctrl_data.nMdls = nModules;
  (void)LFSRSeedRand(SYS_GENERATE_RANDOM_DWORD());

  if (!InitNetConfig(pUsrConfig, tcpipNetIf, nNets)) {
    SYS_ERROR("Network configuration initialization failed\r\n");
    return false;
  }

  // The first interface up becomes the default. As any failure aborts the start, that is record 0
  // after a successful one.
  tcpipDefIf = nullptr;
  tcpip_stack_ctrl_data.stackAction = TCPIP_STACK_ACTION_INIT;
  for (int netIx = 0; netIx < nNets; ++netIx) {
    TCPIP_NET_IF* pNetIf = tcpipNetIf + netIx;
    const TCPIP_NETWORK_CONFIG* pConf = pUsrConfig + netIx;
    if (TCPIP_Helper_StringToPowerMode(pConf->powerMode) != TCPIP_MAC_POWER_FULL) {
      SYS_ERROR("Stack Power Mode initialization fail\r\n");
      return false;
    }
    tcpip_stack_ctrl_data.powerMode = TCPIP_MAC_POWER_FULL;
    tcpip_stack_ctrl_data.pNetIf = pNetIf;
    tcpip_stack_ctrl_data.netIx = netIx;
    if (!TCPIP_STACK_BringNetUp(&tcpip_stack_ctrl_data, pConf, pModConfig, nModules)) {
      return false;
    }
    if (tcpipDefIf == nullptr) {
      tcpipDefIf = pNetIf;
    }
  }

  // The timer comes last, so no tick is counted while interfaces are still being brought up. If
  // only setting the rate fails, the handle stays set and DeInit deletes the timer.
  tcpip_stack_tickH = SYS_TICK_TimerCreate(TCPIP_STACK_TickHandler);
  if (tcpip_stack_tickH == nullptr ||
      !SYS_TICK_TimerSetRate(tcpip_stack_tickH, TCPIP_STACK_TickRate(_SystemTickResolution))) {
    SYS_ERROR("Stack tick registration failed\r\n");
    return false;
  }
  return true;
}

}  // namespace

bool TCPIP_STACK_Init(const TCPIP_NETWORK_CONFIG* pUsrConfig, int nNets,
                      const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules) {
  // A second call keeps the running stack and ignores its arguments.
  if (tcpipNetIf != nullptr) {
    return true;
  }
  if (pUsrConfig == nullptr) {
    // The built-in configuration has exactly one row, whatever nNets says.
    pUsrConfig = &tcpip_def_config;
    nNets = 1;
  } else if (nNets <= 0) {
    return false;
  }

  _SYS_CONSOLE_MESSAGE("TCP/IP Stack Initialization Started \n\r");
  totTcpipEventsCnt = 0;
  newTcpipErrorEventCnt = 0;
  newTcpipStackEventCnt = 0;
  newTcpipTickAvlbl = 0;
  tcpip_stack_ctrl_data = {};

  if (!StartInterfaces(pUsrConfig, nNets, pModConfig, nModules)) {
    _SYS_CONSOLE_MESSAGE("TCP/IP Stack Initialization failed - Aborting! \n\r");
    TCPIP_STACK_DeInit();
    return false;
  }

  _SYS_CONSOLE_MESSAGE("TCP/IP Stack Initialization Ended - success \n\r");
  const std::size_t freeBytes = TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH);
  // Low memory only prints a warning; the start still counts as successful.
  if (freeBytes < TCPIP_STACK_HEAP_LOW_WATERMARK) {
    _SYS_ERROR_PRINT(SYS_ERROR_WARN, "Dynamic memory is low: %d\r\n", static_cast<int>(freeBytes));
  }
  return true;
}

void TCPIP_STACK_DeInit() {
  if (tcpipNetIf == nullptr) {
    return;
  }
  // A start that failed before the timer existed has nothing to delete.
  if (tcpip_stack_tickH != nullptr) {
    (void)SYS_TICK_TimerDelete(tcpip_stack_tickH);
    tcpip_stack_tickH = nullptr;
  }
  (void)_TCPIPStackTake(newTcpipTickAvlbl);

  // BringNetDown hands these values on to the modules and the driver, so they must be set before
  // the loop.
  tcpip_stack_ctrl_data.stackAction = TCPIP_STACK_ACTION_DEINIT;
  tcpip_stack_ctrl_data.powerMode = TCPIP_MAC_POWER_DOWN;
  for (int netIx = 0; netIx < tcpip_stack_ctrl_data.nIfs; ++netIx) {
    TCPIP_NET_IF* pNetIf = tcpipNetIf + netIx;
    tcpip_stack_ctrl_data.pNetIf = pNetIf;
    tcpip_stack_ctrl_data.netIx = pNetIf->netIfIx;
    // The records start zeroed and the flag is set only at the end of a bring-up, so interfaces
    // never reached, or already undone by UndoNetUp, are skipped.
    if (pNetIf->Flags.bInterfaceEnabled) {
      TCPIP_STACK_BringNetDown(&tcpip_stack_ctrl_data);
    }
    // Runs for every record, including those that never came up.
    _TCPIPStackVariantNetRelease(pNetIf);
  }

  (void)_TCPIP_HEAP_FreeDebug(tcpip_stack_ctrl_data.memH, tcpipNetIf, TCPIP_MODULE_TCPIP_MANAGER);
  (void)TCPIP_HEAP_Delete(tcpip_stack_ctrl_data.memH);
  // The order matters: the records live in the heap and the heap lives in the malloc buffer, so
  // they are released from the inside out.
  tcpip_stack_ctrl_data.memH = nullptr;
  tcpipNetIf = nullptr;
  tcpipDefIf = nullptr;
  std::free(tcpip_heap);
  tcpip_heap = nullptr;
  tcpip_stack_ctrl_data.nIfs = 0;
  tcpip_stack_ctrl_data.nMdls = 0;
}

bool TCPIP_STACK_BringNetUp(TCPIP_STACK_MODULE_CTRL* stackCtrlData,
                            const TCPIP_NETWORK_CONFIG* pNetConf,
                            const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules) {
  TCPIP_NET_IF* pNetIf = stackCtrlData->pNetIf;
  pNetIf->netIfIx = static_cast<std::uint16_t>(stackCtrlData->netIx);
  SetPowerMode(pNetIf, stackCtrlData->powerMode);

  const TCPIP_STACK_MODULE_MAC_ENTRY* macRow =
      TcpipStackFindMacModule(static_cast<TCPIP_STACK_MODULE>(pNetIf->macId));
  if (macRow == nullptr) {
    _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "%s MAC module not found\r\n", pNetConf->interface);
    return false;
  }

  const void* macConfig = ModuleConfigData(macRow->moduleId, pModConfig, nModules);
  TCPIP_MAC_RES res;
  // The driver's initialisation is called again for as long as it answers pending. The loop has no
  // limit, so a driver must eventually answer something else.
  do {
    res = macRow->initFunc(stackCtrlData, macConfig);
  } while (res == TCPIP_MAC_RES_PENDING);
  if (res != TCPIP_MAC_RES_OK) {
    _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "%s MAC initialization failed\r\n", pNetConf->interface);
    return false;
  }

  pNetIf->hIfMac = macRow->openFunc(static_cast<TCPIP_STACK_MODULE>(pNetIf->macId));
  if (pNetIf->hIfMac == nullptr) {
    _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "%s MAC Open failed\r\n", pNetConf->interface);
    UndoNetUp(stackCtrlData, macRow, true, 0);
    return false;
  }

  // Counts only modules whose initialisation succeeded, which is exactly what UndoNetUp has to
  // reverse.
  std::size_t started = 0;
  for (const TCPIP_STACK_MODULE_ENTRY& module : TCPIP_STACK_MODULE_ENTRY_TBL) {
    if (!module.initFunc(stackCtrlData, ModuleConfigData(module.moduleId, pModConfig, nModules))) {
      _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "Module no: %d Initialization failed\r\n",
                       static_cast<int>(module.moduleId));
      UndoNetUp(stackCtrlData, macRow, true, started);
      return false;
    }
    ++started;
  }

  if (!_TCPIPStackVariantNetUp(stackCtrlData, pNetConf)) {
    UndoNetUp(stackCtrlData, macRow, true, started);
    return false;
  }

  // Set only once the driver, all modules and the variant step have succeeded. DeInit relies on it
  // to choose which interfaces to bring down.
  pNetIf->Flags.bInterfaceEnabled = 1;
  SetPowerMode(pNetIf, stackCtrlData->powerMode);
  return true;
}

// The caller sets stackAction and powerMode beforehand; this function only passes them on.
void TCPIP_STACK_BringNetDown(TCPIP_STACK_MODULE_CTRL* stackCtrlData) {
  TCPIP_NET_IF* pNetIf = stackCtrlData->pNetIf;
  // Counting from size down to 1 and indexing with i - 1 keeps the unsigned index from wrapping
  // below zero.
  for (std::size_t i = TCPIP_STACK_MODULE_ENTRY_TBL.size(); i > 0; --i) {
    TCPIP_STACK_MODULE_ENTRY_TBL[i - 1].deInitFunc(stackCtrlData);
  }
  if (pNetIf->hIfMac != nullptr) {
    (void)MACClose(pNetIf->hIfMac);
    pNetIf->hIfMac = nullptr;
  }
  const TCPIP_STACK_MODULE_MAC_ENTRY* macRow =
      TcpipStackFindMacModule(static_cast<TCPIP_STACK_MODULE>(pNetIf->macId));
  if (macRow != nullptr) {
    (void)macRow->deInitFunc(stackCtrlData);
  }
  // Cleared last, so the interface still counts as up while its modules are de-initialised.
  pNetIf->Flags.bInterfaceEnabled = 0;
  SetPowerMode(pNetIf, stackCtrlData->powerMode);
}

// The first matching row wins, so a later duplicate is ignored. A null table is accepted whatever
// nModules says.
const TCPIP_STACK_MODULE_CONFIG* TcpipStackFindModuleData(
    TCPIP_STACK_MODULE moduleId, const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules) {
  if (pModConfig == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < nModules; ++i) {
    if (pModConfig[i].moduleId == moduleId) {
      return pModConfig + i;
    }
  }
  return nullptr;
}

// Null when no driver row has this id; BringNetUp then fails, while BringNetDown just skips the
// driver's de-initialisation.
const TCPIP_STACK_MODULE_MAC_ENTRY* TcpipStackFindMacModule(TCPIP_STACK_MODULE moduleId) {
  for (const TCPIP_STACK_MODULE_MAC_ENTRY& row : TCPIP_STACK_MODULE_MAC_ENTRY_TBL) {
    if (row.moduleId == moduleId) {
      return &row;
    }
  }
  return nullptr;
}

void TCPIP_STACK_TickHandler(SYS_TICK /*currSysTick*/) {
  // Tick interrupt: count only; the task loop does the work.
  newTcpipTickAvlbl = newTcpipTickAvlbl + 1;
}
