#include "tcpip/wifi/wf_driver_com_24g.h"

#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wf_spi.h"

tRawMoveState RawMoveState = {0, false};
volatile std::uint8_t g_HostIntSaved = 0;
bool g_MgmtReadMsgReady = false;
std::uint16_t g_MgmtRxMsgLength = 0;

bool g_DhcpSuccessful = false;
bool g_dhcpInProgress = false;
bool g_WiFiConnectionChanged = false;
bool g_WiFiConnection = false;

namespace {

bool g_spiReady = false;

constexpr char kModule[] = "tcpip/wifi/wf_driver_com_24g";

// The transaction buffers of the register calls: command and up to two
// value bytes. Shared by every call, hence the calls' rule on interrupt
// level (see the header).
std::uint8_t g_txBuf[3];
std::uint8_t g_rxBuf[3];

// Both waits of the reset: 3 s each.
constexpr std::uint32_t kResetWaitSeconds = 3;

// The PLL reset: four analog writes, in this order.
struct AnalogWrite {
  std::uint8_t regType;
  std::uint8_t address;
  std::uint16_t value;
};
constexpr AnalogWrite kPllReset[] = {
    {WF_ANALOG_PORT2_REG_TYPE, 0, 0x8021},
    {WF_ANALOG_PORT2_REG_TYPE, 0, 0x6021},
    {WF_ANALOG_PORT1_REG_TYPE, 0, 0x6B80},
    {WF_ANALOG_PORT1_REG_TYPE, 8, 0xC000},
};

[[nodiscard]] std::uint8_t ReadCommand(std::uint8_t regId) {
  return static_cast<std::uint8_t>(regId | WF_READ_REGISTER_MASK);
}

[[nodiscard]] bool Elapsed(SYS_TICK start, SYS_TICK limit) {
  return static_cast<SYS_TICK>(_SystemTickCount - start) >= limit;
}

// One bit of a bit-banged word: data set with the clock low, then the
// clock raised (the module samples on the rising edge).
void BitBangBit(std::uint16_t* v, bool one) {
  *v = static_cast<std::uint16_t>(*v & ~(WF_HOST_CTRL_BITBANG_DATA | WF_HOST_CTRL_BITBANG_CLOCK));
  if (one) *v = static_cast<std::uint16_t>(*v | WF_HOST_CTRL_BITBANG_DATA);
  Write16BitWFRegister(WF_HOST_CTRL_REG, *v);
  *v = static_cast<std::uint16_t>(*v | WF_HOST_CTRL_BITBANG_CLOCK);
  Write16BitWFRegister(WF_HOST_CTRL_REG, *v);
}

}  // namespace

// ---- Register calls -----------------------------------------------------------------------

std::uint8_t Read8BitWFRegister(std::uint8_t regId) {
  g_txBuf[0] = ReadCommand(regId);
  WF_SpiEnableChipSelect();
  WF_SpiTxRx(g_txBuf, 1, g_rxBuf, 2);
  WF_SpiDisableChipSelect();
  return g_rxBuf[1];
}

void Write8BitWFRegister(std::uint8_t regId, std::uint8_t value) {
  g_txBuf[0] = regId;
  g_txBuf[1] = value;
  WF_SpiEnableChipSelect();
  WF_SpiTxRx(g_txBuf, 2, nullptr, 0);
  WF_SpiDisableChipSelect();
}

std::uint16_t Read16BitWFRegister(std::uint8_t regId) {
  g_txBuf[0] = ReadCommand(regId);
  WF_SpiEnableChipSelect();
  WF_SpiTxRx(g_txBuf, 1, g_rxBuf, 3);
  WF_SpiDisableChipSelect();
  return static_cast<std::uint16_t>((g_rxBuf[1] << 8) | g_rxBuf[2]);
}

void Write16BitWFRegister(std::uint8_t regId, std::uint16_t value) {
  g_txBuf[0] = regId;
  g_txBuf[1] = static_cast<std::uint8_t>(value >> 8);
  g_txBuf[2] = static_cast<std::uint8_t>(value);
  WF_SpiEnableChipSelect();
  WF_SpiTxRx(g_txBuf, 3, nullptr, 0);
  WF_SpiDisableChipSelect();
}

void ReadWFArray(std::uint8_t regId, std::uint8_t* p_Buf, std::uint16_t length) {
  // The module reads at its window's index with every clocked byte: an
  // empty read must clock none.
  if (length == 0) return;
  g_txBuf[0] = ReadCommand(regId);
  WF_SpiEnableChipSelect();
  WF_SpiTxRx(g_txBuf, 1, g_rxBuf, 1);
  // The first data byte is clocked with the command byte again, the others
  // with zeros.
  WF_SpiTxRx(g_txBuf, 1, p_Buf, length);
  WF_SpiDisableChipSelect();
}

void WriteWFArray(std::uint8_t regId, const std::uint8_t* p_Buf, std::uint16_t length) {
  if (length == 0) return;
  g_txBuf[0] = regId;
  WF_SpiEnableChipSelect();
  WF_SpiTxRx(g_txBuf, 1, nullptr, 0);
  WF_SpiTxRx(p_Buf, length, nullptr, 0);
  WF_SpiDisableChipSelect();
}

// ---- Analog registers ----------------------------------------------------------------------

std::uint8_t GetSpiPortWithBitBang(std::uint8_t regType) {
  switch (regType) {
    case WF_ANALOG_PORT3_REG_TYPE: return 3;
    case WF_ANALOG_PORT2_REG_TYPE: return 2;
    case WF_ANALOG_PORT1_REG_TYPE: return 1;
    case WF_ANALOG_PORT0_REG_TYPE: return 0;
    default: return WF_ANALOG_PORT_NONE;
  }
}

void WriteAnalogRegisterBitBang(std::uint8_t regType, std::uint16_t address, std::uint16_t value) {
  // The port number is kept to its two bits, so that an unknown register
  // type cannot touch the other bits of the host control register.
  const std::uint8_t port = GetSpiPortWithBitBang(regType);
  std::uint16_t v = static_cast<std::uint16_t>(
      WF_HOST_CTRL_BITBANG_SELECT |
      ((static_cast<unsigned>(port) << WF_HOST_CTRL_BITBANG_PORT_SHIFT) & WF_HOST_CTRL_BITBANG_PORT_MASK));
  Write16BitWFRegister(WF_HOST_CTRL_REG, v);

  const auto a = static_cast<std::uint8_t>((address & 0xFFu) << WF_BITBANG_ADDRESS_SHIFT);
  for (unsigned bit = WF_BITBANG_ADDRESS_BITS; bit-- > 0;) BitBangBit(&v, ((a >> bit) & 1u) != 0);
  for (unsigned bit = WF_BITBANG_VALUE_BITS; bit-- > 0;) BitBangBit(&v, ((value >> bit) & 1u) != 0);

  v = static_cast<std::uint16_t>(v & ~WF_HOST_CTRL_BITBANG_SELECT);
  Write16BitWFRegister(WF_HOST_CTRL_REG, v);
}

void ResetPll() {
  for (const AnalogWrite& w : kPllReset) WriteAnalogRegisterBitBang(w.regType, w.address, w.value);
}

// ---- Hardware start and reset ------------------------------------------------------------------

bool WFHardwareInit() {
  // The module is reset below: every record the host keeps of what the
  // module holds, has signalled or is connected to starts over (this also
  // makes a start after a de-initialisation sound; a reset module holds
  // no connection and says nothing of losing it).
  g_MgmtReadMsgReady = false;
  RawMoveState.rawInterrupt = 0;
  RawMoveState.waitingForRawMoveCompleteInterrupt = false;
  g_HostIntSaved = 0;
  g_HostRAWDataPacketReceived = false;
  RawForgetBuffers();
  SetLogicalConnectionState(false);

  g_spiReady = WF_SpiInit();
  if (!g_spiReady) return false;

  // The control pins (on this board RF1 and RF0): the module is taken out
  // of hibernation, then out of its pin reset.
  VRX_PinHigh(g_wfWiring.hibernate);
  VRX_PinOutput(g_wfWiring.hibernate);
  VRX_PinLow(g_wfWiring.hibernate);
  VRX_PinLow(g_wfWiring.reset);
  VRX_PinOutput(g_wfWiring.reset);
  VRX_PinHigh(g_wfWiring.reset);

  ResetPll();
  WRX700_ChipReset();

  HostInterrupt2RegInit(WF_HOST_INT2_ALL, false);
  HostInterruptRegInit(WF_HOST_INT_ALL, false);

  WF_EintInit();
  WF_EintEnable();

  HostInterruptRegInit(WF_HOST_INT_ENABLED, true);
  HostInterrupt2RegInit(WF_HOST_INT2_ENABLED, true);

  WFConfigureLowPowerMode(WF_LOW_POWER_MODE_OFF);
  return true;
}

bool WFHardwareReachable() { return g_spiReady; }

void WaitForNextTick() {
  const SYS_TICK now = _SystemTickCount;
  while (_SystemTickCount == now) {
  }
}

void WRX700_ChipReset() {
  Write16BitWFRegister(WF_POWER_CTRL_REG, WF_POWER_CTRL_STAY_AWAKE);
  std::uint16_t ctrl = Read16BitWFRegister(WF_HOST_CTRL_REG);
  Write16BitWFRegister(WF_HOST_CTRL_REG, static_cast<std::uint16_t>(ctrl | WF_HOST_CTRL_RESET));
  ctrl = Read16BitWFRegister(WF_HOST_CTRL_REG);
  Write16BitWFRegister(WF_HOST_CTRL_REG, static_cast<std::uint16_t>(ctrl & ~WF_HOST_CTRL_RESET));

  const SYS_TICK limit = kResetWaitSeconds * _SystemTickResolution;
  SYS_TICK start = _SystemTickCount;
  std::uint16_t status = 0;
  for (;;) {
    Write16BitWFRegister(WF_INDEX_ADDR_REG, WF_HW_STATUS_REG);
    status = Read16BitWFRegister(WF_INDEX_DATA_REG);
    if ((status & WF_HW_STATUS_RESET_DONE) != 0) break;
    if (Elapsed(start, limit)) _SYS_ASSERT(__LINE__, kModule, "");
    WaitForNextTick();
  }
  // Nobody drives the bus: every bit reads 1, the ready bit among them.
  if (status == WF_HW_STATUS_NO_MODULE) _SYS_ASSERT(__LINE__, kModule, "");

  start = _SystemTickCount;
  while (Read16BitWFRegister(WF_DATA_TX_SPACE_REG) == 0) {
    if (Elapsed(start, limit)) _SYS_ASSERT(__LINE__, kModule, "");
    WaitForNextTick();
  }
}

void HostInterruptRegInit(std::uint8_t hostIntrMaskRegMask, bool state) {
  std::uint8_t mask = Read8BitWFRegister(WF_HOST_MASK_REG);
  mask = state ? static_cast<std::uint8_t>(mask | hostIntrMaskRegMask)
               : static_cast<std::uint8_t>(mask & ~hostIntrMaskRegMask);
  Write8BitWFRegister(WF_HOST_MASK_REG, mask);
  Write8BitWFRegister(WF_HOST_INTR_REG, hostIntrMaskRegMask);
}

void HostInterrupt2RegInit(std::uint16_t hostIntMaskRegMask, bool state) {
  std::uint16_t mask = Read16BitWFRegister(WF_HOST_MASK2_REG);
  mask = state ? static_cast<std::uint16_t>(mask | hostIntMaskRegMask)
               : static_cast<std::uint16_t>(mask & ~hostIntMaskRegMask);
  Write16BitWFRegister(WF_HOST_MASK2_REG, mask);
  Write16BitWFRegister(WF_HOST_INTR2_REG, hostIntMaskRegMask);
}

// ---- Interrupt service --------------------------------------------------------------------------

void WFEintHandler() {
  // Outside a move wait the main loop may be in the middle of a register
  // call: interrupt level leaves the module alone and defers everything.
  if (!RawMoveState.waitingForRawMoveCompleteInterrupt) {
    WifiAsyncSetEventPending(ASYNC_EINT_PROCESS);
    return;
  }
  const auto i = static_cast<std::uint8_t>(Read8BitWFRegister(WF_HOST_INTR_REG) &
                                           Read8BitWFRegister(WF_HOST_MASK_REG));
  if ((i & WF_HOST_INT_MOVES) != 0) {
    RawMoveState.rawInterrupt = i;
    RawMoveState.waitingForRawMoveCompleteInterrupt = false;
    const auto others = static_cast<std::uint8_t>(i & ~WF_HOST_INT_MOVES);
    if (others == 0) {
      Write8BitWFRegister(WF_HOST_INTR_REG, WF_HOST_INT_MOVES);
      Write16BitWFRegister(WF_HOST_INTR2_REG, WF_HOST_INT2_MOVES);
      // A cause that arrived after the register was read keeps the line
      // low without a new edge; WF_EintEnable takes it.
      WF_EintEnable();
      return;
    }
    Write16BitWFRegister(WF_HOST_INTR2_REG, WF_HOST_INT2_MOVES);
    g_HostIntSaved = static_cast<std::uint8_t>(g_HostIntSaved | others);
    Write8BitWFRegister(WF_HOST_INTR_REG, i);
    WifiAsyncSetEventPending(ASYNC_EINT_PROCESS);
    return;
  }
  // Another cause arrived during the move: acknowledged now (so that the
  // completion can raise the line again) and kept for the service job.
  g_HostIntSaved = static_cast<std::uint8_t>(g_HostIntSaved | i);
  Write8BitWFRegister(WF_HOST_INTR_REG, i);
  WF_EintEnable();
  WifiAsyncSetEventPending(ASYNC_EINT_PROCESS);
}

void WiFi_EintTask() {
  ProcessInterruptServiceResult();
  if (g_MgmtReadMsgReady) {
    g_MgmtReadMsgReady = false;
    RawGetMgmtRxBuffer(&g_MgmtRxMsgLength);
    ProcessMgmtRxMsg();
    WF_EintEnable();
  }
}

void ProcessInterruptServiceResult() {
  const auto value = static_cast<std::uint8_t>(Read8BitWFRegister(WF_HOST_INTR_REG) | g_HostIntSaved);
  g_HostIntSaved = 0;
  const auto i = static_cast<std::uint8_t>(value & Read8BitWFRegister(WF_HOST_MASK_REG));
  // One cause is serviced per pass. Causes saved during a move were
  // already acknowledged at the module and will not interrupt again: those
  // not serviced now are kept, and the service job runs once more for them.
  std::uint8_t serviced = 0;
  if ((i & (WF_HOST_INT_INT2 | WF_HOST_INT_RAW0_DONE)) != 0) {
    // A completion outside any move: the module and the host disagree on
    // which move is in progress.
    (void)Read16BitWFRegister(WF_HOST_INTR2_REG);
    _SYS_ASSERT(__LINE__, kModule, "");
  } else if ((i & WF_HOST_INT_MGMT_MSG) != 0) {
    Write8BitWFRegister(WF_HOST_INTR_REG, WF_HOST_INT_MGMT_MSG);
    g_MgmtReadMsgReady = true;
    serviced = WF_HOST_INT_MGMT_MSG;
  } else if ((i & WF_HOST_INT_DATA_PKT) != 0) {
    Write8BitWFRegister(WF_HOST_INTR_REG, WF_HOST_INT_DATA_PKT);
    g_HostRAWDataPacketReceived = true;
    serviced = WF_HOST_INT_DATA_PKT;
  } else if (i != 0) {
    Write8BitWFRegister(WF_HOST_INTR_REG, i);
    WF_EintEnable();
    return;
  } else {
    WF_EintEnable();
    return;
  }
  const auto keep = static_cast<std::uint8_t>(i & ~serviced & (WF_HOST_INT_MGMT_MSG | WF_HOST_INT_DATA_PKT));
  if (keep != 0) {
    g_HostIntSaved = static_cast<std::uint8_t>(g_HostIntSaved | keep);
    WifiAsyncSetEventPending(ASYNC_EINT_PROCESS);
  }
}

void RawGetMgmtRxBuffer(std::uint16_t* p_numBytes) { *p_numBytes = RawMountRxBuffer(RAW_MGMT_RX_ID); }

void ProcessMgmtRxMsg() {
  std::uint8_t type = 0;
  RawRead(RAW_MGMT_RX_ID, wf_confirm_wire::kType, 1, &type);
  switch (type) {
    case WF_MGMT_CONFIRM_TYPE: SignalMgmtConfirmReceivedEvent(); break;
    case WF_MGMT_INDICATE_TYPE: WFProcessMgmtIndicateMsg(); break;
    default: _SYS_ASSERT(__LINE__, kModule, "");
  }
}

// ---- Signals for the power-save task --------------------------------------------------------

void SignalDHCPSuccessful() {
  g_DhcpSuccessful = true;
  g_dhcpInProgress = false;
  if (GetAppPowerSaveMode()) WifiAsyncSetEventPending(ASYNC_POWER_SAVE_REQUEST);
}

void SetDhcpProgressState() { g_dhcpInProgress = true; }

bool isDhcpInProgress() { return g_dhcpInProgress; }

void SignalWiFiConnectionChanged(bool state) {
  g_WiFiConnectionChanged = true;
  g_WiFiConnection = state;
  if (GetAppPowerSaveMode()) WifiAsyncSetEventPending(ASYNC_POWER_SAVE_REQUEST);
}

void InitPowerSaveTask() { g_DhcpSuccessful = false; }
