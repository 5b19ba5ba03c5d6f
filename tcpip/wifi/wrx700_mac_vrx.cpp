#include "tcpip/wifi/wrx700_mac_vrx.h"

#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connect.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_debug_output.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_init.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_spi.h"
#include "tcpip/wifi/wrx700_events.h"

namespace {

// The event group's priority as the MAC sets it up; the driver's own
// interrupt set-up later gives the line priority 3, sub-priority 0.
constexpr unsigned kEventPriority = 5;
constexpr unsigned kEventSubPriority = 1;

// The one group address the module's multicast filter admits.
constexpr std::uint8_t kFilterGroup[WF_MAC_ADDRESS_SIZE] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};

// There is one module, so apart from close and the checksums every slot
// ignores the handle.

TCPIP_MAC_RES wrx700_MACClose(TCPIP_MAC_HANDLE) {
  _vrx_wrx700_mac_dcpt.isOpen = false;
  return TCPIP_MAC_RES_OK;
}

bool GetHeader(TCPIP_MAC_HANDLE, MAC_ADDR* remote, std::uint16_t* type) {
  return WRX700_MACGetHeader(remote, type) != 0;
}

void SetReadPtrInRx(TCPIP_MAC_HANDLE, std::uint16_t offset) { WRX700_MACSetReadPtrInRx(offset); }

TCPIP_MAC_PTR_TYPE SetWritePtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  return WRX700_MACSetWritePtr(static_cast<std::uint16_t>(address));
}

TCPIP_MAC_PTR_TYPE GetReadPtrInRx(TCPIP_MAC_HANDLE) { return WRX700_MACGetReadPtrInRx(); }

TCPIP_MAC_PTR_TYPE SetBaseReadPtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  return WRX700_MACSetBaseReadPtr(static_cast<std::uint16_t>(address));
}

TCPIP_MAC_PTR_TYPE SetReadPtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  return WRX700_MACSetReadPtr(static_cast<std::uint16_t>(address));
}

std::uint16_t GetArray(TCPIP_MAC_HANDLE, std::uint8_t* buffer, std::uint16_t len) {
  return WRX700_MACGetArray(buffer, len);
}

void DiscardRx(TCPIP_MAC_HANDLE) { WRX700_MACDiscardRx(); }

void PutHeader(TCPIP_MAC_HANDLE, const MAC_ADDR* remote, std::uint16_t type, std::uint16_t dataLen) {
  WRX700_MACPutHeader(remote, type, dataLen);
}

bool IsTxReady(TCPIP_MAC_HANDLE) { return WRX700_MACIsTxReady(); }

void PutArray(TCPIP_MAC_HANDLE, const std::uint8_t* buffer, std::uint16_t len) { WRX700_MACPutArray(buffer, len); }

void Flush(TCPIP_MAC_HANDLE) { WRX700_MACFlush(); }

bool CheckLink(TCPIP_MAC_HANDLE) { return WRX700_MACCheckLink(); }

// The first writable transmit address.
TCPIP_MAC_PTR_TYPE wrx700_MACGetTxBaseAddr(TCPIP_MAC_HANDLE) { return WF_TX_AREA_FIRST; }

std::uint16_t CalcRxChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t offset, std::uint16_t len) {
  return WRX700_MACCalcRxChecksum(hMac, offset, len);
}

std::uint16_t CalcIPBufferChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t len) {
  return WRX700_MACCalcIPBufferChecksum(hMac, len);
}

// The module has one filter slot for the one group the board joins; the
// address asked for is not the point.
void wrx700_MACSetRXHashTableEntry(TCPIP_MAC_HANDLE, MAC_ADDR) {
  WF_SetMultiCastFilter(WF_MULTICAST_FILTER_1, kFilterGroup);
}

bool wrx700_MACPowerMode(TCPIP_MAC_HANDLE, TCPIP_MAC_POWER_MODE pwrMode) {
  switch (pwrMode) {
    case TCPIP_MAC_POWER_FULL: WRX700_MACPowerUp(); return true;
    case TCPIP_MAC_POWER_DOWN: WRX700_MACPowerDown(); return true;
    default: return false;
  }
}

std::uint16_t GetRxFrameLen(TCPIP_MAC_HANDLE) { return WRX700_MACGetRxFrameLen(); }

bool GetRxDestAddr(TCPIP_MAC_HANDLE, MAC_ADDR* dest) { return WRX700_MACGetRxDestAddr(dest); }

[[nodiscard]] bool IsOurs(const TCPIP_STACK_MODULE_CTRL* stackData) {
  return stackData != nullptr && stackData->pNetIf != nullptr && stackData->pNetIf->macId == TCPIP_MODULE_MAC_WRX700;
}

}  // namespace

constexpr TCPIP_MAC_OBJECT _vrx_wrx700_mac_obj = {
    wrx700_MACClose,
    GetHeader,
    SetReadPtrInRx,
    SetWritePtr,
    GetReadPtrInRx,
    SetBaseReadPtr,
    SetReadPtr,
    GetArray,
    DiscardRx,
    PutHeader,
    IsTxReady,
    PutArray,
    Flush,
    CheckLink,
    wrx700_MACGetTxBaseAddr,
    CalcRxChecksum,
    CalcIPBufferChecksum,
    wrx700_MACSetRXHashTableEntry,
    wrx700_MACPowerMode,
    WRX700_MACEventSetNotifyEvents,
    WRX700_MACEventClearNotifyEvents,
    WRX700_MACEventAck,
    WRX700_MACEventGetPending,
    WRX700_MACEventSetNotifyHandler,
    GetRxFrameLen,
    GetRxDestAddr,
};

WRX700_MAC_DCPT _vrx_wrx700_mac_dcpt = {{&_vrx_wrx700_mac_obj}, nullptr, false};

TCPIP_MAC_RES WRX700_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData) {
  if (!IsOurs(stackData)) return TCPIP_MAC_RES_TYPE_ERR;
  if (_vrx_wrx700_mac_dcpt.isOpen) return TCPIP_MAC_RES_IS_BUSY;
  // Without its record the driver knows neither where the module is nor
  // its defaults: nothing is touched.
  const auto* config = static_cast<const TCPIP_MODULE_MAC_WRX700_CONFIG*>(initData);
  if (config == nullptr) return TCPIP_MAC_RES_INIT_FAIL;
  if (WRX700_MACEventInit(&_vrx_wrx700_mac_dcpt, kEventPriority, kEventSubPriority) != TCPIP_MAC_EVRES_OK)
    return TCPIP_MAC_RES_INIT_FAIL;
  g_wfWiring = config->wiring;
  g_wfSecrets = WF_CONFIG_SECRETS{config->defaultPassphrase, config->wpsPin};
  _vrx_wrx700_mac_dcpt.pNetIf = stackData->pNetIf;
  const TCPIP_MAC_RES res = WRX700_MACInit(stackData->pNetIf);
  if (res != TCPIP_MAC_RES_OK && res != TCPIP_MAC_RES_PENDING) wrx700_MACDeinitialize(&_vrx_wrx700_mac_dcpt);
  return res;
}

TCPIP_MAC_RES WRX700_MACInit(TCPIP_NET_IF* pNetIf) {
  SetNetworkConfig(pNetIf);
  ValidateConfig();
  return WF_Init(pNetIf) ? TCPIP_MAC_RES_OK : TCPIP_MAC_RES_INIT_FAIL;
}

TCPIP_MAC_RES WRX700_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData) {
  if (!IsOurs(stackData)) return TCPIP_MAC_RES_TYPE_ERR;
  wrx700_MACDeinitialize(&_vrx_wrx700_mac_dcpt);
  return TCPIP_MAC_RES_OK;
}

void wrx700_MACDeinitialize(WRX700_MAC_DCPT* pDcpt) {
  (void)WF_DeInit(pDcpt->pNetIf);
  // A start that could not reach the module leaves nothing to reset.
  if (WFHardwareReachable()) WRX700_ChipReset();
  (void)WRX700_MACEventDeInit(pDcpt);
  // The reset module holds no connection, and the next start creates its
  // own timer: neither the link nor the old timer outlives the driver.
  SetLogicalConnectionState(false);
  DeInitGratuitousArp();
}

TCPIP_MAC_HANDLE WRX700_MACOpen(TCPIP_STACK_MODULE macId) {
  if (macId != TCPIP_MODULE_MAC_WRX700 || _vrx_wrx700_mac_dcpt.isOpen) return nullptr;
  _vrx_wrx700_mac_dcpt.isOpen = true;
  return &_vrx_wrx700_mac_dcpt;
}

std::size_t WRX700_MACGetConfig(TCPIP_STACK_MODULE modId, void*, std::size_t, std::size_t* pConfigSize) {
  if (pConfigSize != nullptr) *pConfigSize = 0;
  return modId == TCPIP_MODULE_MAC_WRX700 ? 0 : static_cast<std::size_t>(-1);
}

void WRX700_MACConnect(TCPIP_MAC_HANDLE) {
  Wifi_Connect();
  WifiAsyncSetEventPending(ASYNC_DHCP_CONFIG);
}
