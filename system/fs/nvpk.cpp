#include "system/fs/nvpk.h"

#include <array>

#include "system/drivers/drv_media.h"

namespace {

inline constexpr NVPK_PTR kFreeAddr = 0xFFFFFFFFu;
inline constexpr std::uint16_t kNoFatRecord = 0xFFFF;
inline constexpr unsigned kHashesPerRead = 8;
inline constexpr NVPK_HANDLE kOwnSlot = 0;

static_assert(NVPK_FAT_RECORD_SIZE == 4 * 5 + 2, "five 32-bit fields and the flags");
static_assert(NVPK_HEADER_SIZE == sizeof NVPK_SIGNATURE + 2 + 2, "signature, version, count");

DRV_MEDIA_HANDLE nvpkMediaH;   // null while the reader is stopped
std::uint32_t nvpkPartSize;    // bytes in the image partition
std::uint16_t numFiles;        // 0 when the partition holds no valid image
using StubTable = std::array<NVPK_STUB, NVPK_MAX_HANDLES + 1>;  // own slot, then 1..16

// Every handle starts free, before NVPKInit has run too.
constexpr StubTable AllFree() {
  StubTable t{};
  for (auto& s : t) s = NVPK_STUB{kFreeAddr, 0, 0};
  return t;
}

StubTable NVPKStubs = AllFree();
std::uint32_t nvpkGeneration;  // stops so far
NVPK_FAT_RECORD fatCache;
std::uint16_t fatCacheID = kNoFatRecord;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void FreeStub(NVPK_STUB& s) { s = NVPK_STUB{kFreeAddr, 0, 0}; }

// The stub of an open handle; null for a free slot or a value above 16.
NVPK_STUB* StubOf(NVPK_HANDLE h) {
  if (h > NVPK_MAX_HANDLES) return nullptr;
  NVPK_STUB& s = NVPKStubs[h];
  return s.addr == kFreeAddr ? nullptr : &s;
}

// Reads (or, with a null buffer, skips) up to `count` bytes of the stub's
// file. The position moves by the bytes the media layer really delivered;
// a failure moves nothing.
std::uint32_t ReadStub(NVPK_STUB& s, std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t n = count < s.bytesRem ? count : s.bytesRem;
  if (n == 0) return 0;
  if (buffer != nullptr) {
    if (DRV_MEDIA_ReadSetOffset(nvpkMediaH, s.addr) != DRV_MEDIA_CLIENT_STATUS_READY) return 0;
    int got = DRV_MEDIA_Read(nvpkMediaH, buffer, n);
    if (DRV_MEDIA_ClientStatus(nvpkMediaH) != DRV_MEDIA_CLIENT_STATUS_READY || got <= 0) return 0;
    if (static_cast<std::uint32_t>(got) < n) n = static_cast<std::uint32_t>(got);
  }
  s.addr += n;
  s.bytesRem -= n;
  return n;
}

// Points the reader's own slot at `offset` with at most `span` bytes to go,
// never beyond the partition's end.
NVPK_STUB& OwnSlotAt(NVPK_PTR offset, std::uint32_t span) {
  NVPK_STUB& s = NVPKStubs[kOwnSlot];
  const std::uint32_t left = offset < nvpkPartSize ? nvpkPartSize - offset : 0;
  s = NVPK_STUB{offset, span < left ? span : left, 0};
  return s;
}

bool ReadAt(NVPK_PTR offset, std::uint8_t* buffer, std::uint32_t count) {
  return ReadStub(OwnSlotAt(offset, count), buffer, count) == count;
}

// Loads FAT record i into the cache. The cache is marked valid only after
// all 22 bytes arrived, so a failed read is retried rather than served.
bool _LoadFATRecord(std::uint16_t i) {
  if (i >= numFiles) return false;
  if (i == fatCacheID) return true;
  std::uint8_t raw[NVPK_FAT_RECORD_SIZE];
  if (!ReadAt(NVPKFATRecordAt(numFiles, i), raw, sizeof raw)) return false;
  fatCache = NVPKDecodeFATRecord(raw);
  fatCacheID = i;
  return true;
}

// The image arrives by upload, so a record may point anywhere: its name and
// its whole content must lie inside the partition. (A content ending at
// 0xFFFFFFFF would also leave a finished handle looking free.)
bool RecordInPartition(const NVPK_FAT_RECORD& r) { return NVPKRecordInside(r, nvpkPartSize); }

// The record of an open handle, loaded into the cache; null when it cannot be.
const NVPK_FAT_RECORD* RecordOf(const NVPK_STUB& s) {
  return _LoadFATRecord(s.fatID) ? &fatCache : nullptr;
}

// The same for a handle number; null for a free or invalid handle too.
const NVPK_FAT_RECORD* RecordOf(NVPK_HANDLE h) {
  const NVPK_STUB* s = StubOf(h);
  return s != nullptr ? RecordOf(*s) : nullptr;
}

enum class NameMatch : std::uint8_t { kNo, kYes, kReadFailed };

// Compares the stored name at `offset` with `name` byte by byte; the stored
// name must end (NUL) right after the last character.
NameMatch CompareName(NVPK_PTR offset, const char* name) {
  NVPK_STUB& s = OwnSlotAt(offset, NVPK_NAME_SPAN);
  for (const char* p = name;; ++p) {
    std::uint8_t c = 0;
    if (ReadStub(s, &c, 1) != 1) return s.bytesRem == 0 ? NameMatch::kNo : NameMatch::kReadFailed;
    if (c != static_cast<std::uint8_t>(*p)) return NameMatch::kNo;
    if (c == 0) return NameMatch::kYes;
  }
}

NVPK_HANDLE LowestFreeHandle() {
  for (NVPK_HANDLE h = 1; h <= NVPK_MAX_HANDLES; ++h) {
    if (NVPKStubs[h].addr == kFreeAddr) return h;
  }
  return NVPK_NO_HANDLE;
}

NVPK_HANDLE OpenCached(NVPK_HANDLE h, std::uint16_t i) {
  NVPKStubs[h] = NVPK_STUB{fatCache.data, fatCache.len, i};
  return h;
}

}  // namespace

NVPK_FAT_RECORD NVPKDecodeFATRecord(const std::uint8_t (&raw)[NVPK_FAT_RECORD_SIZE]) {
  NVPK_FAT_RECORD r;
  r.string = Le32(raw + 0);
  r.data = Le32(raw + 4);
  r.len = Le32(raw + 8);
  r.timestamp = Le32(raw + 12);
  r.microtime = Le32(raw + 16);
  r.flags = Le16(raw + 20);
  return r;
}

bool NVPKRecordInside(const NVPK_FAT_RECORD& r, std::uint32_t size) {
  return r.string < size && r.data <= size && r.len <= size - r.data;
}

bool NVPKInit() {
  // A running reader holds the partition: let it go first, or the open
  // below is refused and the slot stays taken until reset.
  NVPKDeinit();
  numFiles = 0;
  nvpkPartSize = 0;
  fatCacheID = kNoFatRecord;

  DRV_MEDIA_HANDLE h = DRV_MEDIA_Open(
      DRV_MEDIA_DEFAULT, NVPK_PARTITION_NAME,
      DRV_MEDIA_IO_INTENT_READ | DRV_MEDIA_IO_INTENT_WRITE | DRV_MEDIA_IO_INTENT_EXCLUSIVE);
  if (h == nullptr) return false;
  nvpkMediaH = h;
  nvpkPartSize = DRV_MEDIA_PartitionSize(h);

  std::uint8_t header[NVPK_HEADER_SIZE];
  if (!ReadAt(0, header, sizeof header)) return true;
  for (unsigned i = 0; i < sizeof NVPK_SIGNATURE; ++i) {
    if (header[i] != NVPK_SIGNATURE[i]) return true;
  }
  if (header[4] != NVPK_VERSION_MAJOR || header[5] != NVPK_VERSION_MINOR) return true;
  const std::uint16_t n = Le16(header + 6);
  // Tables that do not fit the partition are no image at all.
  if (NVPKTablesEnd(n) > nvpkPartSize) return true;
  numFiles = n;
  return true;
}

void NVPKDeinit() {
  if (nvpkMediaH != nullptr) DRV_MEDIA_Close(nvpkMediaH);
  nvpkMediaH = nullptr;
  for (auto& s : NVPKStubs) FreeStub(s);
  ++nvpkGeneration;
}

std::uint32_t NVPKGeneration() { return nvpkGeneration; }

NVPK_HANDLE NVPKOpen(const char* name) {
  if (nvpkMediaH == nullptr || name == nullptr || name[0] == '\0') return NVPK_NO_HANDLE;
  const std::uint16_t hash = NVPKNameHash(name);
  const NVPK_HANDLE h = LowestFreeHandle();
  if (h == NVPK_NO_HANDLE) return NVPK_NO_HANDLE;

  std::uint16_t hashes[kHashesPerRead] = {};
  for (std::uint16_t i = 0; i < numFiles; ++i) {
    if (i % kHashesPerRead == 0) {
      std::uint8_t raw[kHashesPerRead * NVPK_HASH_SIZE];
      if (!ReadAt(NVPK_HEADER_SIZE + NVPK_HASH_SIZE * i, raw, sizeof raw)) return NVPK_NO_HANDLE;
      for (unsigned k = 0; k < kHashesPerRead; ++k) hashes[k] = Le16(raw + NVPK_HASH_SIZE * k);
    }
    if (hashes[i % kHashesPerRead] != hash) continue;
    if (!_LoadFATRecord(i)) return NVPK_NO_HANDLE;
    if (!RecordInPartition(fatCache)) continue;
    switch (CompareName(fatCache.string, name)) {
      case NameMatch::kNo: continue;
      case NameMatch::kReadFailed: return NVPK_NO_HANDLE;
      case NameMatch::kYes: break;
    }
    // The comparison read through the own slot only; the cache still holds i.
    return OpenCached(h, i);
  }
  return NVPK_NO_HANDLE;
}

NVPK_HANDLE NVPKOpenID(std::uint16_t fatID) {
  if (nvpkMediaH == nullptr || fatID >= numFiles) return NVPK_NO_HANDLE;
  const NVPK_HANDLE h = LowestFreeHandle();
  if (h == NVPK_NO_HANDLE) return NVPK_NO_HANDLE;
  if (!_LoadFATRecord(fatID) || !RecordInPartition(fatCache)) return NVPK_NO_HANDLE;
  return OpenCached(h, fatID);
}

void NVPKClose(NVPK_HANDLE h) {
  if (h >= 1 && h <= NVPK_MAX_HANDLES) FreeStub(NVPKStubs[h]);
}

std::uint32_t NVPKGetArray(NVPK_HANDLE h, std::uint8_t* buffer, std::uint32_t count) {
  NVPK_STUB* s = StubOf(h);
  return s != nullptr ? ReadStub(*s, buffer, count) : 0;
}

bool NVPKGet(NVPK_HANDLE h, std::uint8_t* c) { return NVPKGetArray(h, c, 1) == 1; }

bool NVPKGetLong(NVPK_HANDLE h, std::uint32_t* value) {
  std::uint8_t b[4];
  const std::uint32_t n = NVPKGetArray(h, value != nullptr ? b : nullptr, sizeof b);
  if (value != nullptr) {
    for (std::uint32_t k = 0; k < n; ++k) {
      *value = (*value & ~(0xFFu << (8 * k))) | static_cast<std::uint32_t>(b[k]) << (8 * k);
    }
  }
  return n == sizeof b;
}

bool NVPKSeek(NVPK_HANDLE h, std::uint32_t offset, NVPK_SEEK_MODE mode) {
  NVPK_STUB* s = StubOf(h);
  if (s == nullptr) return false;
  if (mode == NVPK_SEEK_FORWARD) {
    if (offset > s->bytesRem) return false;
    s->addr += offset;
    s->bytesRem -= offset;
    return true;
  }
  const NVPK_FAT_RECORD* r = RecordOf(*s);
  if (r == nullptr) return false;
  switch (mode) {
    case NVPK_SEEK_START:
      if (offset > r->len) return false;
      s->addr = r->data + offset;
      s->bytesRem = r->len - offset;
      return true;
    case NVPK_SEEK_END:
      if (offset > r->len) return false;
      s->addr = r->data + r->len - offset;
      s->bytesRem = offset;
      return true;
    case NVPK_SEEK_REWIND:
      // Compared with the position, not as addr - offset >= data, which
      // wraps for an offset beyond the address.
      if (offset > s->addr - r->data) return false;
      s->addr -= offset;
      s->bytesRem += offset;
      return true;
    default:
      return false;
  }
}

std::uint32_t NVPKGetPosition(NVPK_HANDLE h) {
  const NVPK_STUB* s = StubOf(h);
  const NVPK_FAT_RECORD* r = s != nullptr ? RecordOf(*s) : nullptr;
  return r != nullptr ? s->addr - r->data : 0;
}

std::uint16_t NVPKGetID(NVPK_HANDLE h) {
  const NVPK_STUB* s = StubOf(h);
  return s != nullptr ? s->fatID : kNoFatRecord;
}

std::uint16_t NVPKGetFlags(NVPK_HANDLE h) {
  const NVPK_FAT_RECORD* r = RecordOf(h);
  return r != nullptr ? r->flags : 0;
}

std::uint32_t NVPKGetSize(NVPK_HANDLE h) {
  const NVPK_FAT_RECORD* r = RecordOf(h);
  return r != nullptr ? r->len : 0;
}

std::uint32_t NVPKGetStartAddr(NVPK_HANDLE h) {
  const NVPK_FAT_RECORD* r = RecordOf(h);
  return r != nullptr ? r->data : 0xFFFFFFFFu;
}

std::uint32_t NVPKGetEndAddr(NVPK_HANDLE h) {
  const NVPK_FAT_RECORD* r = RecordOf(h);
  return r != nullptr ? r->data + r->len : 0xFFFFFFFFu;
}

bool NVPKGetFilename(NVPK_HANDLE h, std::uint8_t* buffer, std::uint16_t length) {
  const NVPK_STUB* s = StubOf(h);
  if (s == nullptr) return false;
  const NVPK_FAT_RECORD* r = RecordOf(*s);
  if (r == nullptr || buffer == nullptr) return true;
  const std::uint32_t n = length < NVPK_NAME_SPAN ? length : NVPK_NAME_SPAN;
  (void)ReadStub(OwnSlotAt(r->string, n), buffer, n);
  return true;
}
