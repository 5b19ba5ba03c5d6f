// File-system layer: names the file systems, records mounts and keeps the
// current directory. The one file system of this firmware is the NVPK page
// image (type "nvpk2"); its files are read through the image reader
// (system/fs/nvpk.h) directly. Failures are results; nothing is printed.
// Start-up and main loop only.
#pragma once

#include <cstdint>

enum SYS_FS_MEDIA_TYPE : std::uint8_t {
  SYS_FS_MEDIA_UNKNOWN = 0,
  SYS_FS_MEDIA_DEFAULT = 1,
  SYS_FS_MEDIA_EEPROM = 2,
  SYS_FS_MEDIA_SPI_FLASH = 3,
  SYS_FS_MEDIA_INTERNAL_FLASH = 4,
  SYS_FS_MEDIA_TROVE_FS = 5,
};

enum SYS_FS_IO_INTENT : std::uint8_t {
  SYS_FS_IO_INTENT_BLOCKING = 0,
  SYS_FS_IO_INTENT_SHARED = 0,
  SYS_FS_IO_INTENT_READ = 1,
  SYS_FS_IO_INTENT_WRITE = 2,
  SYS_FS_IO_INTENT_READWRITE = 3,
  SYS_FS_IO_INTENT_NONBLOCKING = 4,
  SYS_FS_IO_INTENT_EXCLUSIVE = 8,
};

// Type names are compared on at most this many characters.
inline constexpr unsigned SYS_FS_TYPE_NAME_LEN = 8;
inline constexpr unsigned SYS_FS_MOUNT_NAME_LEN = 8;
inline constexpr unsigned SYS_FS_PATH_LEN = 256;
inline constexpr unsigned SYS_FS_FD_SLOTS = 17;

// A registered file system.
struct SYS_FS_FILE_DESC_t {
  std::uint32_t* fd;  // SYS_FS_FD_SLOTS descriptor slots, 0 at registration
  int fsIndex;
  char fsName[SYS_FS_TYPE_NAME_LEN];
};

// The registry.
struct SYS_FS_t {
  int nFileSystems;
  SYS_FS_FILE_DESC_t** ppfs;
};

// One mount.
struct SYS_FS_MOUNT_REC_t {
  char mount_name[SYS_FS_MOUNT_NAME_LEN + 1];
  char mount_path[SYS_FS_PATH_LEN + 1];
  SYS_FS_MEDIA_TYPE dev;
  char cpFileSystemType[SYS_FS_TYPE_NAME_LEN + 1];
};

// Starts the image reader and registers the "nvpk2" file system; the layer
// starts from nothing (no file system, no mount, empty directories). False
// when the image reader cannot open its partition or the heap cannot hold
// the registry (nothing is then left allocated).
[[nodiscard]] bool SYS_FS_initialize(const void* config);

// Results of SYS_FS_mount.
inline constexpr int SYS_FS_MOUNT_OK = 0;
inline constexpr int SYS_FS_MOUNT_NO_MEMORY = -1;
inline constexpr int SYS_FS_MOUNT_BAD_TYPE = -2;
inline constexpr int SYS_FS_MOUNT_BAD_FLAGS = -3;

// Records a mount of file-system `type` ("nvpk2" or "trove") at `target`,
// whose name (without one leading slash, at most 8 characters) names the
// mount in later paths. Flags: read, write or both. `data` is ignored.
[[nodiscard]] int SYS_FS_mount(SYS_FS_MEDIA_TYPE source, const char* target, const char* type,
                               SYS_FS_IO_INTENT flags, const void* data);
// 0 when the current directory changed to the mount path of the first
// "nvpk2" mount; -1 refused (an illegal path also sets errno to EINVAL).
[[nodiscard]] int SYS_FS_chdir(const char* path);
// As SYS_FS_chdir; on success the new current directory is also the default.
[[nodiscard]] int SYS_FS_setdefdir(const char* path);
// The result of starting the image reader.
[[nodiscard]] bool SYS_FS_nvpk2fs_Init();

// The current and the default directory (empty until set).
[[nodiscard]] const char* SYS_FS_CurrentDirectory();
[[nodiscard]] const char* SYS_FS_DefaultDirectory();
