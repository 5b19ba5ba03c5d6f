#include "system/drivers/drv_media.h"

#include <cstring>

#include "platform/regs/gpio.h"
#include "system/drivers/drv_spi_eeprom.h"

namespace {

// ---- The EEPROM behind the access table ------------------------------------

inline constexpr std::uint32_t XEE_CS_BIT = VRX_BIT(12);  // RD12, active low

// Chip select must idle high before the driver's first transaction.
int _XEEFlashInit(const MEDIA_STORAGE_CONFIG*) {
  LATDSET = XEE_CS_BIT;
  TRISDCLR = XEE_CS_BIT;
  return XEEInit();
}
int XeeRead(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count) {
  return XEEReadArray(address, buffer, count);
}
int XeeWriteOffset(std::uint32_t address) { return XEEBeginWrite(address); }
int XeeWrite(const std::uint8_t* buffer, std::uint32_t count) { return XEEWriteArray(buffer, count); }
int XeeWriteByte(std::uint8_t value) { return XEEWrite(value); }
int XeeWriteEnd() { return XEEEndWrite(); }

constexpr MEDIA_ACCESS_FNC kEepromAccess = {
    _XEEFlashInit, XeeRead, XeeWriteOffset, XeeWrite, XeeWriteByte, XeeWriteEnd,
};

// ---- Layer state ----------------------------------------------------------------

DRV_MEDIA_DCPT drvMediaDcpt = {&kEepromAccess, DRV_MEDIA_EEPROM, 0, 0, 0, nullptr};
DRV_MEDIA_DCPT* pMediaDcpt;  // null until initialised
DRV_MEDIA_CLIENT_DCPT mediaClients[DRV_MEDIA_CLIENTS];

void FreeSlot(DRV_MEDIA_CLIENT_DCPT& c) {
  c = DRV_MEDIA_CLIENT_DCPT{};
  c.status = DRV_MEDIA_STATUS_INVALID;
}

// The client behind a handle, or null for none, a pointer that is not one of
// the slots, or a free slot.
DRV_MEDIA_CLIENT_DCPT* ClientOf(DRV_MEDIA_HANDLE h) {
  for (auto& c : mediaClients) {
    if (&c == h) return c.status == DRV_MEDIA_STATUS_INVALID ? nullptr : &c;
  }
  return nullptr;
}

// Offsets are checked against the size (end - start), never by adding them
// to the start: a sum would wrap in 32 bits and let an offset near 2^32 land
// below the partition.
bool OffsetInRange(const DRV_MEDIA_CLIENT_DCPT& c, std::uint32_t offset) {
  return offset <= c.endOffset - c.startOffset;
}

// How many of `count` bytes a read or write at `offset` may handle: the
// count cut at the partition's end. 0 leaves the status saying why: the
// medium cannot do it, nothing was asked for, or nothing is left.
std::uint32_t TransferSize(DRV_MEDIA_CLIENT_DCPT& c, bool supported, unsigned count, std::uint32_t offset) {
  if (!supported) {
    c.status = DRV_MEDIA_STATUS_OPERATION_ERROR;
    return 0;
  }
  if (count == 0) {
    c.status = DRV_MEDIA_STATUS_PARAM_ERROR;
    return 0;
  }
  const std::uint32_t size = c.endOffset - c.startOffset;
  const std::uint32_t left = offset < size ? size - offset : 0;
  if (left == 0) {
    c.status = DRV_MEDIA_STATUS_EOS;
    return 0;
  }
  return count < left ? count : left;
}

}  // namespace

DRV_MEDIA_MODULE_OBJ DRV_MEDIA_Initialize(int, const MEDIA_STORAGE_CONFIG* config) {
  pMediaDcpt = nullptr;
  for (auto& c : mediaClients) FreeSlot(c);

  DRV_MEDIA_DCPT& d = drvMediaDcpt;
  if (d.mediaAcc->init == nullptr || config == nullptr) return DRV_MEDIA_MODULE_OBJ_INVALID;
  if (config->storageInfo.mediaType != d.mediaType && config->storageInfo.mediaType != DRV_MEDIA_DEFAULT)
    return DRV_MEDIA_MODULE_OBJ_INVALID;

  d.phyStartOffset = config->storageInfo.phyStartOffset;
  d.phyEndOffset = d.phyStartOffset + config->storageInfo.phySize;
  if (d.phyEndOffset < d.phyStartOffset) return DRV_MEDIA_MODULE_OBJ_INVALID;
  d.nPartitions = config->nPartitions;
  d.partTbl = config->partTable;

  if (d.mediaAcc->init(config) != 0) return DRV_MEDIA_MODULE_OBJ_INVALID;
  pMediaDcpt = &d;
  return DRV_MEDIA_MODULE_OBJ_READY;
}

DRV_MEDIA_HANDLE DRV_MEDIA_Open(DRV_MEDIA_TYPE type, const char* name, DRV_MEDIA_IO_INTENT intent) {
  if (pMediaDcpt == nullptr || name == nullptr) return nullptr;
  const DRV_MEDIA_DCPT& d = *pMediaDcpt;

  const MEDIA_STORAGE_PARTITION_INFO* part = nullptr;
  for (std::uint32_t i = 0; i < d.nPartitions; ++i) {
    const MEDIA_STORAGE_PARTITION_INFO* p = d.partTbl[i];
    if (p != nullptr && p->partName != nullptr && std::strcmp(p->partName, name) == 0) {
      part = p;
      break;
    }
  }
  if (part == nullptr) return nullptr;

  for (const auto& c : mediaClients) {
    if (c.status != DRV_MEDIA_STATUS_INVALID && c.partInfo == part) return nullptr;
  }

  if (type == DRV_MEDIA_DEFAULT) type = d.mediaType;
  if (type != d.mediaType) return nullptr;

  if ((intent & DRV_MEDIA_IO_INTENT_EXCLUSIVE) == 0 || (intent & DRV_MEDIA_IO_INTENT_NONBLOCKING) != 0)
    return nullptr;
  if ((intent & DRV_MEDIA_IO_INTENT_WRITE) != 0 && d.mediaAcc->write == nullptr) return nullptr;
  if ((intent & DRV_MEDIA_IO_INTENT_READ) != 0 && d.mediaAcc->read == nullptr) return nullptr;

  for (auto& c : mediaClients) {
    if (c.status != DRV_MEDIA_STATUS_INVALID) continue;
    c.partInfo = part;
    c.startOffset = part->partStartOffset;
    c.endOffset = part->partStartOffset + part->partSize;
    c.rdOffset = 0;
    c.wrOffset = 0;
    c.status = DRV_MEDIA_CLIENT_STATUS_READY;
    return &c;
  }
  return nullptr;
}

void DRV_MEDIA_Close(DRV_MEDIA_HANDLE handle) {
  if (DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle)) FreeSlot(*c);
}

DRV_MEDIA_CLIENT_STATUS DRV_MEDIA_ClientStatus(DRV_MEDIA_HANDLE handle) {
  const DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle);
  return c != nullptr ? c->status : DRV_MEDIA_STATUS_INVALID;
}

std::uint32_t DRV_MEDIA_PartitionSize(DRV_MEDIA_HANDLE handle) {
  const DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle);
  return c != nullptr ? c->endOffset - c->startOffset : 0;
}

DRV_MEDIA_CLIENT_STATUS DRV_MEDIA_ReadSetOffset(DRV_MEDIA_HANDLE handle, std::uint32_t offset) {
  DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle);
  if (c == nullptr) return DRV_MEDIA_STATUS_INVALID;
  if (!OffsetInRange(*c, offset)) {
    c->status = DRV_MEDIA_STATUS_PARAM_ERROR;
  } else {
    c->rdOffset = offset;
    c->status = DRV_MEDIA_CLIENT_STATUS_READY;
  }
  return c->status;
}

int DRV_MEDIA_Read(DRV_MEDIA_HANDLE handle, std::uint8_t* buffer, unsigned count) {
  DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle);
  if (c == nullptr) return 0;
  const MEDIA_ACCESS_FNC& acc = *pMediaDcpt->mediaAcc;
  const std::uint32_t n = TransferSize(*c, acc.read != nullptr, count, c->rdOffset);
  if (n == 0) return 0;
  if (acc.read(c->startOffset + c->rdOffset, buffer, n) == 0) {
    c->rdOffset += n;
    c->status = DRV_MEDIA_CLIENT_STATUS_READY;
  } else {
    c->status = DRV_MEDIA_STATUS_RW_ERR;
  }
  return static_cast<int>(n);
}

std::uint8_t DRV_MEDIA_ReadByte(DRV_MEDIA_HANDLE handle) {
  std::uint8_t b = 0;
  if (DRV_MEDIA_Read(handle, &b, 1) != 1 || DRV_MEDIA_ClientStatus(handle) != DRV_MEDIA_CLIENT_STATUS_READY)
    return 0;
  return b;
}

DRV_MEDIA_CLIENT_STATUS DRV_MEDIA_WriteSetOffset(DRV_MEDIA_HANDLE handle, std::uint32_t offset) {
  DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle);
  if (c == nullptr) return DRV_MEDIA_STATUS_INVALID;
  const MEDIA_ACCESS_FNC& acc = *pMediaDcpt->mediaAcc;
  if (acc.writeOffset == nullptr) {
    c->status = DRV_MEDIA_STATUS_OPERATION_ERROR;
  } else if (!OffsetInRange(*c, offset)) {
    c->status = DRV_MEDIA_STATUS_PARAM_ERROR;
  } else {
    c->wrOffset = offset;
    (void)acc.writeOffset(c->startOffset + offset);
    c->status = DRV_MEDIA_CLIENT_STATUS_READY;
  }
  return c->status;
}

int DRV_MEDIA_Write(DRV_MEDIA_HANDLE handle, const std::uint8_t* buffer, unsigned count) {
  DRV_MEDIA_CLIENT_DCPT* c = ClientOf(handle);
  if (c == nullptr) return 0;
  const MEDIA_ACCESS_FNC& acc = *pMediaDcpt->mediaAcc;
  const std::uint32_t n = TransferSize(*c, acc.write != nullptr, count, c->wrOffset);
  if (n == 0) return 0;
  // A medium that could not store the bytes must not be reported as written:
  // the upload would then claim success over a partial image.
  if (acc.write(buffer, n) != 0) {
    // The medium may have stored some of them and moved its write address
    // on. Put it back where the client's offset says, or the next write
    // would start that far ahead and run past the partition's end into the
    // next one.
    if (acc.writeOffset != nullptr) (void)acc.writeOffset(c->startOffset + c->wrOffset);
    c->status = DRV_MEDIA_STATUS_RW_ERR;
    return 0;
  }
  c->wrOffset += n;
  c->status = DRV_MEDIA_CLIENT_STATUS_READY;
  return static_cast<int>(n);
}

int DRV_MEDIA_WriteFlush(DRV_MEDIA_HANDLE handle) {
  if (ClientOf(handle) == nullptr) return -1;
  const MEDIA_ACCESS_FNC& acc = *pMediaDcpt->mediaAcc;
  return acc.writeEnd != nullptr ? acc.writeEnd() : -1;
}
