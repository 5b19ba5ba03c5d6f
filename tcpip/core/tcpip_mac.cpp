// Dispatch of the MAC object's slots: each call goes to the operation of
// the object that the handle's first member names.
#include "tcpip/core/tcpip_mac.h"

#include "tcpip/core/tcpip_mac_dispatch.h"

// Each function picks an operation by pointer to member and passes the same handle on as its first
// argument, so the driver can reach its own data behind the descriptor. No state is kept here; the
// order of calls matters to the driver. MACGetHeader makes a received frame current before the
// other receive calls, and MACPutHeader, MACPutArray and MACFlush build and send a frame in that
// order.
TCPIP_MAC_RES MACClose(TCPIP_MAC_HANDLE hMac) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACClose)(hMac);
}

bool MACGetHeader(TCPIP_MAC_HANDLE hMac, MAC_ADDR* remote, std::uint16_t* type) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACGetHeader)(hMac, remote, type);
}

void MACSetReadPtrInRx(TCPIP_MAC_HANDLE hMac, std::uint16_t offset) {
  _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACSetReadPtrInRx)(hMac, offset);
}

TCPIP_MAC_PTR_TYPE MACSetWritePtr(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACSetWritePtr)(hMac, address);
}

TCPIP_MAC_PTR_TYPE MACSetReadPtr(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACSetReadPtr)(hMac, address);
}

std::uint16_t MACGetArray(TCPIP_MAC_HANDLE hMac, std::uint8_t* buffer, std::uint16_t len) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACGetArray)(hMac, buffer, len);
}

void MACDiscardRx(TCPIP_MAC_HANDLE hMac) { _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACDiscardRx)(hMac); }

// `type` is in network order here, unlike the host-order value MACGetHeader gives: IPv4 goes in as
// TCPIP_HELPER_htons(0x0800), which is 0x0008.
void MACPutHeader(TCPIP_MAC_HANDLE hMac, const MAC_ADDR* remote, std::uint16_t type,
                  std::uint16_t dataLen) {
  _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACPutHeader)(hMac, remote, type, dataLen);
}

bool MACIsTxReady(TCPIP_MAC_HANDLE hMac) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACIsTxReady)(hMac);
}

void MACPutArray(TCPIP_MAC_HANDLE hMac, const std::uint8_t* buffer, std::uint16_t len) {
  _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACPutArray)(hMac, buffer, len);
}

void MACFlush(TCPIP_MAC_HANDLE hMac) { _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACFlush)(hMac); }

bool MACCheckLink(TCPIP_MAC_HANDLE hMac) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACCheckLink)(hMac);
}

TCPIP_MAC_PTR_TYPE MACGetTxBaseAddr(TCPIP_MAC_HANDLE hMac) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACGetTxBaseAddr)(hMac);
}

// `offset` counts from the payload, so data behind a 20-byte IPv4 header starts at 20;
// MACCalcIPBufferChecksum starts at the read pointer instead.
std::uint16_t MACCalcRxChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t offset, std::uint16_t len) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACCalcRxChecksum)(hMac, offset, len);
}

std::uint16_t MACCalcIPBufferChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t len) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACCalcIPBufferChecksum)(hMac, len);
}

// Subtract TCPIP_MAC_HEADER_SIZE before comparing with payload offsets: a 60-byte frame has 46
// payload bytes.
std::uint16_t MACGetRxFrameLen(TCPIP_MAC_HANDLE hMac) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACGetRxFrameLen)(hMac);
}

bool MACGetRxDestAddr(TCPIP_MAC_HANDLE hMac, MAC_ADDR* dest) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACGetRxDestAddr)(hMac, dest);
}
