#include "tcpip/wifi/wf_driver_raw_24g.h"

#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"

std::uint8_t g_RawIndexPastEnd = 0;
std::uint8_t RawWindowState[2] = {WF_RAW_STATE_EMPTY, WF_RAW_STATE_EMPTY};
volatile bool g_HostRAWDataPacketReceived = false;

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_driver_raw_24g";

// Window 2 holds a management message from its mount to its free.
bool g_RawMgmtRxMounted = false;

// What ends a move wait: the window's own completion for windows 0 and 1;
// for windows 2 to 5 the second-level summary bit (or the window 0 bit).
[[nodiscard]] std::uint8_t WaitMask(std::uint8_t rawId) {
  if (rawId == RAW_DATA_RX_ID) return WF_HOST_INT_RAW0_DONE;
  if (rawId == RAW_DATA_TX_ID) return WF_HOST_INT_RAW1_DONE;
  return WF_HOST_INT_INT2 | WF_HOST_INT_RAW0_DONE;
}

[[nodiscard]] bool Elapsed(SYS_TICK start, SYS_TICK limit) {
  return static_cast<SYS_TICK>(_SystemTickCount - start) >= limit;
}

void CheckIndex(std::uint8_t rawId) {
  if ((g_RawIndexPastEnd & g_RawAccessOutOfBoundsMask[rawId]) != 0) _SYS_ASSERT(__LINE__, kModule, "");
}

}  // namespace

// ---- Moves and indexes ----------------------------------------------------------------------------

std::uint16_t RawMove(std::uint8_t rawId, std::uint8_t srcDest, bool rawIsDestination, std::uint16_t size) {
  // The control word has 12 bits of size: a larger move would silently
  // become a smaller one.
  if (size > WF_RAW_MOVE_MAX_SIZE) _SYS_ASSERT(__LINE__, kModule, "");
  if (WF_RawDoneInFirstLevel(rawId))
    Write8BitWFRegister(WF_HOST_INTR_REG, static_cast<std::uint8_t>(g_RawIntMask[rawId]));
  else
    Write16BitWFRegister(WF_HOST_INTR2_REG, g_RawIntMask[rawId]);
  Write16BitWFRegister(g_RawCtrl0Reg[rawId], WF_RawMoveWord(srcDest, rawIsDestination, size));
  return WaitForRawMoveComplete(rawId);
}

std::uint16_t WaitForRawMoveComplete(std::uint8_t rawId) {
  const std::uint8_t mask = WaitMask(rawId);
  // Nothing between the control word's frame and here gives the module's
  // interrupt a chance: the wait is armed before the completion can come.
  RawMoveState.rawInterrupt = 0;
  RawMoveState.waitingForRawMoveCompleteInterrupt = true;
  const bool wasDisabled = WF_EintIsDisabled();
  if (wasDisabled || WF_EintIsPending()) WF_EintEnable();

  const SYS_TICK start = _SystemTickCount;
  const SYS_TICK limit = _SystemTickResolution / 2;
  while ((RawMoveState.rawInterrupt & mask) == 0) {
    if (Elapsed(start, limit)) _SYS_ASSERT(__LINE__, kModule, "");
  }
  if (wasDisabled) WF_EintDisable();
  return Read16BitWFRegister(g_RawCtrl1Reg[rawId]);
}

bool RawSetIndex(std::uint8_t rawId, std::uint16_t index) {
  Write16BitWFRegister(g_RawIndexReg[rawId], index);
  const SYS_TICK start = _SystemTickCount;
  const SYS_TICK limit = _SystemTickResolution / 200;
  for (;;) {
    if ((Read16BitWFRegister(g_RawStatusReg[rawId]) & WF_RAW_STATUS_INDEX_BAD) == 0) {
      g_RawIndexPastEnd = static_cast<std::uint8_t>(g_RawIndexPastEnd & ~g_RawAccessOutOfBoundsMask[rawId]);
      return true;
    }
    if (Elapsed(start, limit)) break;
  }
  g_RawIndexPastEnd = static_cast<std::uint8_t>(g_RawIndexPastEnd | g_RawAccessOutOfBoundsMask[rawId]);
  return false;
}

void RawGetByte(std::uint8_t rawId, std::uint8_t* pBuffer, std::uint16_t length) {
  CheckIndex(rawId);
  ReadWFArray(g_RawDataReg[rawId], pBuffer, length);
}

void RawSetByte(std::uint8_t rawId, const std::uint8_t* pBuffer, std::uint16_t length) {
  CheckIndex(rawId);
  WriteWFArray(g_RawDataReg[rawId], pBuffer, length);
}

void RawRead(std::uint8_t rawId, std::uint16_t startIndex, std::uint16_t length, std::uint8_t* p_dest) {
  // A failed index shows as the assertion of the byte call.
  (void)RawSetIndex(rawId, startIndex);
  RawGetByte(rawId, p_dest, length);
}

void RawWrite(std::uint8_t rawId, std::uint16_t startIndex, std::uint16_t length, const std::uint8_t* p_src) {
  (void)RawSetIndex(rawId, startIndex);
  RawSetByte(rawId, p_src, length);
}

// ---- Buffer operations ----------------------------------------------------------------------------

std::uint16_t RawMountRxBuffer(std::uint8_t rawId) {
  // A mount over a buffer still held would lose it and leak its memory in
  // the module.
  if ((rawId == RAW_DATA_RX_ID && RawWindowState[RAW_DATA_RX_ID] == WF_RAW_DATA_MOUNTED) ||
      (rawId == RAW_MGMT_RX_ID && g_RawMgmtRxMounted))
    _SYS_ASSERT(__LINE__, kModule, "");
  const std::uint16_t length = RawMove(rawId, RAW_MAC, true, 0);
  if (length == 0) _SYS_ASSERT(__LINE__, kModule, "");
  if (rawId == RAW_DATA_RX_ID) RawWindowState[RAW_DATA_RX_ID] = WF_RAW_DATA_MOUNTED;
  if (rawId == RAW_MGMT_RX_ID) g_RawMgmtRxMounted = true;
  return length;
}

void DeallocateDataRxBuffer() {
  if (RawWindowState[RAW_DATA_RX_ID] != WF_RAW_DATA_MOUNTED) _SYS_ASSERT(__LINE__, kModule, "");
  EnsureWFisAwake();
  (void)RawMove(RAW_DATA_RX_ID, RAW_DATA_POOL, false, 0);
  RawWindowState[RAW_DATA_RX_ID] = WF_RAW_STATE_EMPTY;
}

bool AllocateDataTxBuffer(std::uint16_t bytesNeeded) {
  if (RawWindowState[RAW_DATA_TX_ID] == WF_RAW_DATA_MOUNTED) _SYS_ASSERT(__LINE__, kModule, "");
  EnsureWFisAwake();
  const auto free = static_cast<std::uint16_t>(Read16BitWFRegister(WF_DATA_TX_SPACE_REG) & WF_TX_SPACE_MASK);
  if (free < bytesNeeded) return false;
  if (RawMove(RAW_DATA_TX_ID, RAW_DATA_POOL, true, bytesNeeded) == 0) _SYS_ASSERT(__LINE__, kModule, "");
  RawWindowState[RAW_DATA_TX_ID] = WF_RAW_DATA_MOUNTED;
  return true;
}

bool AllocateMgmtTxBuffer(std::uint16_t bytesNeeded) {
  const auto free = static_cast<std::uint16_t>(Read16BitWFRegister(WF_MGMT_TX_SPACE_REG) & WF_TX_SPACE_MASK);
  if (free >= bytesNeeded) {
    if (RawMove(RAW_MGMT_TX_ID, RAW_MGMT_POOL, true, bytesNeeded) == 0) _SYS_ASSERT(__LINE__, kModule, "");
    return true;
  }
  // A message left in window 2 may hold pool space the request needs. It
  // is given back only when there is one and nobody waits for it: freeing
  // an empty window or a confirm a requester has yet to read would lose a
  // message or free what is not there.
  if (free != 0 && g_RawMgmtRxMounted && !gMgmtConfirmMsgReceived) DeallocateMgmtRxBuffer();
  return false;
}

void SendRAWDataFrame(std::uint16_t bufLen) {
  RawWrite(RAW_DATA_TX_ID, wf_tx_wire::kPreamble, wf_tx_wire::kPreambleSize, WF_TX_DATA_PREAMBLE);
  (void)RawMove(RAW_DATA_TX_ID, RAW_MAC, false, bufLen);
  RawWindowState[RAW_DATA_TX_ID] = WF_RAW_STATE_EMPTY;
}

void SendRAWManagementFrame(std::uint16_t bufLen) { (void)RawMove(RAW_MGMT_TX_ID, RAW_MAC, false, bufLen); }

void DeallocateMgmtRxBuffer() {
  (void)RawMove(RAW_MGMT_RX_ID, RAW_MGMT_POOL, false, 0);
  g_RawMgmtRxMounted = false;
}

std::uint16_t ScratchMount(std::uint8_t rawId) {
  const std::uint16_t length = RawMove(rawId, RAW_SCRATCH_POOL, true, 0);
  if (length == 0) _SYS_ASSERT(__LINE__, kModule, "");
  return length;
}

void ScratchUnmount(std::uint8_t rawId) { (void)RawMove(rawId, RAW_SCRATCH_POOL, false, 0); }

std::uint16_t RawCalculateChecksum(std::uint16_t length) {
  return RawMove(GetReadPtrRawWindow(), RAW_MAC_CHECKSUM, false, length);
}

void RawForgetBuffers() {
  RawWindowState[RAW_DATA_RX_ID] = WF_RAW_STATE_EMPTY;
  RawWindowState[RAW_DATA_TX_ID] = WF_RAW_STATE_EMPTY;
  g_RawMgmtRxMounted = false;
  g_RawIndexPastEnd = 0;
}

bool RawMgmtRxMounted() { return g_RawMgmtRxMounted; }
