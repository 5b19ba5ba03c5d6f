// Reader of the NVPK page image kept in the EEPROM partition "nvpk2".
//
// The image, all numbers little-endian, offsets from the partition start:
//   0   header: "NVPK", major version 2, minor version 1, file count N (16-bit)
//   8   N name hashes (16-bit), in FAT order
//   8 + 2N  N FAT records of 22 bytes: name offset, data offset, length,
//       time stamp, microtime (32-bit each), flags (16-bit)
// Names (NUL-terminated, no leading slash) and contents lie anywhere else in
// the partition. A page whose flags hold NVPK_FLAG_HAS_INDEX is followed in
// the FAT by its dynamic-variable index file.
//
// Files are read in place through the media layer, a few bytes at a time.
// Main loop only; no interrupt uses the reader.
#pragma once

#include <cstdint>

using NVPK_PTR = std::uint32_t;  // offset in the partition

// 1..16: files opened by callers; 0: the reader's own slot (the read and
// accessor operations accept it); NVPK_NO_HANDLE: no file.
using NVPK_HANDLE = std::uint8_t;
inline constexpr NVPK_HANDLE NVPK_NO_HANDLE = 0xFF;
inline constexpr unsigned NVPK_MAX_HANDLES = 16;

enum NVPK_SEEK_MODE : std::uint8_t {
  NVPK_SEEK_START = 0,
  NVPK_SEEK_END = 1,
  NVPK_SEEK_FORWARD = 2,
  NVPK_SEEK_REWIND = 3,
};

// ---- Image format ------------------------------------------------------------
inline constexpr char NVPK_PARTITION_NAME[] = "nvpk2";
inline constexpr std::uint8_t NVPK_SIGNATURE[4] = {'N', 'V', 'P', 'K'};
inline constexpr std::uint8_t NVPK_VERSION_MAJOR = 2;
inline constexpr std::uint8_t NVPK_VERSION_MINOR = 1;
inline constexpr std::uint32_t NVPK_HEADER_SIZE = 8;
inline constexpr std::uint32_t NVPK_HASH_SIZE = 2;
inline constexpr std::uint32_t NVPK_FAT_RECORD_SIZE = 22;
// A name is read at most this far, so it has at most 254 characters.
inline constexpr std::uint32_t NVPK_NAME_SPAN = 255;

inline constexpr std::uint16_t NVPK_FLAG_GZIP = 0x0001;       // content stored gzip-compressed
inline constexpr std::uint16_t NVPK_FLAG_HAS_INDEX = 0x0002;  // next FAT entry is the index file

// One FAT record as stored (decoded field by field, never cast).
struct NVPK_FAT_RECORD {
  NVPK_PTR string;  // offset of the name
  NVPK_PTR data;    // offset of the first content byte
  std::uint32_t len;
  std::uint32_t timestamp;
  std::uint32_t microtime;
  std::uint16_t flags;
};

// Where the tables end for an image of `files` files: the header, the name
// hashes and the FAT records. Tables that end beyond the image's bytes make
// no image at all.
constexpr std::uint32_t NVPKTablesEnd(std::uint16_t files) {
  return NVPK_HEADER_SIZE + (NVPK_HASH_SIZE + NVPK_FAT_RECORD_SIZE) * files;
}
// Where FAT record `i` of an image of `files` files is stored.
constexpr std::uint32_t NVPKFATRecordAt(std::uint16_t files, std::uint16_t i) {
  return NVPK_HEADER_SIZE + NVPK_HASH_SIZE * files + NVPK_FAT_RECORD_SIZE * i;
}
// Decodes one FAT record as stored; the array type holds the caller to
// the record's size.
[[nodiscard]] NVPK_FAT_RECORD NVPKDecodeFATRecord(const std::uint8_t (&raw)[NVPK_FAT_RECORD_SIZE]);
// True when the record's name starts, and its whole content lies, within
// the first `size` bytes of the partition. An image comes by upload, so a
// record may point anywhere; one that points outside is never followed.
[[nodiscard]] bool NVPKRecordInside(const NVPK_FAT_RECORD& r, std::uint32_t size);

// The state of one handle.
struct NVPK_STUB {
  NVPK_PTR addr;           // next byte to read; all ones = free
  std::uint32_t bytesRem;  // bytes left up to the file's end
  std::uint16_t fatID;     // the file's FAT index
};

// The name hash of the hash table: each byte is added, then the sum doubled,
// both modulo 2^16 (so only the last 16 bytes count).
constexpr std::uint16_t NVPKNameHash(const char* name) {
  std::uint16_t hash = 0;
  for (; *name != '\0'; ++name)
    hash = static_cast<std::uint16_t>((hash + static_cast<std::uint8_t>(*name)) * 2u);
  return hash;
}

// ---- Operations -----------------------------------------------------------------

// Opens the image partition and reads the header; a partition without a valid
// image counts as an image with no files. A reader that is running is
// stopped first. False when the partition cannot be opened (every open then
// fails).
[[nodiscard]] bool NVPKInit();
// Closes the partition (so the upload can write it); every handle becomes free.
void NVPKDeinit();
// Counts the reader's stops (NVPKInit stops a running reader first, so a
// restart counts too). A caller that keeps handles across main-loop passes
// notes the count when it opens them: once it differs, those handles are
// gone and their numbers may already belong to someone else's files, so
// the caller neither reads nor closes them.
[[nodiscard]] std::uint32_t NVPKGeneration();

[[nodiscard]] NVPK_HANDLE NVPKOpen(const char* name);
[[nodiscard]] NVPK_HANDLE NVPKOpenID(std::uint16_t fatID);
void NVPKClose(NVPK_HANDLE h);

// A null buffer or pointer skips the bytes. Reads never go past the file's
// end; a media failure reads nothing and leaves the position unchanged.
[[nodiscard]] bool NVPKGet(NVPK_HANDLE h, std::uint8_t* c);
[[nodiscard]] std::uint32_t NVPKGetArray(NVPK_HANDLE h, std::uint8_t* buffer, std::uint32_t count);
// True only when four bytes were read; fewer land in the low-order bytes.
[[nodiscard]] bool NVPKGetLong(NVPK_HANDLE h, std::uint32_t* value);
[[nodiscard]] bool NVPKSeek(NVPK_HANDLE h, std::uint32_t offset, NVPK_SEEK_MODE mode);

[[nodiscard]] std::uint32_t NVPKGetPosition(NVPK_HANDLE h);  // 0 for a free handle
// The open file's FAT index; for a free handle 0xFFFF, which no file has
// (an image holds at most 65535).
[[nodiscard]] std::uint16_t NVPKGetID(NVPK_HANDLE h);
[[nodiscard]] std::uint16_t NVPKGetFlags(NVPK_HANDLE h);      // 0 for a free handle
[[nodiscard]] std::uint32_t NVPKGetSize(NVPK_HANDLE h);       // 0 for a free handle
[[nodiscard]] std::uint32_t NVPKGetStartAddr(NVPK_HANDLE h);  // all ones for a free handle
[[nodiscard]] std::uint32_t NVPKGetEndAddr(NVPK_HANDLE h);    // all ones for a free handle
// Copies exactly min(length, 255) bytes from the name's offset; no NUL is
// added (the name's own NUL is there only when the name is shorter), so the
// caller terminates. False only for a free or invalid handle.
[[nodiscard]] bool NVPKGetFilename(NVPK_HANDLE h, std::uint8_t* buffer, std::uint16_t length);
