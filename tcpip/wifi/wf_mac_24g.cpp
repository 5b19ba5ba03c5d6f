#include "tcpip/wifi/wf_mac_24g.h"

#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"

std::uint16_t g_encIndex[2] = {WF_SCRATCH_AREA_BASE, WF_TX_AREA_FIRST};
std::uint8_t g_encPtrRAWId[2] = {RAW_DATA_RX_ID, RAW_DATA_TX_ID};
std::uint16_t g_txPacketLength = 0;
bool g_txBufferFlushed = true;

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_mac_24g";

}  // namespace

void RawInit() {
  ScratchUnmount(RAW_DATA_TX_ID);
  (void)ScratchMount(RAW_SCRATCH_ID);
  g_encIndex[ENC_RD_PTR_ID] = WF_SCRATCH_AREA_BASE;
  g_encPtrRAWId[ENC_RD_PTR_ID] = RAW_DATA_RX_ID;
  RawWindowState[RAW_DATA_TX_ID] = WF_RAW_STATE_EMPTY;
  g_encIndex[ENC_WT_PTR_ID] = WF_TX_AREA_FIRST;
  g_encPtrRAWId[ENC_WT_PTR_ID] = RAW_DATA_TX_ID;
  g_txPacketLength = 0;
  g_txBufferFlushed = true;
  g_RawIndexPastEnd = 0;
}

void SyncENCPtrRAWState(std::uint8_t encPtrId, std::uint16_t encIndex) {
  EnsureWFisAwake();
  g_encIndex[encPtrId] = encIndex;
  std::uint8_t rawId = 0;
  std::uint16_t index = 0;
  if (encIndex < WF_TX_AREA_BASE) {
    if (encIndex < WF_RX_AREA_FIRST) _SYS_ASSERT(__LINE__, kModule, "");
    rawId = RAW_DATA_RX_ID;
    index = static_cast<std::uint16_t>(encIndex + WF_RX_AREA_INDEX_OFFSET);
  } else if (encIndex < WF_SCRATCH_AREA_BASE) {
    if (RawWindowState[RAW_DATA_TX_ID] != WF_RAW_DATA_MOUNTED) {
      const SYS_TICK start = _SystemTickCount;
      const SYS_TICK limit = WF_TX_BUFFER_WAIT_SECONDS * _SystemTickResolution;
      while (!AllocateDataTxBuffer(WF_MAX_DATA_TX_BUFFER)) {
        if (static_cast<SYS_TICK>(_SystemTickCount - start) >= limit) _SYS_ASSERT(__LINE__, kModule, "");
        WaitForNextTick();
      }
    }
    if (encIndex < WF_TX_AREA_FIRST || encIndex >= WF_TX_AREA_LIMIT) _SYS_ASSERT(__LINE__, kModule, "");
    rawId = RAW_DATA_TX_ID;
    index = static_cast<std::uint16_t>(encIndex - WF_TX_AREA_BASE);
  } else {
    rawId = RAW_SCRATCH_ID;
    index = static_cast<std::uint16_t>(encIndex - WF_SCRATCH_AREA_BASE);
  }
  // A failed index shows at the next byte access.
  (void)RawSetIndex(rawId, index);
  g_encPtrRAWId[encPtrId] = rawId;
}

std::uint8_t GetReadPtrRawWindow() { return g_encPtrRAWId[ENC_RD_PTR_ID]; }
