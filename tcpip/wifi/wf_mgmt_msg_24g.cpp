#include "tcpip/wifi/wf_mgmt_msg_24g.h"

#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"

volatile bool gMgmtConfirmMsgReceived = false;
std::uint8_t g_FuncFlags = 0;
bool g_MgmtExchangeOpen = false;

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_mgmt_msg_24g";

[[nodiscard]] bool Elapsed(SYS_TICK start, SYS_TICK limit) {
  return static_cast<SYS_TICK>(_SystemTickCount - start) >= limit;
}

// The bytes of the mounted confirm from `index`, bounded by what the module
// sent: a confirm shorter than its request's answer is a protocol failure.
void ReadConfirm(std::uint32_t index, std::uint32_t length, std::uint8_t* p) {
  if (index + length > g_MgmtRxMsgLength) _SYS_ASSERT(__LINE__, kModule, "");
  RawRead(RAW_MGMT_RX_ID, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(length), p);
}

// Spins until the confirm is mounted, running the interrupt service and
// dropping data packets that cannot wait; then takes the confirm, reads its
// header into `header` and checks the subtype.
void TakeConfirm(std::uint8_t expectedSubtype, std::uint8_t (&header)[wf_confirm_wire::kHeaderSize]) {
  if (!g_MgmtExchangeOpen) _SYS_ASSERT(__LINE__, kModule, "");
  const SYS_TICK start = _SystemTickCount;
  const SYS_TICK limit = WF_MGMT_CONFIRM_WAIT_SECONDS * _SystemTickResolution;
  bool lineGivenBack = false;
  while (!gMgmtConfirmMsgReceived) {
    if (Elapsed(start, limit)) _SYS_ASSERT(__LINE__, kModule, "WRX700: no confirm within 3 s\r\n");
    // Only the interrupt service runs here: the other jobs may send
    // requests of their own and keep their bits for the stack's pass.
    if (WifiAsyncTakeEvent(ASYNC_EINT_PROCESS)) WiFi_EintTask();
    if (g_HostRAWDataPacketReceived) {
      if (RawWindowState[RAW_DATA_RX_ID] != WF_RAW_DATA_MOUNTED) {
        // Data packets that arrive during a management exchange are
        // dropped.
        (void)RawMountRxBuffer(RAW_DATA_RX_ID);
        DeallocateDataRxBuffer();
        g_HostRAWDataPacketReceived = false;
        WF_EintEnable();
      } else if (!lineGivenBack) {
        // The stack still holds a frame in window 0: mounting over it would
        // lose it and leak its buffer in the module. The packet stays
        // flagged for the data path, and the line is given back so that
        // the confirm can come.
        lineGivenBack = true;
        WF_EintEnable();
      }
    }
  }
  gMgmtConfirmMsgReceived = false;
  g_MgmtExchangeOpen = false;
  ReadConfirm(wf_confirm_wire::kType, sizeof header, header);
  if (tMgmtMsgRxHdr(tcpip_wire::View(header, sizeof header)).Subtype() != expectedSubtype)
    _SYS_ASSERT(__LINE__, kModule, "");
}

}  // namespace

void SendMgmtMsg(const std::uint8_t* p_header, std::uint8_t headerLength, const std::uint8_t* p_data,
                 std::uint8_t dataLength) {
  if ((g_FuncFlags & WF_FUNC_STATE_NO_SEND) != 0) _SYS_ASSERT(__LINE__, kModule, "");
  if (g_MgmtExchangeOpen) _SYS_ASSERT(__LINE__, kModule, "");
  const std::uint32_t length = std::uint32_t{headerLength} + dataLength;
  if (length > WF_MAX_TX_MGMT_MSG_SIZE) _SYS_ASSERT(__LINE__, kModule, "");
  g_MgmtExchangeOpen = true;

  EnsureWFisAwake();
  const SYS_TICK start = _SystemTickCount;
  const SYS_TICK limit = _SystemTickResolution / WF_MGMT_ALLOC_WAIT_DIVISOR;
  while (!AllocateMgmtTxBuffer(WF_MAX_TX_MGMT_MSG_SIZE)) {
    if (Elapsed(start, limit)) _SYS_ASSERT(__LINE__, kModule, "");
    WaitForNextTick();
  }
  // A new buffer starts at index 0: header and data follow each other.
  RawSetByte(RAW_MGMT_TX_ID, p_header, headerLength);
  if (dataLength != 0) RawSetByte(RAW_MGMT_TX_ID, p_data, dataLength);
  SendRAWManagementFrame(static_cast<std::uint16_t>(length));
}

void WaitForMgmtResponse(std::uint8_t expectedSubtype, std::uint8_t freeAction) {
  std::uint8_t header[wf_confirm_wire::kHeaderSize];
  TakeConfirm(expectedSubtype, header);
  if (freeAction != MGMT_RESP_FREE_MGMT_BUFFER) return;
  const tMgmtMsgRxHdr hdr(tcpip_wire::View(header, sizeof header));
  // A rejected request is the application's to report; the requester goes
  // on.
  if (hdr.Result() != WF_SUCCESS) WRX700_SetUserEvents(WF_EVENT_ERROR, hdr.Result(), true);
  DeallocateMgmtRxBuffer();
}

void WaitForMgmtResponseAndReadData(std::uint8_t expectedSubtype, std::uint8_t numDataBytes,
                                    std::uint8_t startIndex, std::uint8_t* p_data) {
  std::uint8_t header[wf_confirm_wire::kHeaderSize];
  TakeConfirm(expectedSubtype, header);
  if (tMgmtMsgRxHdr(tcpip_wire::View(header, sizeof header)).Result() != WF_SUCCESS)
    _SYS_ASSERT(__LINE__, kModule, "");
  if (numDataBytes != 0) ReadConfirm(startIndex, numDataBytes, p_data);
  DeallocateMgmtRxBuffer();
}

void SignalMgmtConfirmReceivedEvent() {
  if (!g_MgmtExchangeOpen || gMgmtConfirmMsgReceived) _SYS_ASSERT(__LINE__, kModule, "");
  gMgmtConfirmMsgReceived = true;
}

void WFSetFuncState(std::uint8_t funcMask, std::uint8_t state) {
  g_FuncFlags = state == 1 ? static_cast<std::uint8_t>(g_FuncFlags | funcMask)
                           : static_cast<std::uint8_t>(g_FuncFlags & ~funcMask);
}
