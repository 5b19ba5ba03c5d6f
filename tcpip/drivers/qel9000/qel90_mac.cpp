/*
 * Adapts the stack's generic MAC interface to the QEL9000 driver: calls arrive through a table of
 * function pointers and are passed on, mostly without the handle. One static descriptor serves as
 * both handle and state. Initialisation stores the interface in it and starts the controller, open
 * marks it taken, and close frees it again. Initialisation has to come before sending, because the
 * header call takes its interface from the descriptor.
 */
#include "tcpip/drivers/qel9000/qel90_mac.h"

#include "tcpip/drivers/qel9000/qel9000.h"

namespace {

// There is one controller, so apart from close and the link check every
// slot ignores the handle.

TCPIP_MAC_RES QEL90_MACClose(TCPIP_MAC_HANDLE) {
  // Only the flag changes: the stored interface and the controller are left alone, so the object
  // can be opened again without another initialisation.
  _vrx_qel90_mac_dcpt.isOpen = false;
  return TCPIP_MAC_RES_OK;
}

bool QEL90_MACGetHeader(TCPIP_MAC_HANDLE, MAC_ADDR* remote, std::uint16_t* type) {
  return QEL9000_MACGetHeader(remote, type);
}

void QEL90_MACSetReadPtrInRx(TCPIP_MAC_HANDLE, std::uint16_t offset) { QEL9000_MACSetReadPtrInRx(offset); }

TCPIP_MAC_PTR_TYPE QEL90_MACSetWritePtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  return QEL9000_MACSetWritePtr(address);
}

// The driver's function takes the handle here, so it is passed on.
TCPIP_MAC_PTR_TYPE QEL90_MACGetReadPtrInRx(TCPIP_MAC_HANDLE hMac) { return QEL9000_MACGetReadPtrInRx(hMac); }

TCPIP_MAC_PTR_TYPE QEL90_MACSetReadPtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  return QEL9000_MACSetReadPtr(address);
}

std::uint16_t QEL90_MACGetArray(TCPIP_MAC_HANDLE, std::uint8_t* buffer, std::uint16_t len) {
  return QEL9000_MACGetArray(buffer, len);
}

void QEL90_MACDiscardRx(TCPIP_MAC_HANDLE) { QEL9000_MACDiscardRx(); }

void QEL90_MACPutHeader(TCPIP_MAC_HANDLE, const MAC_ADDR* remote, std::uint16_t type, std::uint16_t dataLen) {
  // The interface is the one stored at initialisation, not one derived from the handle.
  QEL9000_MACPutHeader(_vrx_qel90_mac_dcpt.pNetIf, remote, type, dataLen);
}

bool QEL90_MACIsTxReady(TCPIP_MAC_HANDLE) { return QEL9000_MACIsTxReady(); }

void QEL90_MACPutArray(TCPIP_MAC_HANDLE, const std::uint8_t* buffer, std::uint16_t len) {
  QEL9000_MACPutArray(buffer, len);
}

void QEL90_MACFlush(TCPIP_MAC_HANDLE) { QEL9000_MACFlush(); }

bool QEL90_MACCheckLink(TCPIP_MAC_HANDLE) {
  // The result is turned into 0 or 1 to compare with the int field. The caller gets the fresh
  // state, not the stored one.
  const int link = QEL9000_MACCheckLink() ? 1 : 0;
  if (link != _vrx_qel90_mac_dcpt._linkPrev) _vrx_qel90_mac_dcpt._linkPrev = link;
  return link == 1;
}

// The transmit area starts at controller address 0.
TCPIP_MAC_PTR_TYPE QEL90_MACGetTxBaseAddr(TCPIP_MAC_HANDLE) { return 0; }

std::uint16_t QEL90_MACCalcRxChecksum(TCPIP_MAC_HANDLE, std::uint16_t offset, std::uint16_t len) {
  return QEL9000_MACCalcRxChecksum(offset, len);
}

std::uint16_t QEL90_MACCalcIPBufferChecksum(TCPIP_MAC_HANDLE, std::uint16_t len) {
  return QEL9000_CalcIPBufferChecksum(len);
}

// The address is ignored and no filter changes. The slot is still filled, so a call through the
// table lands on a function.
void QEL90_MACSetRXHashTableEntry(TCPIP_MAC_HANDLE, MAC_ADDR) {}

bool QEL90_MACPowerMode(TCPIP_MAC_HANDLE, TCPIP_MAC_POWER_MODE pwrMode) {
  switch (pwrMode) {
    case TCPIP_MAC_POWER_FULL: QEL9000_MACPowerUp(); return true;
    case TCPIP_MAC_POWER_DOWN: QEL9000_MACPowerDown(); return true;
    // Other modes are refused and leave the controller as it was.
    default: return false;
  }
}

std::uint16_t QEL90_MACGetRxFrameLen(TCPIP_MAC_HANDLE) { return QEL9000_MACGetRxFrameLen(); }

bool QEL90_MACGetRxDestAddr(TCPIP_MAC_HANDLE, MAC_ADDR* dest) { return QEL9000_MACGetRxDestAddr(dest); }

// The release hook of a failed start and of the de-initialisation: the
// controller keeps running and owns nothing the stack gave it.
void _QEL90_Deinitialize(QEL90_MAC_DCPT*) {}

}  // namespace

// The initialisers are positional, so their order must follow the members of TCPIP_MAC_OBJECT, and
// empty slots must keep their place. The compiler does not catch every slip: the SetWritePtr and
// SetReadPtr functions have the same signature and could be swapped unnoticed. Callers must not
// call through the null slots.
constexpr TCPIP_MAC_OBJECT _vrx_qel90_mac_obj = {
    QEL90_MACClose,
    QEL90_MACGetHeader,
    QEL90_MACSetReadPtrInRx,
    QEL90_MACSetWritePtr,
    QEL90_MACGetReadPtrInRx,
    nullptr,  // MACSetBaseReadPtr: no caller
    QEL90_MACSetReadPtr,
    QEL90_MACGetArray,
    QEL90_MACDiscardRx,
    QEL90_MACPutHeader,
    QEL90_MACIsTxReady,
    QEL90_MACPutArray,
    QEL90_MACFlush,
    QEL90_MACCheckLink,
    QEL90_MACGetTxBaseAddr,
    QEL90_MACCalcRxChecksum,
    QEL90_MACCalcIPBufferChecksum,
    QEL90_MACSetRXHashTableEntry,
    QEL90_MACPowerMode,
    nullptr,  // the event slots: this controller reports no events
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    QEL90_MACGetRxFrameLen,
    QEL90_MACGetRxDestAddr,
};

// Starts with no interface, the link taken as down, and closed.
QEL90_MAC_DCPT _vrx_qel90_mac_dcpt = {{&_vrx_qel90_mac_obj}, nullptr, 0, false};

TCPIP_MAC_RES QEL90_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData) {
  if (stackData == nullptr || stackData->pNetIf == nullptr || stackData->pNetIf->macId != TCPIP_MODULE_MAC_QEL9000)
    return TCPIP_MAC_RES_TYPE_ERR;
  // Tested before anything is stored, so a refused call leaves the open descriptor's interface in
  // place.
  if (_vrx_qel90_mac_dcpt.isOpen) return TCPIP_MAC_RES_IS_BUSY;
  _vrx_qel90_mac_dcpt.pNetIf = stackData->pNetIf;
  const auto* config = static_cast<const TCPIP_MODULE_MAC_QEL9000_CONFIG*>(initData);
  // A missing configuration is handed down as null wiring, and the driver's result is returned
  // unchanged. The interface stays stored even when the start fails.
  const TCPIP_MAC_RES res = QEL9000_MACInit(stackData->pNetIf, config != nullptr ? &config->wiring : nullptr);
  if (res != TCPIP_MAC_RES_OK) _QEL90_Deinitialize(&_vrx_qel90_mac_dcpt);
  return res;
}

TCPIP_MAC_RES QEL90_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData) {
  if (stackData == nullptr || stackData->pNetIf == nullptr || stackData->pNetIf->macId != TCPIP_MODULE_MAC_QEL9000)
    return TCPIP_MAC_RES_TYPE_ERR;
  // isOpen keeps its value, so after de-initialising an open object a new initialisation is
  // refused until close.
  _QEL90_Deinitialize(&_vrx_qel90_mac_dcpt);
  return TCPIP_MAC_RES_OK;
}

TCPIP_MAC_HANDLE QEL90_MACOpen(TCPIP_STACK_MODULE macId) {
  // There is one descriptor, hence one user at a time: a second open gets null until the first is
  // closed.
  if (macId != TCPIP_MODULE_MAC_QEL9000 || _vrx_qel90_mac_dcpt.isOpen) return nullptr;
  _vrx_qel90_mac_dcpt.isOpen = true;
  return &_vrx_qel90_mac_dcpt;
}
