// Storage media layer: one medium (the SPI EEPROM) divided into named
// partitions, each opened by one client at a time, with read and write
// offsets relative to the partition's start.
//
// Calling order for a client: DRV_MEDIA_Open; then DRV_MEDIA_ReadSetOffset
// and DRV_MEDIA_Read (or DRV_MEDIA_ReadByte), testing DRV_MEDIA_ClientStatus
// after each read; or DRV_MEDIA_WriteSetOffset, DRV_MEDIA_Write as often as
// needed (each continues where the previous one ended), DRV_MEDIA_WriteFlush;
// last DRV_MEDIA_Close. Failures are status values plus a result of 0 or
// null; nothing is printed. Errors do not close the client; a later
// set-offset call makes it READY again. Main loop only.
#pragma once

#include <cstdint>

enum DRV_MEDIA_TYPE : std::uint8_t {
  DRV_MEDIA_UNKNOWN = 0,
  DRV_MEDIA_DEFAULT = 1,  // whatever the medium is
  DRV_MEDIA_EEPROM = 2,
  DRV_MEDIA_SPI_FLASH = 3,
  DRV_MEDIA_INTERNAL_FLASH = 4,
  DRV_MEDIA_TROVE_FLASH = 5,
};

// ---- Storage configuration (given by start-up, never written here) -------

struct MEDIA_STORAGE_INFO {
  const char* storageName;
  DRV_MEDIA_TYPE mediaType;
  std::uint32_t phyStartOffset;  // bytes
  std::uint32_t phySize;         // bytes
};

struct MEDIA_STORAGE_PARTITION_INFO {
  const char* partName;
  std::uint32_t partStartOffset;  // the partition's first byte address on the medium
  std::uint32_t partSize;
};

struct MEDIA_STORAGE_CONFIG {
  MEDIA_STORAGE_INFO storageInfo;
  std::uint32_t nPartitions;
  const MEDIA_STORAGE_PARTITION_INFO* const* partTable;  // nPartitions entries
};

// The storage description of the image being built (media 0). Each image
// links one definition: library storage_config_eth or storage_config_wifi.
extern const MEDIA_STORAGE_CONFIG MEDIA_STORAGE_CONFIGURATION;

// ---- The medium's access functions ----------------------------------------
// Addresses are medium addresses (the layer adds the partition start).
struct MEDIA_ACCESS_FNC {
  // Prepares the medium; 0 = ready, anything else fails the initialisation.
  int (*init)(const MEDIA_STORAGE_CONFIG* config);
  // Reads `count` bytes at `address` into `buffer`; 0 = all read, anything
  // else = nothing may be trusted.
  int (*read)(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count);
  // Sets the address of the next write and empties any write cache.
  int (*writeOffset)(std::uint32_t address);
  // Writes `count` bytes at the current write address, advances it and makes
  // the bytes durable before returning; 0 = written.
  int (*write)(const std::uint8_t* buffer, std::uint32_t count);
  // Adds one byte at the current write address (cached); 0 = accepted.
  int (*writeByte)(std::uint8_t value);
  // Writes out what is cached and waits until it is durable; 0 = done.
  int (*writeEnd)();
};

// The one medium descriptor.
struct DRV_MEDIA_DCPT {
  const MEDIA_ACCESS_FNC* mediaAcc;
  DRV_MEDIA_TYPE mediaType;
  std::uint32_t phyStartOffset;
  std::uint32_t phyEndOffset;  // start + size
  std::uint32_t nPartitions;
  const MEDIA_STORAGE_PARTITION_INFO* const* partTbl;
};

// ---- Clients -----------------------------------------------------------------

enum DRV_MEDIA_CLIENT_STATUS : std::int8_t {
  DRV_MEDIA_CLIENT_STATUS_READY = 0,
  DRV_MEDIA_CLIENT_STATUS_BUSY = 1,  // never set
  DRV_MEDIA_STATUS_INVALID = -1,     // slot free, or not a handle of this layer
  DRV_MEDIA_STATUS_PARAM_ERROR = -2,
  DRV_MEDIA_STATUS_OPERATION_ERROR = -3,
  DRV_MEDIA_STATUS_EOS = -4,  // end of partition
  DRV_MEDIA_STATUS_RANGE_ERR = -5,  // never set
  DRV_MEDIA_STATUS_RW_ERR = -6,
};

// One open partition. Offsets: medium addresses for start and end (the byte
// after the last), partition-relative for reading and writing.
struct DRV_MEDIA_CLIENT_DCPT {
  DRV_MEDIA_CLIENT_STATUS status;
  std::uint32_t startOffset;
  std::uint32_t endOffset;
  std::uint32_t rdOffset;
  std::uint32_t wrOffset;
  const MEDIA_STORAGE_PARTITION_INFO* partInfo;
};

inline constexpr unsigned DRV_MEDIA_CLIENTS = 2;

// A client slot; null = refused.
using DRV_MEDIA_HANDLE = DRV_MEDIA_CLIENT_DCPT*;

enum DRV_MEDIA_IO_INTENT : std::uint8_t {
  DRV_MEDIA_IO_INTENT_BLOCKING = 0,
  DRV_MEDIA_IO_INTENT_SHARED = 0,
  DRV_MEDIA_IO_INTENT_READ = 1,
  DRV_MEDIA_IO_INTENT_WRITE = 2,
  DRV_MEDIA_IO_INTENT_READWRITE = 3,
  DRV_MEDIA_IO_INTENT_NONBLOCKING = 4,
  DRV_MEDIA_IO_INTENT_EXCLUSIVE = 8,
};

constexpr DRV_MEDIA_IO_INTENT operator|(DRV_MEDIA_IO_INTENT a, DRV_MEDIA_IO_INTENT b) {
  return static_cast<DRV_MEDIA_IO_INTENT>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

using DRV_MEDIA_MODULE_OBJ = std::uint32_t;
inline constexpr DRV_MEDIA_MODULE_OBJ DRV_MEDIA_MODULE_OBJ_READY = 0;
inline constexpr DRV_MEDIA_MODULE_OBJ DRV_MEDIA_MODULE_OBJ_INVALID = 0xFFFFFFFFu;

// ---- Operations ---------------------------------------------------------------

// Clears both client slots, checks the configuration and prepares the
// medium. `index` is ignored (there is one medium).
[[nodiscard]] DRV_MEDIA_MODULE_OBJ DRV_MEDIA_Initialize(int index, const MEDIA_STORAGE_CONFIG* config);

// Opens the partition named `name` (exact, case-sensitive). The intent must
// hold EXCLUSIVE and not NONBLOCKING; a partition that a client holds is
// refused whatever the intent.
[[nodiscard]] DRV_MEDIA_HANDLE DRV_MEDIA_Open(DRV_MEDIA_TYPE type, const char* name,
                                              DRV_MEDIA_IO_INTENT intent);
// Frees the slot; none or a handle this layer did not hand out: nothing.
void DRV_MEDIA_Close(DRV_MEDIA_HANDLE handle);
// The result of the client's last operation; INVALID for none, a foreign
// handle or a free slot.
[[nodiscard]] DRV_MEDIA_CLIENT_STATUS DRV_MEDIA_ClientStatus(DRV_MEDIA_HANDLE handle);
// The size of the client's partition in bytes; 0 for an invalid handle.
[[nodiscard]] std::uint32_t DRV_MEDIA_PartitionSize(DRV_MEDIA_HANDLE handle);

// An offset up to the partition size (inclusive) is accepted; beyond it
// PARAM_ERROR. Returns the new status.
[[nodiscard]] DRV_MEDIA_CLIENT_STATUS DRV_MEDIA_ReadSetOffset(DRV_MEDIA_HANDLE handle,
                                                              std::uint32_t offset);
// Reads at most `count` bytes, never past the partition's end; returns the
// number of bytes handled, also when the status says RW_ERR (test it).
[[nodiscard]] int DRV_MEDIA_Read(DRV_MEDIA_HANDLE handle, std::uint8_t* buffer, unsigned count);
// One byte, or 0 when none was read (end of partition, error).
[[nodiscard]] std::uint8_t DRV_MEDIA_ReadByte(DRV_MEDIA_HANDLE handle);

[[nodiscard]] DRV_MEDIA_CLIENT_STATUS DRV_MEDIA_WriteSetOffset(DRV_MEDIA_HANDLE handle,
                                                               std::uint32_t offset);
// Writes at most `count` bytes, truncated at the partition's end; returns the
// number written, 0 with status RW_ERR when the medium failed (the write
// position, the medium's included, is then unchanged: the next write starts
// where the failed one did).
[[nodiscard]] int DRV_MEDIA_Write(DRV_MEDIA_HANDLE handle, const std::uint8_t* buffer, unsigned count);
// The medium's writeEnd result; -1 for an invalid handle.
[[nodiscard]] int DRV_MEDIA_WriteFlush(DRV_MEDIA_HANDLE handle);
